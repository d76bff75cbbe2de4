// What every way of taking the global shortcut shares: the alert of a
// session without one, the wake observation; and the way of a session
// without one, the command the desktop runs.
#include "DesktopCommandShortcut.h"
#include "GlobalShortcut.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>

namespace kaviplex {
namespace {

const HotkeyConfig standard(41, HotkeyConfig::command | HotkeyConfig::shift);  // Ctrl+Shift+;

TEST(GlobalShortcut, TheAlertNamesTheCommandAndWhereThisDesktopBindsIt) {
    const QString command = "Kaviplex --toggle";
    const QString gnome = GlobalShortcut::unavailableText("ubuntu:GNOME", command, standard);
    EXPECT_EQ(gnome,
              "This desktop does not let Kaviplex take a global keyboard shortcut itself. To open and close the "
              "search panel with Ctrl+Shift+; (or any other key), bind this command to the key in Settings > "
              "Keyboard > View and Customize Shortcuts > Custom Shortcuts:\n\nKaviplex --toggle\n\n\"Open "
              "Settings\" opens the keyboard settings. Until then, the tray icon opens the panel, and so does "
              "running the command.");
    EXPECT_TRUE(GlobalShortcut::unavailableText("KDE", command, standard)
                    .contains("in System Settings > Keyboard > Shortcuts > Add New > Command or Script:"));
    EXPECT_TRUE(GlobalShortcut::unavailableText("sway", command, standard)
                    .contains("in the desktop's keyboard shortcut settings:"));
    EXPECT_TRUE(GlobalShortcut::unavailableText("GNOME", command, HotkeyConfig(40, HotkeyConfig::option))
                    .contains("with Alt+K (or any other key)"));
}

// A program standing in for the desktop's settings: it writes its arguments
// into a file next to it.
class ShortcutSettings : public ::testing::Test {
protected:
    void SetUp() override { path_.emplace("PATH", bin_.path().string()); }

    void install(const std::string& name, const std::string& script = {}) {
        const std::string file = bin_ / name;
        test::writeFile(file,
                        "#!/bin/sh\n" + (script.empty() ? "echo \"$0 $*\" > " + (bin_ / "launched") : script) + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    std::string launched() {
        const QString file = QString::fromStdString(bin_ / "launched");
        for (int i = 0; i < 100 && !QFile::exists(file); ++i)
            QThread::msleep(20);
        return test::readFile(file.toStdString());
    }
    static void click(QMessageBox* alert, const QString& title) {
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == title)
                button->click();
    }

    test::TempDir bin_;
    std::optional<test::ScopedEnv> path_;
};

TEST_F(ShortcutSettings, PicksTheDesktopsProgram) {
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("GNOME"), std::nullopt);
    install("systemsettings5");
    install("gnome-control-center");
    const QString bin = QString::fromStdString(bin_.path().string());
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("ubuntu:GNOME"),
              (QStringList{bin + "/gnome-control-center", "keyboard"}));
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("KDE"), (QStringList{bin + "/systemsettings5", "kcm_keys"}));
    install("systemsettings");
    EXPECT_EQ(GlobalShortcut::shortcutSettingsCommand("KDE"), (QStringList{bin + "/systemsettings", "kcm_keys"}));
}

TEST_F(ShortcutSettings, TheAlertWaitsForNothingAndOpensTheKeyboardSettings) {
    install("gnome-control-center");
    QPointer<QMessageBox> alert = GlobalShortcut::showUnavailableAlert("GNOME", standard);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::NonModal);
    EXPECT_EQ(alert->objectName(), "globalShortcutAlert");
    EXPECT_EQ(alert->text(), "Global Shortcut Unavailable");
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_TRUE(alert->informativeText().contains("\n\n" + DesktopCommandShortcut::commandLine() + "\n\n"))
        << alert->informativeText().toStdString();
    QStringList buttons;
    for (QAbstractButton* button : alert->buttons())
        buttons << button->text();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Later", "Open Settings"}));

    click(alert, "Open Settings");
    EXPECT_EQ(launched(), bin_ / "gnome-control-center" + " keyboard\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 2000)) << "answered, it goes";
}

TEST_F(ShortcutSettings, LaterOrNoSettingsProgramOpensNothing) {
    install("gnome-control-center");
    QPointer<QMessageBox> alert = GlobalShortcut::showUnavailableAlert("GNOME", standard);
    click(alert, "Later");
    QThread::msleep(300);
    EXPECT_FALSE(std::filesystem::exists(bin_ / "launched"));

    std::filesystem::remove(bin_ / "gnome-control-center");
    alert = GlobalShortcut::showUnavailableAlert("GNOME", standard);
    click(alert, "Open Settings");  // nothing to start: nothing happens
    EXPECT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 2000));
}

TEST_F(ShortcutSettings, TheCommandIsKnownBoundWhenItRunsOrGnomeBindsIt) {
    DesktopCommandShortcut unbound(nullptr, [] { return false; });
    EXPECT_FALSE(unbound.isAvailable());
    EXPECT_FALSE(unbound.registerHotkey(standard));
    EXPECT_EQ(unbound.hotkey(), standard);
    EXPECT_TRUE(unbound.triggerDescription().isEmpty());
    QSignalSpy changes(&unbound, &GlobalShortcut::registrationChanged);
    unbound.commandUsed();
    EXPECT_TRUE(unbound.isRegistered());
    EXPECT_EQ(unbound.triggerDescription(), "Set in the desktop's keyboard settings");
    unbound.commandUsed();
    EXPECT_EQ(changes.count(), 1);

    // GNOME's settings, as gsettings prints them: the second custom shortcut
    // runs this program.
    const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    install("gsettings", R"(case "$2 $3" in
  "org.gnome.settings-daemon.plugins.media-keys custom-keybindings") echo "['/c/custom0/', '/c/custom1/']" ;;
  *custom0/\ command) echo "'firefox'" ;;
  *custom1/\ command) echo "'/usr/local/bin/)" +
                             program + R"( --toggle'" ;;
  *\ binding) echo "'<Control><Shift>semicolon'" ;;
  *) exit 1 ;;
esac)");
    EXPECT_TRUE(DesktopCommandShortcut::gnomeBindsCommand());
    DesktopCommandShortcut bound(nullptr);
    EXPECT_TRUE(bound.isAvailable());
    EXPECT_TRUE(bound.registerHotkey(standard));

    install("gsettings", "echo \"@as []\"");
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
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(DesktopCommandShortcut::commandLine(), QCoreApplication::applicationFilePath() + " --toggle");
}

// A private bus stands in for both the system and the session bus.
TEST(GlobalShortcut, WakeAndUnlockAreObservedOnDBus) {
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    auto bus = QDBusConnection::connectToBus(address, "observer");
    auto sender = QDBusConnection::connectToBus(address, "sender");
    ASSERT_TRUE(bus.isConnected() && sender.isConnected());
    ASSERT_TRUE(sender.registerService("org.freedesktop.login1"));

    DesktopCommandShortcut shortcut(nullptr, [] { return false; });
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
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes.count() == 1; }, 5000));
    emitSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes.count() == 2; }, 5000));
    emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", false);  // GNOME's shell
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes.count() == 3; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(wakes.count(), 3);

    QDBusConnection::disconnectFromBus("observer");
    QDBusConnection::disconnectFromBus("sender");
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace kaviplex
