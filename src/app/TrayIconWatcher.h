#pragma once
// Follows the tray icon from launch until a tray shows it. A program started
// at login may start before the panel that hosts tray icons, so whether a
// tray host is there is asked again every half second: when none has come
// within the wait, noTrayHost() is emitted once (the program has no other
// way to be reached, so it says how) and the watch goes on. Once a host is
// there and has given the icon its place on screen (an X11 tray does; a
// StatusNotifierItem host draws the icon where it likes and gives none),
// placed() is emitted with that place, a poll after the tray painted the
// icon there, and the watch ends. Qt itself shows the icon in a host that
// comes late.
#include "SystemTray.h"

#include <QObject>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>

class QSystemTrayIcon;

namespace kaviplex {

class TrayIconWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultWait{10000};
    static constexpr std::chrono::milliseconds pollInterval{500};

    // Starts watching `icon`, which must outlive the watcher.
    TrayIconWatcher(QSystemTrayIcon& icon, std::chrono::milliseconds wait);

    bool isWatching() const { return timer_.isActive(); }

    // Whether a tray host shows icons now; tests answer for the desktop.
    std::function<bool()> hostAvailable = SystemTray::isAvailable;

signals:
    void noTrayHost();
    void placed(const QRect& iconArea);

private:
    void poll();

    QSystemTrayIcon& icon_;
    QTimer timer_;
    std::chrono::steady_clock::time_point deadline_;
    bool reported_ = false;
    bool hostSeen_ = false;
    int pollsPlaced_ = 0;
    int pollsUnplaced_ = 0;
};

}  // namespace kaviplex
