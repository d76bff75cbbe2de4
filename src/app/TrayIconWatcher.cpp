#include "TrayIconWatcher.h"

#include <QSystemTrayIcon>

namespace kaviplex {
namespace {

// An X11 tray embeds the icon within a poll or two of appearing; a host that
// has given it no place after this many polls never will.
constexpr int pollsBeforeUnplaced = 10;

}  // namespace

TrayIconWatcher::TrayIconWatcher(QSystemTrayIcon& icon, std::chrono::milliseconds wait)
    : icon_(icon), deadline_(std::chrono::steady_clock::now() + wait) {
    timer_.setInterval(pollInterval);
    connect(&timer_, &QTimer::timeout, this, &TrayIconWatcher::poll);
    timer_.start();
}

void TrayIconWatcher::poll() {
    if (!hostSeen_) {
        hostSeen_ = hostAvailable();
        if (!hostSeen_) {
            if (!reported_ && std::chrono::steady_clock::now() >= deadline_) {
                reported_ = true;
                emit noTrayHost();
            }
            return;
        }
    }
    const QRect area = icon_.geometry();
    if (area.isEmpty()) {
        if (++pollsUnplaced_ >= pollsBeforeUnplaced)
            timer_.stop();
        return;
    }
    // The poll that finds the place may come before the tray painted the
    // icon there; the next one comes after.
    if (++pollsPlaced_ < 2)
        return;
    timer_.stop();
    emit placed(area);
}

}  // namespace kaviplex
