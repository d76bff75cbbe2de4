#pragma once
// The floating search window: frameless, above other windows, kept out of the
// task bar, the size of its content (SearchPanelView::panelWidth by
// panelHeight), centred on the screen the user works on (see
// WindowSystem::activeScreen), or the one its owner names, with its top edge
// topOffset below the screen's top, moved up and shrunk where that screen's
// available area is smaller. It
// owns the panel's model and preview coordinator, hides when the application
// stops being active, closes through its owner when another window of the
// program takes the keyboard (its own menus and preview are part of it), and
// while shown watches the key presses of every window of the application for
// its navigation keys and has its model follow the store's writes.
#include "PreviewCoordinator.h"
#include "SearchViewModel.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace kaviplex {

class SearchPanelView;

class SearchPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int topOffset = 200;

    enum class KeyCommand { PassOn, SelectNext, SelectPrevious, Preview, Open };

    SearchPanel(Search search, std::shared_ptr<Database> db);
    ~SearchPanel() override;

    // Moves the panel to `screen`, where it lies as it would on the screen
    // the user works on; none leaves it where it is.
    void placeOn(QScreen* screen);
    // Brings the panel up as the active window and starts the key monitor.
    void show();
    // Stops the key monitor, hides the preview and the panel. Does not call
    // onDismiss; harmless on a hidden panel.
    void dismiss();
    // Escape: asks the owner to close the panel.
    void cancelOperation();

    SearchViewModel* viewModel() const { return viewModel_; }
    SearchPanelView* view() const { return view_; }
    PreviewCoordinator* previewCoordinator() const { return previewCoordinator_; }
    bool isKeyMonitorInstalled() const { return keyMonitorInstalled_; }

    // Set by the owner: closes and forgets this panel.
    std::function<void()> onDismiss;

    // The panel's frame on a screen whose full frame is `screen`.
    static QRect contentRect(const QRect& screen);
    // contentRect moved up, or sideways, into the screen's available area
    // (the frame without the desktop's panels), then shrunk to it where it is
    // still too large.
    static QRect frameOnScreen(const QRect& screen, const QRect& available);

    // The key table. Ctrl stands for Command: Ctrl alone (no Caps Lock either)
    // with J, K, L or O, and the arrows with any modifiers, are the panel's.
    static KeyCommand keyCommand(int key, Qt::KeyboardModifiers modifiers, bool capsLock);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The panel moves when dragged by its background; a click leaves it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void hidePreview();
    void applicationStateChanged(Qt::ApplicationState state);
    void focusWindowChanged(QWindow* window);
    // The panel itself, a menu or tooltip of it, or the preview it shows.
    bool isPartOfPanel(QWindow* window) const;

    PreviewCoordinator* previewCoordinator_;
    SearchViewModel* viewModel_;
    SearchPanelView* view_;
    bool keyMonitorInstalled_ = false;
    std::optional<QPoint> dragOffset_;
};

}  // namespace kaviplex
