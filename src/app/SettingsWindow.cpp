#include "SettingsWindow.h"

#include "SettingsView.h"
#include "SettingsViewModel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace kaviplex {
namespace {

constexpr int contentWidth = 450;
constexpr int contentHeight = 560;
constexpr auto title = "Kaviplex Settings";

}  // namespace

SettingsWindow::SettingsWindow(SettingsViewModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      view_(new SettingsView(model)) {
    setWindowTitle(title);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(contentWidth, contentHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is always exactly the size its settings view asks for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
}

QRect SettingsWindow::placement(const QRect& available, const QMargins& frame) {
    const QSize room = available.marginsRemoved(frame).size();
    QRect framed(QPoint(), QSize(std::min(SettingsView::viewWidth, room.width()),
                                 std::min(SettingsView::viewHeight, room.height()))
                               .grownBy(frame));
    framed.moveCenter(available.center());
    // An odd difference rounds towards the top left; the frame still fits.
    framed.moveTopLeft(QPoint(std::max(framed.left(), available.left()), std::max(framed.top(), available.top())));
    return framed.marginsRemoved(frame);
}

QMargins SettingsWindow::frame() const {
    if (framed_)
        return {geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom()};
    // Not framed yet: room for a title bar, which the window manager draws
    // about as high as the style's own.
    return {0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0};
}

void SettingsWindow::place(const QRect& available) {
    const QMargins margins = frame();
    const QRect content = placement(available, margins);
    view_->setFixedSize(content.size());
    adjustSize();
    // A window's position is its frame's.
    move(content.topLeft() - QPoint(margins.left(), margins.top()));
}

void SettingsWindow::keepFrameOnScreen() {
    if (framed_ || !isVisible() || frameGeometry() == geometry())
        return;
    framed_ = true;
    if (const QScreen* shownOn = screen(); shownOn && !shownOn->availableGeometry().contains(frameGeometry()))
        place(shownOn->availableGeometry());
}

void SettingsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    keepFrameOnScreen();
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepFrameOnScreen();
}

void showSettings(std::unique_ptr<SettingsWindow>& window, SettingsViewModel& model) {
    if (window && window->isVisible()) {
        // A minimised window still counts as visible: it comes back as the
        // window the user works in.
        const bool minimised = window->isMinimized();
        if (minimised)
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        if (minimised)
            window->activateWindow();
        return;
    }
    window.reset();
    model.refresh();
    window = std::make_unique<SettingsWindow>(model);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->place(screen->availableGeometry());
    else
        window->adjustSize();
    window->show();
    window->raise();
}

}  // namespace kaviplex
