#include "SystemTray.h"

#include "XcbSupport.h"

#include <string>

namespace kaviplex::SystemTray {

std::optional<QColor> foregroundColor() {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection)
        return std::nullopt;
    const xcb_window_t tray = Xcb::selectionOwner(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(Xcb::defaultScreen()));
    const xcb_atom_t colors = Xcb::atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (tray == XCB_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    // Twelve cardinals: red, green and blue (16 bits each) of the foreground,
    // then of the error, warning and success colours.
    Xcb::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 3 * 4)
        return std::nullopt;
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor::fromRgba64(static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]), static_cast<quint16>(rgb[2]));
}

}  // namespace kaviplex::SystemTray
