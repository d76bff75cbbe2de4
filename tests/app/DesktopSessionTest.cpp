// The kind of desktop session the program runs in, which picks its way of
// taking the global shortcut and Qt's platform.
#include "DesktopSession.h"

#include "TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

namespace kaviplex {
namespace {

TEST(DesktopSession, XWaylandCountsAsAWaylandSession) {
    using Kind = DesktopSession::Kind;
    const std::tuple<const char*, bool, Kind> cases[] = {
        {"xcb", false, Kind::x11},
        {"xcb", true, Kind::wayland},  // keys reach it only while its own window has
                                       // the focus
        {"wayland", false, Kind::wayland},
        {"wayland-egl", false, Kind::wayland},
        {"offscreen", false, Kind::none},
        {"minimal", false, Kind::none},
    };
    for (const auto& [platform, xwayland, kind] : cases)
        EXPECT_EQ(DesktopSession::classify(platform, xwayland), kind) << platform << " " << xwayland;
    EXPECT_EQ(DesktopSession::current(), Kind::none) << "the tests run offscreen";
}

TEST(DesktopSession, TheEnvironmentNamesAWaylandSession) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"wayland", "wayland-0", true},
        {"wayland", "", true},
        {"x11", "wayland-0", false},  // an X11 session that runs a nested compositor
        {"", "wayland-0", true},
        {"tty", "wayland-0", true},  // a compositor started from a text console
        {"", "", false},
        {"x11", "", false},
    };
    for (const auto& [sessionType, display, wayland] : cases)
        EXPECT_EQ(DesktopSession::isWaylandEnvironment(sessionType, display), wayland) << sessionType << " " << display;
}

TEST(DesktopSession, AWaylandSessionAsksQtForItsWaylandPlatform) {
    test::ScopedEnv type("XDG_SESSION_TYPE", "wayland");
    test::ScopedEnv display("WAYLAND_DISPLAY", "wayland-0");
    {
        test::ScopedEnv platform("QT_QPA_PLATFORM", "");
        unsetenv("QT_QPA_PLATFORM");
        DesktopSession::choosePlatform();
        EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), "wayland;xcb");
    }
    {
        test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");  // the user's choice stands
        DesktopSession::choosePlatform();
        EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), "xcb");
    }
}

}  // namespace
}  // namespace kaviplex
