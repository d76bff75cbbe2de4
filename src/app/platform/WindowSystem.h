#pragma once
// What the search panel asks of the desktop's window system: which screen the
// user works on, whether windows are composited and can have what lies
// behind them blurred, and who moves a window that is dragged.
class QScreen;
class QWindow;

namespace kaviplex::WindowSystem {

// The screen of the window that has the keyboard focus (on X11 the window
// manager's _NET_ACTIVE_WINDOW, by its middle), else the screen under the
// pointer, else the primary screen, else the first; null without screens.
QScreen* activeScreen();

// The screen under the pointer; null where the window system does not say
// where the pointer is (Wayland tells a client only while the pointer is over
// one of its own windows) or no screen lies there.
QScreen* pointerScreen();

// A compositing manager runs, so translucent windows show what lies behind
// them instead of black. On X11: the _NET_WM_CM_S<n> selection of the default
// screen has an owner. Off X11 (Wayland, the offscreen platform) windows are
// always composited.
bool isComposited();

// Asks the compositor to blur everything behind the window, and answers
// whether it will. On X11 the window gets KWin's blur-behind property
// (_KDE_NET_WM_BLUR_BEHIND_REGION, empty for the whole window) when the window
// manager lists that property in the root window's _NET_SUPPORTED; otherwise
// the property is removed and the answer is false. Creates the native window.
bool blurBehind(QWindow* window);

// Where a window may place itself (X11), a dragged window follows the mouse
// by its own moves: a window manager's move takes the keyboard as well as the
// pointer, so the application turns inactive for the length of the drag.
// False where only the compositor moves windows (Wayland).
bool windowsMoveThemselves();

}  // namespace kaviplex::WindowSystem
