#pragma once
// The program's icon in the desktop's tray and the clicks on it. The tray
// image is drawn in the colour of the tray's own symbols, taken again once a
// tray has given the icon its place, and a drawn symbol stands in when the
// image is missing. A left click asks for the search panel on the screen it
// was made on (the one under the pointer); a right click
// shows the menu: at the pointer on X11 (given the menu, the tray would open
// it on its own and the clicks would not all arrive here), by the tray host
// in a Wayland session, to which Qt exports it. The icon is shown at once,
// also without a tray: Qt puts it into one that comes later, and
// noTrayHost() says when none has come within the wait.
#include "TrayIconWatcher.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QScreen>
#include <QSystemTrayIcon>

#include <chrono>
#include <memory>

class QMenu;

namespace kaviplex {

class TrayIcon : public QObject {
    Q_OBJECT

public:
    enum class ClickAction { None, TogglePanel, ShowMenu };

    // Shows the icon with `menu`, which must outlive it, and follows it
    // until a tray shows it, waiting `trayHostWait` for a tray host.
    TrayIcon(QMenu& menu, std::chrono::milliseconds trayHostWait, QObject* parent = nullptr);
    ~TrayIcon() override;

    // A left click toggles the panel, a right click shows the menu.
    static ClickAction clickAction(QSystemTrayIcon::ActivationReason reason);
    // The tray image drawn in `tint`, 18 by 18; a null icon when the resource
    // is missing.
    static QIcon loadTrayIcon(const QColor& tint);

    // The status item: here the icon in the desktop's system tray (an
    // XEmbed or StatusNotifierItem icon, as Qt finds the tray).
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    // Follows the icon until a tray shows it; gone once the icon has its
    // colour.
    TrayIconWatcher* watcher() const { return watcher_.get(); }

signals:
    // `screen`: the screen under the pointer at the click, where the panel
    // opens; null where the window system does not tell (Wayland).
    void togglePanelRequested(QScreen* screen);
    void noTrayHost();

private:
    static QIcon statusItemIcon(const QColor& tint);
    void clicked(QSystemTrayIcon::ActivationReason reason);

    QMenu& menu_;
    QSystemTrayIcon* statusItem_;
    QColor colour_;
    // A member, so it goes before the icon, which QObject deletes as a child.
    std::unique_ptr<TrayIconWatcher> watcher_;
};

}  // namespace kaviplex
