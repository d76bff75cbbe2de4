// The delegate's global shortcut in a Wayland session: through the test
// portal on a private bus, and through the command the desktop runs where
// the portal lacks the interface.
#include "App.h"
#include "AppTestSupport.h"
#include "DesktopCommandShortcut.h"
#include "FakePrograms.h"
#include "PortalGlobalShortcut.h"
#include "PortalTestSupport.h"
#include "SearchPanel.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

namespace kaviplex::test {
namespace {

class AppDelegateShortcutTest : public HomeTest {
protected:
    // Options are handed to the test portal; the refusal test passes {"--cancel", "BindShortcuts"}
    // so that call is cancelled. A portal that cannot start marks the test skipped with its stated
    // problem instead of failing it.
    void startPortal(const QStringList& options = {}) {
        if (!portal_.start(options))
            GTEST_SKIP() << portal_.problem.toStdString();
    }
    // A delegate whose session's way is `make`; its launch alert counted.
    void launch(std::function<std::unique_ptr<GlobalShortcut>()> make, bool countAlerts = true) {
        // Each call makes a new delegate; makeGlobalShortcut must be set before
        // applicationDidFinishLaunching, which is where the shortcut is made.
        delegate_ = std::make_unique<AppDelegate>();
        delegate_->makeGlobalShortcut = std::move(make);
        // With countAlerts false, accessibilityCheck is left as the delegate has it.
        if (countAlerts)
            delegate_->accessibilityCheck = [this] { ++launchAlerts_; };
        delegate_->applicationDidFinishLaunching();
    }
    void launchWithPortal() {
        // The connection is named "program", the same name TearDown disconnects.
        launch([this] { return std::make_unique<PortalGlobalShortcut>(portal_.newConnection("program")); });
    }
    // The panel may not exist yet, so a null searchPanel counts as not visible.
    bool panelVisible() const { return delegate_->searchPanel() && delegate_->searchPanel()->isVisible(); }
    QString shownTrigger() const { return delegate_->settingsViewModel()->triggerDescription(); }

    // The delegate, and with it the shortcut made on the "program" connection, goes first; only
    // then is that connection dropped.
    void TearDown() override {
        delegate_.reset();
        QDBusConnection::disconnectFromBus("program");
    }

    PortalBus portal_;
    std::unique_ptr<AppDelegate> delegate_;
    int launchAlerts_ = 0;
};

TEST_F(AppDelegateShortcutTest, ThePortalsActivatedSignalOpensAndClosesThePanel) {
    startPortal();
    launchWithPortal();
    EXPECT_EQ(launchAlerts_, 0);
    // Registration goes over the bus and finishes later, so this waits up to 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->globalShortcut()->isRegistered(); }, 5000));
    // The text is the portal's description of the trigger, not the "Ctrl+Shift+;" form the
    // delegate writes itself.
    EXPECT_EQ(shownTrigger(), "CTRL+SHIFT+semicolon") << "the settings show the portal's words";

    portal_.activate("token-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelVisible(); }, 5000));
    // The token sent with the activation is put in the environment for the window that opens.
    EXPECT_EQ(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), "token-1") << "handed on to the window it opens";
    // A second activation, without a token, toggles the panel closed.
    portal_.activate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panelVisible(); }, 5000));
    // The variable would otherwise stay set for the later tests in this process.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

TEST_F(AppDelegateShortcutTest, RecordingANewShortcutBindsItAgain) {
    startPortal();
    launchWithPortal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->globalShortcut()->isRegistered(); }, 5000));

    SettingsViewModel* settings = delegate_->settingsViewModel();
    // Key 40 with command and option is shown below as CTRL+ALT+k: command stands for Ctrl and
    // option for Alt here.
    settings->setHotkey(HotkeyConfig(40, HotkeyConfig::command | HotkeyConfig::option));  // as the recorder does
    settings->saveHotkey();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTrigger() == "CTRL+ALT+k"; }, 5000)) << shownTrigger().toStdString();
    // One BindShortcuts at launch plus one for the saved hotkey makes two.
    EXPECT_EQ(portal_.callNames().count("BindShortcuts"), 2);
    EXPECT_EQ(AppConfig::load().hotkey, HotkeyConfig(40, HotkeyConfig::command | HotkeyConfig::option));
}

TEST_F(AppDelegateShortcutTest, APortalThatRefusesLeadsToTheAlert) {
    startPortal({"--cancel", "BindShortcuts"});
    // Stderr is captured before launch so the refusal's log line is caught; it is only checked
    // when logging goes to standard error.
    testing::internal::CaptureStderr();
    launchWithPortal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->shortcutAlert() != nullptr; }, 5000));
    const std::string log = testing::internal::GetCapturedStderr();
    if (logsToStandardError()) {
        EXPECT_NE(log.find("Cannot register the global shortcut Ctrl+Shift+;: the desktop's dialog was cancelled"),
                  std::string::npos)
            << log;
    }
    // Once the portal refuses, the alert offers the desktop command instead.
    EXPECT_TRUE(delegate_->shortcutAlert()->informativeText().contains(DesktopCommandShortcut::commandLine()));
    // The cancelled shortcut is shown with its reason in parentheses.
    EXPECT_EQ(shownTrigger(), "Ctrl+Shift+; (the desktop's dialog was cancelled)") << "not shown as in force";
}

TEST_F(AppDelegateShortcutTest, WithoutThePortalTheAlertNamesTheCommandWhichThenTogglesThePanel) {
    launch([] { return std::make_unique<DesktopCommandShortcut>(nullptr, [] { return false; }); }, false);
    // Without the portal the alert exists as soon as launch returns, so no wait is needed.
    ASSERT_NE(delegate_->shortcutAlert(), nullptr) << "the launch's alert";
    EXPECT_TRUE(delegate_->shortcutAlert()->isVisible());
    EXPECT_EQ(shownTrigger(), "Not set: bind the toggle command to a key in the desktop")
        << "the recorded shortcut does nothing here";

    // Running the command shows the desktop has a key for it, so the trigger text changes once it
    // has run.
    delegate_->toggleFromCommand(QString());
    EXPECT_TRUE(panelVisible());
    EXPECT_EQ(shownTrigger(), "Set in the desktop's keyboard settings") << "the desktop owns the shortcut";
    // The same call closes the panel it opened.
    delegate_->toggleFromCommand(QString());
    EXPECT_FALSE(panelVisible());
}

// GNOME without the portal, without a tray and without its settings program:
// neither the alert nor the no-tray notice names the tray icon, a button that
// would open nothing, or a shortcut of the program's.
TEST_F(AppDelegateShortcutTest, WithoutThePortalTheTextsNameOnlyWhatWorks) {
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    test::FakePrograms programs;  // no gnome-control-center
    delegate_ = std::make_unique<AppDelegate>();
    delegate_->makeGlobalShortcut = [] {
        return std::make_unique<DesktopCommandShortcut>(nullptr, [] { return false; });
    };
    // Without a tray host and with a zero wait, the no-tray notice is due right after launch; it
    // still comes later, hence the wait for it below.
    delegate_->trayHostAvailable = [] { return false; };
    delegate_->trayHostWait = std::chrono::milliseconds(0);
    delegate_->applicationDidFinishLaunching();
    QMessageBox* alert = delegate_->shortcutAlert();
    ASSERT_NE(alert, nullptr);
    const QString command = DesktopCommandShortcut::commandLine();
    // The command stands as its own paragraph so it can be copied.
    EXPECT_TRUE(alert->informativeText().contains("\n\n" + command + "\n\n"));
    EXPECT_TRUE(alert->informativeText().endsWith("Until then, running the command opens the panel."))
        << alert->informativeText().toStdString();
    // Without gnome-control-center the single button cannot be one that opens the settings.
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_NE(alert->buttons().front()->text(), "Open Settings");

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->noTrayHostNotice() != nullptr; }, 5000));
    EXPECT_TRUE(delegate_->noTrayHostNotice()->text().contains(
        "Bind \"" + command + "\" to a key in Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts"))
        << delegate_->noTrayHostNotice()->text().toStdString();

    // Started by the command, the desktop has a key for it, whichever it is.
    delegate_ = std::make_unique<AppDelegate>();
    delegate_->makeGlobalShortcut = [] {
        return std::make_unique<DesktopCommandShortcut>(nullptr, [] { return false; });
    };
    // Launched by the command, the notice tells the user to press that key instead of naming one.
    delegate_->startedByCommand = true;
    delegate_->trayHostWait = std::chrono::milliseconds(0);
    delegate_->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->noTrayHostNotice() != nullptr; }, 5000));
    EXPECT_TRUE(delegate_->noTrayHostNotice()->text().contains("Press the key that runs \"" + command + "\""))
        << delegate_->noTrayHostNotice()->text().toStdString();
    // The recorded shortcut is not bound in this session, so naming it would mislead.
    EXPECT_FALSE(delegate_->noTrayHostNotice()->text().contains("Ctrl+Shift+;")) << "a key that does nothing here";
}

TEST_F(AppDelegateShortcutTest, ALaunchByTheCommandShowsNoAlert) {
    delegate_ = std::make_unique<AppDelegate>();
    delegate_->makeGlobalShortcut = [] {
        return std::make_unique<DesktopCommandShortcut>(nullptr, [] { return false; });
    };
    delegate_->startedByCommand = true;
    delegate_->applicationDidFinishLaunching();
    // A launch by the command shows that the desktop already runs it, so there is nothing to alert
    // about.
    EXPECT_EQ(delegate_->shortcutAlert(), nullptr);
    EXPECT_EQ(shownTrigger(), "Set in the desktop's keyboard settings");
}

}  // namespace
}  // namespace kaviplex::test
