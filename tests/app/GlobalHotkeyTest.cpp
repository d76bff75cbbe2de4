#include "GlobalHotkey.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace kaviplex {
namespace {

constexpr std::uint64_t shift = HotkeyConfig::shift, control = HotkeyConfig::control,
                        option = HotkeyConfig::option, command = HotkeyConfig::command;
constexpr std::uint64_t capsLock = 0x10000;

TEST(GlobalHotkey, MatchesTheFourModifiersExactly) {
    const HotkeyConfig standard(41, command | shift);
    HotkeyConfig bare;  // as read from a hand-edited file: no modifiers at all
    bare.modifiers = 0;
    struct Case {
        std::uint16_t keyCode;
        std::uint64_t flags;
        HotkeyConfig shortcut;
        bool matches;
        const char* what;
    };
    const Case cases[] = {
        {41, command | shift, standard, true, "the shortcut"},
        {41, command | shift | capsLock, standard, true, "Caps Lock on"},
        {41, command | shift | 0x800000 | 0x2 | 0x100, standard, true, "other and device-dependent bits"},
        {41, command | shift | option, standard, false, "one more modifier"},
        {41, command, standard, false, "one modifier missing"},
        {41, 0, standard, false, "no modifiers"},
        {40, command | shift, standard, false, "another key"},
        // Which side's modifier key is held is not in the flags; the test in
        // the X server presses both.
        {41, command | shift, HotkeyConfig(41, 0x120000 | capsLock), true, "Caps Lock in the shortcut"},
        {49, control | option, HotkeyConfig(49, control | option), true, "Control and Option"},
        {49, control | option | shift, HotkeyConfig(49, control | option), false, "Shift added"},
        {41, 0, bare, true, "no modifiers in the shortcut, none held"},
        {41, capsLock, bare, true, "no modifiers in the shortcut, Caps Lock on"},
        {41, command, bare, false, "no modifiers in the shortcut, Command held"},
        {41, shift, HotkeyConfig(41, capsLock), false, "only Caps Lock in the shortcut, Shift held"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobalHotkey::matches(c.keyCode, c.flags, c.shortcut), c.matches) << c.what;
}

TEST(GlobalHotkey, GrabsEveryCombinationOfTheLocks) {
    using Masks = std::vector<std::uint16_t>;
    // Ctrl+Shift with Num Lock on Mod2: plain, Lock, Mod2, Lock+Mod2.
    EXPECT_EQ(GlobalHotkey::grabMasks(0x05, 0x10), (Masks{0x05, 0x07, 0x15, 0x17}));
    // Num Lock elsewhere is read from the modifier map, not assumed.
    EXPECT_EQ(GlobalHotkey::grabMasks(0x05, 0x80), (Masks{0x05, 0x07, 0x85, 0x87}));
    // No Num Lock key: only Caps Lock varies.
    EXPECT_EQ(GlobalHotkey::grabMasks(0x05, 0), (Masks{0x05, 0x07}));
    // A bare key.
    EXPECT_EQ(GlobalHotkey::grabMasks(0, 0x10), (Masks{0x00, 0x02, 0x10, 0x12}));
}

TEST(GlobalHotkey, WithoutX11NothingIsGrabbedAndWakeTriesAgain) {
    GlobalHotkey hotkey(nullptr, nullptr);
    const HotkeyConfig standard(41, command | shift);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hotkey.registerHotkey(standard));
    const std::string log = testing::internal::GetCapturedStderr();
    struct stat journal {};
    if (stat("/run/systemd/journal/socket", &journal) != 0) {  // the record goes to standard error
        EXPECT_NE(log.find("[App] error: Cannot register the global shortcut Ctrl+Shift+;: this session offers no "
                           "way to take global keys"),
                  std::string::npos)
            << log;
    }
    EXPECT_FALSE(hotkey.isRegistered());
    EXPECT_EQ(hotkey.hotkey(), standard);  // kept although the grab failed

    const HotkeyConfig other(40, command);
    hotkey.handleWake(other);
    EXPECT_FALSE(hotkey.isRegistered());
    EXPECT_EQ(hotkey.hotkey(), other);
}

TEST(GlobalHotkey, OffscreenIsNotTrusted) {
    EXPECT_FALSE(GlobalHotkey::isTrusted());
    GlobalHotkey hotkey;  // no X11 connection to grab on
    EXPECT_FALSE(hotkey.registerHotkey(HotkeyConfig(41, command | shift)));
}

// A program standing in for the desktop's settings: it writes its arguments
// into a file next to it.
class ShortcutSettings : public ::testing::Test {
protected:
    void SetUp() override { path_.emplace("PATH", bin_.path().string()); }

    void install(const std::string& name) {
        const std::string file = bin_ / name;
        test::writeFile(file, "#!/bin/sh\necho \"$0 $*\" > " + (bin_ / "launched") + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    std::string launched() {
        const QString file = QString::fromStdString(bin_ / "launched");
        for (int i = 0; i < 100 && !QFile::exists(file); ++i)
            QThread::msleep(20);
        return test::readFile(file.toStdString());
    }
    // Answers the alert with the button titled `answer` and records its texts.
    void answerAlert(const QString& answer) {
        QTimer::singleShot(0, [this, answer] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(alert, nullptr);
            text_ = alert->text();
            informativeText_ = alert->informativeText();
            icon_ = alert->icon();
            for (QAbstractButton* button : alert->buttons()) {
                buttons_ << button->text();
                if (button->text() == answer)
                    button->click();
            }
        });
    }

    test::TempDir bin_;
    std::optional<test::ScopedEnv> path_;
    QString text_, informativeText_;
    QStringList buttons_;
    QMessageBox::Icon icon_ = QMessageBox::NoIcon;
};

TEST_F(ShortcutSettings, PicksTheDesktopsProgram) {
    EXPECT_EQ(GlobalHotkey::shortcutSettingsCommand("GNOME"), std::nullopt);
    install("systemsettings5");
    install("gnome-control-center");
    const QString bin = QString::fromStdString(bin_.path().string());
    EXPECT_EQ(GlobalHotkey::shortcutSettingsCommand("ubuntu:GNOME"),
              (QStringList{bin + "/gnome-control-center", "keyboard"}));
    EXPECT_EQ(GlobalHotkey::shortcutSettingsCommand("KDE"), (QStringList{bin + "/systemsettings5", "kcm_keys"}));
    install("systemsettings");
    EXPECT_EQ(GlobalHotkey::shortcutSettingsCommand("KDE"), (QStringList{bin + "/systemsettings", "kcm_keys"}));
}

TEST_F(ShortcutSettings, AlertOpensTheKeyboardSettings) {
    install("gnome-control-center");
    test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    answerAlert("Open Settings");
    EXPECT_FALSE(GlobalHotkey::checkAccessibility());

    EXPECT_EQ(text_, "Global Shortcut Unavailable");
    EXPECT_EQ(informativeText_,
              "This session offers no way for Kaviplex to take a global keyboard shortcut, so the shortcut does not "
              "open the search panel; open it from the tray icon instead. \"Open Settings\" shows the desktop's "
              "keyboard shortcuts.");
    EXPECT_EQ(icon_, QMessageBox::Warning);
    EXPECT_EQ(buttons_.size(), 2);
    EXPECT_TRUE(buttons_.contains("Open Settings"));
    EXPECT_TRUE(buttons_.contains("Later"));
    EXPECT_EQ(launched(), bin_ / "gnome-control-center" + " keyboard\n");
}

TEST_F(ShortcutSettings, LaterOpensNothing) {
    install("gnome-control-center");
    answerAlert("Later");
    EXPECT_FALSE(GlobalHotkey::checkAccessibility());
    QThread::msleep(300);
    EXPECT_FALSE(std::filesystem::exists(bin_ / "launched"));
}

TEST(GlobalHotkey, AlertWithoutSettingsProgramDoesNothing) {
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().string());
    QTimer::singleShot(0, [] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == "Open Settings")
                button->click();
    });
    GlobalHotkey::promptForAccessibility();  // returns once answered
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A private bus stands in for both the system and the session bus.
TEST(GlobalHotkey, WakeAndUnlockAreObservedOnDBus) {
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

    GlobalHotkey hotkey(nullptr, nullptr);
    hotkey.observeWake(bus, bus);
    QSignalSpy wakes(&hotkey, &GlobalHotkey::wakeObserved);

    auto emitSignal = [&](const char* path, const char* interface, const char* name, bool value) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message << value;
        ASSERT_TRUE(sender.send(message));
    };
    // Going to sleep and the screen locking are no wake.
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    emitSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
    ASSERT_TRUE(wakes.wait(5000));
    EXPECT_EQ(wakes.count(), 1);
    emitSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false);
    ASSERT_TRUE(wakes.wait(5000));
    EXPECT_EQ(wakes.count(), 2);

    QDBusConnection::disconnectFromBus("observer");
    QDBusConnection::disconnectFromBus("sender");
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace kaviplex
