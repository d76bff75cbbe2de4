// The widget tests share one QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    // No session bus: revealing a file falls back to opening its folder, the
    // same in every environment the tests run in.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kaviplex-test-bus", 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
