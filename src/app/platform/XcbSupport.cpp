#include "XcbSupport.h"

#include <QGuiApplication>

namespace kaviplex::Xcb {

xcb_connection_t* connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

int defaultScreen() {
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const std::string name = display;
    const auto dot = name.rfind('.');
    const auto colon = name.rfind(':');
    if (dot == std::string::npos || colon == std::string::npos || dot < colon)
        return 0;
    return std::atoi(name.c_str() + dot + 1);
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t selectionOwner(xcb_connection_t* connection, const std::string& selection) {
    const xcb_atom_t name = atom(connection, selection);
    if (name == XCB_ATOM_NONE)
        return XCB_NONE;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, name), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

}  // namespace kaviplex::Xcb
