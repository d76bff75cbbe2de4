#pragma once
// The settings window and the "Settings..." action that shows it. Every
// window made shows the one settings view model of the process; a closed
// window is kept until the next action replaces it.
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <memory>

namespace kaviplex {

class SettingsView;
class SettingsViewModel;

// A window titled "Kaviplex Settings", closable only (no minimise, maximise
// or resizing), whose content is one SettingsView. It is made with a content
// area of 450 by 560 and grows to the view's fixed 450 by 600, or as much of
// it as the screen has room for.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(SettingsViewModel& model, QWidget* parent = nullptr);
    SettingsView* view() const { return view_; }

    // The content area in a screen's `available` area for a window frame of
    // `frame`: the view's size, no larger than leaves room for the frame, and
    // centred so that the whole frame, title bar included, lies inside.
    static QRect placement(const QRect& available, const QMargins& frame);

    // Sizes and moves the window to its placement in `available`, with the
    // frame the window manager gave it, or before it has one with room for
    // a title bar.
    void place(const QRect& available);

protected:
    // Once the window manager has framed the window, a frame that reaches
    // past the screen's available area is placed again.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QMargins frame() const;
    void keepFrameOnScreen();

    SettingsView* view_;
    bool framed_ = false;
};

// Brings a visible `window` to the front and stops there, without a refresh;
// a minimised one is restored and activated as well. Otherwise drops the
// held window, refreshes the view model, makes a new window, places it in
// the middle of the primary screen and shows it in front without activating
// the program; `window` then holds it.
void showSettings(std::unique_ptr<SettingsWindow>& window, SettingsViewModel& model);

}  // namespace kaviplex
