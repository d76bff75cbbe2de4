#include "SettingsWindow.h"

#include "SettingsView.h"
#include "SettingsViewModel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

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
    // Like a hosting view, the window takes the size its content insists on.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
}

void showSettings(std::unique_ptr<SettingsWindow>& window, SettingsViewModel& model) {
    if (window && window->isVisible()) {
        window->raise();
        return;
    }
    window.reset();
    model.refresh();
    window = std::make_unique<SettingsWindow>(model);
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
}

}  // namespace kaviplex
