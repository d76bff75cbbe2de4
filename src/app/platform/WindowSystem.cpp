/*
 * Answers the search panel's questions about the window system by reading X11 state through the
 * shared Xcb helpers, and falls back to Qt's own view of screens and the pointer where there is no
 * X connection. activeScreen tries, in order, the middle of the window manager's active window,
 * the pointer's screen, the primary screen and the first screen. Points from the X server are in
 * its own pixels, so they are matched against Qt's screens scaled by their device pixel ratio.
 */
#include "WindowSystem.h"

#include "XcbSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <string>

namespace kaviplex::WindowSystem {
namespace {

constexpr auto blurBehindProperty = "_KDE_NET_WM_BLUR_BEHIND_REGION";

// The middle of the window the window manager reports active, in the X
// server's pixels; none when no window is active, or the one it names is gone
// or hidden (the window manager may keep naming a window that has closed).
std::optional<QPoint> activeWindowMiddle(xcb_connection_t* connection) {
    const xcb_window_t root = Xcb::rootWindow(connection);
    const auto active =
        Xcb::propertyValues(connection, root, Xcb::atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // The property may be missing, empty or None while no window is active; each case gives no
    // point.
    if (active.empty() || active.front() == XCB_NONE)
        return std::nullopt;
    const xcb_window_t window = active.front();
    Xcb::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    // An unviewable window, unmapped itself or under an unmapped parent, gives no point, so the
    // caller falls back to the pointer.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    Xcb::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    // The geometry's position is relative to the parent, often a window manager's frame, so the
    // origin is translated to the root to find the window's place on the screen.
    Xcb::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    if (!geometry || !origin)
        return std::nullopt;
    // Example: a window whose origin is 100,200 on the root and whose size is 800 by 600 gives
    // 500,500.
    return QPoint(origin->dst_x + geometry->width / 2, origin->dst_y + geometry->height / 2);
}

// Qt scales a screen's size by its device pixel ratio and keeps its top-left
// corner, so that corner is the same in the X server's pixels.
QScreen* screenAtNativePoint(QPoint point) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        // Example: a screen at 1920,0 with logical size 1280 by 720 and ratio 1.5 covers X pixels
        // 1920 to 3839 across and 0 to 1079 down.
        if (QRect(logical.topLeft(), logical.size() * screen->devicePixelRatio()).contains(point))
            return screen;
    }
    return nullptr;
}

}  // namespace

QScreen* activeScreen() {
    // Each step runs only when the one before finds nothing, so off X11 or with no active window
    // the pointer decides.
    if (xcb_connection_t* connection = Xcb::connection())
        if (const std::optional<QPoint> middle = activeWindowMiddle(connection))
            if (QScreen* screen = screenAtNativePoint(*middle))
                return screen;
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

QScreen* pointerScreen() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    // screenAt gives null when the point lies on no screen.
    return QGuiApplication::screenAt(QCursor::pos());
}

bool isComposited() {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection)
        return true;
    // The selection name carries the screen number: DISPLAY ":0.1" asks for _NET_WM_CM_S1.
    return Xcb::selectionOwner(connection, "_NET_WM_CM_S" + std::to_string(Xcb::defaultScreen())) != XCB_NONE;
}

bool blurBehind(QWindow* window) {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection || !window)
        return false;
    const xcb_atom_t blur = Xcb::atom(connection, blurBehindProperty);
    const auto supported = Xcb::propertyValues(connection, Xcb::rootWindow(connection),
                                               Xcb::atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    const bool offered =
        blur != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), blur) != supported.end();
    // winId creates the native window if it does not exist yet, so the property lands on a real X
    // window.
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (offered)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, blur, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    else
        xcb_delete_property(connection, id, blur);
    // Both requests are only queued, and nothing here waits for a reply, so the flush sends them
    // now.
    xcb_flush(connection);
    return offered;
}

bool windowsMoveThemselves() {
    // Every platform other than Wayland, the offscreen one included, counts as one where windows
    // move themselves.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace kaviplex::WindowSystem
