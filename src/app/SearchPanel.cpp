#include "SearchPanel.h"

#include "PreviewPanel.h"
#include "SearchPanelView.h"
#include "platform/WindowSystem.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace kaviplex {
namespace {

// The X11 core protocol's Lock bit in a key event's state; Qt keeps Caps Lock
// out of its own modifiers.
constexpr quint32 x11LockMask = 0x2;

bool capsLockOn(const QKeyEvent* event) {
    return QGuiApplication::platformName() == QLatin1String("xcb") && (event->nativeModifiers() & x11LockMask);
}

// Command, Control, Option and Shift: Ctrl, Meta (Super), Alt and Shift.
constexpr Qt::KeyboardModifiers modifierKeys =
    Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier;

}  // namespace

SearchPanel::SearchPanel(Search search, std::shared_ptr<Database> db)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("searchPanel");
    previewCoordinator_ = new PreviewCoordinator(this);
    viewModel_ = new SearchViewModel(std::move(search), std::move(db), this);
    view_ = new SearchPanelView(viewModel_, this);

    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    setFixedSize(SearchPanelView::panelWidth, SearchPanelView::panelHeight);  // where there is no screen
    placeOn(WindowSystem::activeScreen());

    QPointer<SearchPanel> self(this);
    viewModel_->setOnDismiss([self] {
        if (!self)
            return;
        self->hidePreview();
        if (self->onDismiss)
            self->onDismiss();
    });
    viewModel_->setOnPreview([self](const std::string& path) {
        if (self)
            self->previewCoordinator_->show(path);
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &SearchPanel::applicationStateChanged);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &SearchPanel::focusWindowChanged);
}

SearchPanel::~SearchPanel() {
    if (keyMonitorInstalled_)
        qApp->removeEventFilter(this);
}

void SearchPanel::placeOn(QScreen* screen) {
    if (!screen)
        return;
    setScreen(screen);
    const QRect frame = frameOnScreen(screen->geometry(), screen->availableGeometry());
    setFixedSize(frame.size());
    setGeometry(frame);
}

QRect SearchPanel::contentRect(const QRect& screen) {
    // Centre by the exact middle: QRect's center() rounds an even width down.
    const int x = screen.x() + screen.width() / 2 - SearchPanelView::panelWidth / 2;
    return QRect(x, screen.y() + topOffset, SearchPanelView::panelWidth, SearchPanelView::panelHeight);
}

QRect SearchPanel::frameOnScreen(const QRect& screen, const QRect& available) {
    QRect frame = contentRect(screen);
    frame.setSize(frame.size().boundedTo(available.size()));
    // Moved up (and sideways) only as far as the available area needs.
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() + 1 - frame.height()));
    return frame;
}

SearchPanel::KeyCommand SearchPanel::keyCommand(int key, Qt::KeyboardModifiers modifiers, bool capsLock) {
    switch (key) {
    case Qt::Key_Down:
        return KeyCommand::SelectNext;
    case Qt::Key_Up:
        return KeyCommand::SelectPrevious;
    default:
        break;
    }
    const bool commandOnly =
        (modifiers & (modifierKeys | Qt::KeypadModifier | Qt::GroupSwitchModifier)) == Qt::ControlModifier && !capsLock;
    if (!commandOnly)
        return KeyCommand::PassOn;
    switch (key) {
    case Qt::Key_J:
        return KeyCommand::SelectNext;
    case Qt::Key_K:
        return KeyCommand::SelectPrevious;
    case Qt::Key_L:
        return KeyCommand::Preview;
    case Qt::Key_O:
        return KeyCommand::Open;
    default:
        return KeyCommand::PassOn;
    }
}

void SearchPanel::show() {
    // A translucent backdrop only over blur: unblurred, the text of the
    // window behind would be legible between the cards. Without a compositor
    // transparent pixels show black, so the rounded corners are cut out of
    // the window instead.
    const bool composited = WindowSystem::isComposited();
    winId();  // the blur is a property of the native window
    view_->setTranslucent(composited && WindowSystem::blurBehind(windowHandle()));
    if (composited) {
        clearMask();
    } else {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), SearchPanelView::cornerRadius, SearchPanelView::cornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    QWidget::show();
    raise();
    activateWindow();
    if (!keyMonitorInstalled_) {
        qApp->installEventFilter(this);
        keyMonitorInstalled_ = true;
    }
}

void SearchPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_->startFollowingStore();
}

void SearchPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    viewModel_->stopFollowingStore();
}

void SearchPanel::dismiss() {
    if (keyMonitorInstalled_) {
        qApp->removeEventFilter(this);
        keyMonitorInstalled_ = false;
    }
    hidePreview();
    hide();
}

void SearchPanel::cancelOperation() {
    if (onDismiss)
        onDismiss();
}

void SearchPanel::hidePreview() {
    if (PreviewPanel* preview = PreviewPanel::sharedPreviewPanel(false); preview && preview->isVisible())
        preview->hide();
}

void SearchPanel::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive && isVisible())
        hide();  // the monitor stays until the owner dismisses the panel
}

// The panel stays above every other window, so it would cover the settings
// window the user has just clicked into; and while it keeps its key monitor,
// even hidden, it would take the arrows and Ctrl keys of that window.
void SearchPanel::focusWindowChanged(QWindow* window) {
    if (!window || isPartOfPanel(window) || !(isVisible() || keyMonitorInstalled_))
        return;
    if (onDismiss)
        onDismiss();
    else
        dismiss();
}

bool SearchPanel::isPartOfPanel(QWindow* window) const {
    if (window == windowHandle() || window->type() == Qt::Popup || window->type() == Qt::ToolTip)
        return true;
    const PreviewPanel* preview = PreviewPanel::sharedPreviewPanel(false);
    return preview && window == preview->windowHandle() && preview->dataSource() == previewCoordinator_;
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window first and is then passed down to its
    // focus widget and on to the parents; the window alone is asked, so each
    // press counts once.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return QWidget::eventFilter(watched, event);
    // An open menu keeps its own keys: the arrows move through its entries.
    if (static_cast<QWindow*>(watched)->type() == Qt::Popup)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (keyCommand(key->key(), key->modifiers(), capsLockOn(key))) {
    case KeyCommand::PassOn:
        return false;
    case KeyCommand::SelectNext:
        viewModel_->selectNext();
        view_->ensureSelectedVisible();
        return true;
    case KeyCommand::SelectPrevious:
        viewModel_->selectPrevious();
        view_->ensureSelectedVisible();
        return true;
    case KeyCommand::Preview:
        viewModel_->previewSelected();
        return true;
    case KeyCommand::Open:
        viewModel_->openSelected();
        return true;
    }
    return false;
}

void SearchPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Where the panel can place itself it follows the mouse: a window
    // manager's move would take the keyboard, and the panel hides when the
    // application turns inactive. Elsewhere the compositor moves it.
    if (!WindowSystem::windowsMoveThemselves() && windowHandle() && windowHandle()->startSystemMove())
        dragOffset_.reset();
    else
        dragOffset_ = event->globalPosition().toPoint() - pos();
}

void SearchPanel::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *dragOffset_);
    else
        QWidget::mouseMoveEvent(event);
}

void SearchPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kaviplex
