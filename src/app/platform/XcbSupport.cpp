/*
 * Small helpers over the X connection Qt already opened, each sending a request and waiting for
 * its reply, with a null, empty or none result where the connection, atom or reply is missing.
 * connection answers only on Qt's xcb platform, while serverAnswers opens and closes a connection
 * of its own just to test the server. defaultScreen reads the screen number from DISPLAY, and
 * screen and rootWindow build on it.
 */
#include "XcbSupport.h"

#include <QGuiApplication>

#include <string_view>

namespace kaviplex::Xcb {

xcb_connection_t* connection() {
    // qGuiApp is null before the QGuiApplication exists, so an early call gives null.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool serverAnswers() {
    // xcb_connect returns a connection in an error state rather than null on failure, and that
    // connection still has to be disconnected.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return answers;
}

bool isXWayland(xcb_connection_t* connection) {
    constexpr std::string_view name = "XWAYLAND";
    Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    // A server without the extension answers present as false; a failed request also counts as not
    // XWayland.
    return reply && reply->present;
}

int defaultScreen() {
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const std::string name = display;
    const auto dot = name.rfind('.');
    const auto colon = name.rfind(':');
    // Examples: ":0.1" gives 1; ":0" has no dot and gives 0; a host name with a dot before the
    // colon also gives 0.
    if (dot == std::string::npos || colon == std::string::npos || dot < colon)
        return 0;
    // atoi gives 0 when no digits follow the dot.
    return std::atoi(name.c_str() + dot + 1);
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_screen_t* screen(xcb_connection_t* connection) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The walk stops at the last screen, so a screen number beyond the server's count gives its
    // last screen instead of running past the list.
    for (int i = defaultScreen(); i > 0 && screens.rem > 1; --i)
        xcb_screen_next(&screens);
    return screens.data;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    return screen(connection)->root;
}

std::vector<uint32_t> propertyValues(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    if (property == XCB_ATOM_NONE)
        return {};
    // A length in 32-bit units far beyond any list a window manager keeps.
    constexpr uint32_t maximumLength = 4096;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, maximumLength), nullptr));
    // A property of another type or format counts as absent.
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by four gives the number of 32-bit values.
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

xcb_window_t selectionOwner(xcb_connection_t* connection, const std::string& selection) {
    const xcb_atom_t name = atom(connection, selection);
    if (name == XCB_ATOM_NONE)
        return XCB_NONE;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, name), nullptr));
    // XCB_NONE when no client owns the selection or the request fails.
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

}  // namespace kaviplex::Xcb
