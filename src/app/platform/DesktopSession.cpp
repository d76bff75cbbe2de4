/*
 * Works out the session kind and prepares Qt's platform choice. choosePlatform must run before
 * QGuiApplication exists, since Qt reads QT_QPA_PLATFORM when the application starts. current runs
 * afterwards and combines Qt's platform name with an XWayland check on the X connection.
 * displayProblem checks, for the X11 platform only, that DISPLAY is set and that its server
 * answers.
 */
#include "DesktopSession.h"

#include "XcbSupport.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string_view>

namespace kaviplex::DesktopSession {
namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts the same as an unset one.
    return value && *value;
}

}  // namespace

Kind classify(const QString& platformName, bool xServerIsXWayland) {
    if (platformName.startsWith(QLatin1String("wayland")))
        return Kind::wayland;
    if (platformName == QLatin1String("xcb"))
        return xServerIsXWayland ? Kind::wayland : Kind::x11;
    return Kind::none;
}

Kind current() {
    xcb_connection_t* connection = Xcb::connection();
    return classify(QGuiApplication::platformName(), connection && Xcb::isXWayland(connection));
}

bool isWaylandEnvironment(const QString& sessionType, const QString& waylandDisplay) {
    // An x11 session type answers false even when WAYLAND_DISPLAY is set. Only an empty, tty or
    // unspecified type falls through to WAYLAND_DISPLAY.
    if (!sessionType.isEmpty() && sessionType != QLatin1String("tty") && sessionType != QLatin1String("unspecified"))
        return sessionType == QLatin1String("wayland");
    return !waylandDisplay.isEmpty();
}

void choosePlatform() {
    if (isSet("QT_QPA_PLATFORM") ||
        !isWaylandEnvironment(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY")))
        return;
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
}

std::optional<std::string> displayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Any platform asked for whose name does not begin with xcb is left for Qt to judge.
    if (platform && *platform && std::string_view(platform).substr(0, 3) != "xcb")
        return std::nullopt;
    if (!isSet("DISPLAY")) {
        if (isSet("WAYLAND_DISPLAY") && !(platform && *platform))
            return std::nullopt;  // Qt picks its Wayland platform when it has one
        return "no display to show on: DISPLAY is not set";
    }
    if (!Xcb::serverAnswers())
        return std::string("cannot open the display ") + std::getenv("DISPLAY");
    return std::nullopt;
}

}  // namespace kaviplex::DesktopSession
