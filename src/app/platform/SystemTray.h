#pragma once
// What the desktop's tray tells about itself.
#include <QColor>

#include <optional>

namespace kaviplex::SystemTray {

// The colour the tray draws its own symbols in: the first of the colours an
// X11 tray host publishes (_NET_SYSTEM_TRAY_COLORS on the owner of the
// _NET_SYSTEM_TRAY_S<n> selection). None off X11, without a tray host, or
// when the host publishes no colours.
std::optional<QColor> foregroundColor();

}  // namespace kaviplex::SystemTray
