#pragma once
// Small helpers for asking the X server directly through Qt's own connection.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kaviplex::Xcb {

// Qt's connection to the X server; null off the xcb platform.
xcb_connection_t* connection();

// A connection to the X server $DISPLAY names can be opened (and is closed
// again at once).
bool serverAnswers();

// The X server is XWayland, a Wayland compositor's X11 server: it offers the
// XWAYLAND extension.
bool isXWayland(xcb_connection_t* connection);

// The number of the screen named by $DISPLAY (":0.1" names screen 1).
int defaultScreen();

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name);

// The default screen: its root window, size, depth and visual.
xcb_screen_t* screen(xcb_connection_t* connection);

// The root window of the default screen.
xcb_window_t rootWindow(xcb_connection_t* connection);

// The values of a window's property in 32-bit format (atoms, windows,
// cardinals); empty when it is missing or of another type.
std::vector<uint32_t> propertyValues(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type);

// The window owning a selection, XCB_NONE when it has no owner.
xcb_window_t selectionOwner(xcb_connection_t* connection, const std::string& selection);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// An xcb reply, freed with free().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace kaviplex::Xcb
