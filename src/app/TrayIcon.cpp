#include "TrayIcon.h"

#include "Symbols.h"
#include "platform/DesktopSession.h"
#include "platform/SystemTray.h"
#include "platform/WindowSystem.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>

namespace kaviplex {
namespace {

constexpr auto trayImageResource = ":/kaviplex_tray_top_middle_black_16.png";
constexpr int trayImageSize = 18;

}  // namespace

TrayIcon::TrayIcon(QMenu& menu, std::chrono::milliseconds trayHostWait, QObject* parent)
    : QObject(parent), menu_(menu), statusItem_(new QSystemTrayIcon(this)) {
    colour_ = SystemTray::foregroundColor().value_or(QApplication::palette().color(QPalette::WindowText));
    statusItem_->setIcon(statusItemIcon(colour_));
    statusItem_->setToolTip("Kaviplex");
    // A Wayland client cannot place a popup at the pointer: there the tray
    // host shows the menu itself, which Qt exports to it over D-Bus.
    if (DesktopSession::current() == DesktopSession::Kind::wayland)
        statusItem_->setContextMenu(&menu_);
    connect(statusItem_, &QSystemTrayIcon::activated, this, &TrayIcon::clicked);
    // Shown without a tray as well: Qt puts the icon into one that comes later.
    statusItem_->show();

    watcher_ = std::make_unique<TrayIconWatcher>(*statusItem_, trayHostWait);
    connect(watcher_.get(), &TrayIconWatcher::noTrayHost, this, &TrayIcon::noTrayHost);
    connect(watcher_.get(), &TrayIconWatcher::placed, this, [this](const QRect& iconArea) {
        const QColor colour = SystemTray::iconColor(iconArea, colour_);
        if (colour != colour_) {
            colour_ = colour;
            statusItem_->setIcon(statusItemIcon(colour));
        }
        watcher_.release()->deleteLater();  // it is inside its own signal now
    });
}

TrayIcon::~TrayIcon() = default;

QIcon TrayIcon::loadTrayIcon(const QColor& tint) {
    QImage image(trayImageResource);
    if (image.isNull())
        return {};
    // A template image: only its coverage counts, drawn in the tray's text colour.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    return QIcon(
        QPixmap::fromImage(image.scaled(trayImageSize, trayImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QIcon TrayIcon::statusItemIcon(const QColor& tint) {
    QIcon icon = loadTrayIcon(tint);
    return icon.isNull() ? Symbols::icon(Symbols::Symbol::CameraViewfinder, tint) : icon;
}

TrayIcon::ClickAction TrayIcon::clickAction(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:  // the second click of a pair is a click too
        return ClickAction::TogglePanel;
    case QSystemTrayIcon::Context:
        return ClickAction::ShowMenu;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        return ClickAction::None;
    }
    return ClickAction::None;
}

void TrayIcon::clicked(QSystemTrayIcon::ActivationReason reason) {
    switch (clickAction(reason)) {
    case ClickAction::TogglePanel:
        emit togglePanelRequested(WindowSystem::pointerScreen());
        break;
    case ClickAction::ShowMenu:
        if (!statusItem_->contextMenu())  // else the tray host shows it
            menu_.popup(QCursor::pos());
        break;
    case ClickAction::None:
        break;
    }
}

}  // namespace kaviplex
