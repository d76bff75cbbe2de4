#pragma once
// Which kind of desktop session the program runs in, which decides how it
// takes its global shortcut. An X11 session lets a client grab keys on the
// root window. A Wayland session does not: there the desktop portal takes
// global shortcuts for its clients, and an X11 client running through
// XWayland sees keys only while one of XWayland's windows has the focus, so
// a program on XWayland counts as running in a Wayland session.
#include <QString>

#include <optional>
#include <string>

namespace kaviplex::DesktopSession {

enum class Kind {
    x11,  // a real X server
    wayland,  // a Wayland compositor, reached natively or through XWayland
    none  // neither (Qt's offscreen platform): no global shortcut at all
};

// From Qt's platform name and, on "xcb", whether the X server is XWayland.
Kind classify(const QString& platformName, bool xServerIsXWayland);
// The session of the running application (after QGuiApplication).
Kind current();

// The environment names a Wayland session: $XDG_SESSION_TYPE says so, or it
// names none and $WAYLAND_DISPLAY is set.
bool isWaylandEnvironment(const QString& sessionType, const QString& waylandDisplay);
// Before the application exists: in a Wayland session with no platform asked
// for ($QT_QPA_PLATFORM), asks Qt for its Wayland platform, with X11 as the
// fallback when the Wayland plugin is missing. Qt would otherwise choose X11
// on some desktops (GNOME) and run the program through XWayland.
void choosePlatform();

// Why the program cannot reach a display, or none when it can (or when
// another Qt platform than X11 was asked for, which Qt judges itself).
std::optional<std::string> displayProblem();

}  // namespace kaviplex::DesktopSession
