#pragma once
// Whether a compositing manager runs on the display, so that translucent
// windows show what lies behind them instead of black.
namespace kaviplex::Compositor {

// On X11: the _NET_WM_CM_S<n> selection of the default screen has an owner.
// Off X11 (Wayland, the offscreen platform) windows are always composited.
bool isRunning();

}  // namespace kaviplex::Compositor
