// What every way of taking the global shortcut shares: the desktop's
// keyboard settings program, the wake observation; and the way of a session
// without one, the command the desktop runs.
#include "DesktopCommandShortcut.h"
#include "GlobalShortcut.h"

#include "FakePrograms.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kaviplex {
namespace {

// Key 41 with command and shift, the shortcut passed to each registration below.
const HotkeyConfig standard(41, HotkeyConfig::command | HotkeyConfig::shift);  // Ctrl+Shift+;

// Programs standing in for the desktops' settings.
class ShortcutSettings : public ::testing::Test {
protected:
    // Owns a temporary directory that is the only entry on PATH while the fixture lives, so each
    // test sees only the programs it installs.
    test::FakePrograms programs_;
};

TEST_F(ShortcutSettings, PicksTheSettingsProgramOfTheDesktopOnly) {
    // Nothing is installed yet, so even a GNOME desktop gets no command.
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("GNOME"), std::nullopt);
    programs_.install("systemsettings5");
    programs_.install("gnome-control-center");
    // A colon-separated desktop list is matched by its parts: "ubuntu:GNOME" picks GNOME's
    // program.
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("ubuntu:GNOME"),
              (QStringList{QString::fromStdString(programs_.path("gnome-control-center")), "keyboard"}));
    // With only systemsettings5 present KDE falls back to it; once systemsettings is installed
    // that one is preferred.
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("KDE"),
              (QStringList{QString::fromStdString(programs_.path("systemsettings5")), "kcm_keys"}));
    programs_.install("systemsettings");
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("KDE"),
              (QStringList{QString::fromStdString(programs_.path("systemsettings")), "kcm_keys"}));
    // GNOME's or KDE's settings do not change the keys of another desktop.
    for (const char* desktop : {"sway", "", "Hyprland"})
        EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand(desktop), std::nullopt) << desktop;
}

TEST_F(ShortcutSettings, TheCommandIsKnownBoundWhenItRunsOrGnomeBindsIt) {
    // The check passed here always reports that GNOME binds nothing, so this shortcut starts
    // unbound.
    DesktopCommandShortcut unbound(nullptr, [] { return false; });
    EXPECT_FALSE(unbound.isAvailable());
    // Registration fails but the shortcut is kept, as the next line shows.
    EXPECT_FALSE(unbound.registerHotkey(standard));
    EXPECT_EQ(unbound.hotkey(), standard);
    EXPECT_EQ(unbound.triggerDescription(), "Not set: bind the toggle command to a key in the desktop")
        << "not the recorded shortcut, which does nothing here";
    QSignalSpy changes(&unbound, &GlobalShortcut::registrationChanged);
    // A run of the toggle command proves a desktop binding exists, so the shortcut counts as
    // registered from then on.
    unbound.commandUsed();
    EXPECT_TRUE(unbound.isRegistered());
    EXPECT_EQ(unbound.triggerDescription(), "Set in the desktop's keyboard settings");
    unbound.commandUsed();
    // The second use changes nothing, so registrationChanged fires once only.
    EXPECT_EQ(changes.count(), 1);

    // GNOME's settings, as gsettings prints them: the second custom shortcut
    // runs this program.
    const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    // The stub answers by schema and key ("$2 $3"): two custom shortcuts, the second running this
    // program by full path with --toggle, and a binding for any binding query.
    programs_.install("gsettings", R"(case "$2 $3" in
  "org.gnome.settings-daemon.plugins.media-keys custom-keybindings") echo "['/c/custom0/', '/c/custom1/']" ;;
  *custom0/\ command) echo "'firefox'" ;;
  *custom1/\ command) echo "'/usr/local/bin/)" +
                                       program + R"( --toggle'" ;;
  *\ binding) echo "'<Control><Shift>semicolon'" ;;
  *) exit 1 ;;
esac)");
    // Found through the second custom shortcut, whose command runs this program with --toggle.
    EXPECT_TRUE(DesktopCommandShortcut::gnomeBindsCommand());
    // Without an explicit check, the constructor asks the installed gsettings stub, which reports
    // the binding.
    DesktopCommandShortcut bound(nullptr);
    EXPECT_TRUE(bound.isAvailable());
    EXPECT_TRUE(bound.registerHotkey(standard));

    // GNOME's way of printing an empty list: no custom shortcuts at all.
    programs_.install("gsettings", "echo \"@as []\"");
    EXPECT_FALSE(DesktopCommandShortcut::gnomeBindsCommand());
}

TEST(DesktopCommandShortcut, KnowsItsCommandLine) {
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const std::tuple<QString, bool> cases[] = {
        {'"' + name + "\" --toggle", true}, {"/opt/x/" + name + " --toggle", true},   {name, false},
        {"other --toggle", false},          {"sh -c '" + name + " --toggle'", false},
    };
    for (const auto& [command, runs] : cases)
        EXPECT_EQ(DesktopCommandShortcut::runsToggle(command), runs) << command.toStdString();

    // Not on $PATH: the full path, which a desktop can run.
    test::TempDir empty;
    // PATH holds only an empty directory, so this program cannot be found by name.
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(DesktopCommandShortcut::commandLine(), QCoreApplication::applicationFilePath() + " --toggle");
}

// A private bus stands in for both the system and the session bus.
TEST(GlobalShortcut, WakeAndUnlockAreObservedOnDBus) {
    QProcess daemon;
    // --print-address=1 writes the bus address to standard output, read below.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    auto bus = QDBusConnection::connectToBus(address, "observer");
    auto sender = QDBusConnection::connectToBus(address, "sender");
    ASSERT_TRUE(bus.isConnected() && sender.isConnected());
    // The sender owns the login1 name, so its PrepareForSleep signals come from that service as
    // they do on a real system.
    ASSERT_TRUE(sender.registerService("org.freedesktop.login1"));

    DesktopCommandShortcut shortcut(nullptr, [] { return false; });
    // The same private bus is passed as both the system and the session bus.
    shortcut.observeWake(bus, bus);
    QSignalSpy wakes(&shortcut, &GlobalShortcut::wakeObserved);

    auto emitSignal = [&](const char* path, const char* interface, const char* name, bool value) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message << value;
        ASSERT_TRUE(sender.send(message));
    };
    // Going to sleep and the screen locking are no wake.
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    emitSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
    emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", true);
    // The false value of PrepareForSleep marks the resume, the first wake.
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes.count() == 1; }, 5000));
    emitSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes.count() == 2; }, 5000));
    emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", false);  // GNOME's shell
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes.count() == 3; }, 5000));
    // A short extra wait to let any late, unexpected wake arrive before the final count.
    QTest::qWait(100);
    EXPECT_EQ(wakes.count(), 3);

    // Named connections stay registered until disconnected by name, and the daemon is killed only
    // afterwards.
    QDBusConnection::disconnectFromBus("observer");
    QDBusConnection::disconnectFromBus("sender");
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace kaviplex
