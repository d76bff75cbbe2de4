// The portal client against the test portal on a private bus: the requests,
// their responses, the session and the Activated signal as the published
// interface has them.
#include "PortalGlobalShortcut.h"

#include "PortalTestSupport.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kaviplex {
namespace {

// 41 is the ';' key number in the KeyMap cases, and the command flag becomes X11 Ctrl.
const HotkeyConfig standard(41, HotkeyConfig::command | HotkeyConfig::shift);  // Ctrl+Shift+;
// 40 is K; command plus option gives the portal trigger "CTRL+ALT+k".
const HotkeyConfig ctrlAltK(40, HotkeyConfig::command | HotkeyConfig::option);

class PortalShortcut : public ::testing::Test {
protected:
    // Marks the test skipped with the reason when the machine lacks dbus-daemon or the portal's
    // Python modules.
    void start(const QStringList& options = {}) {
        if (!portal_.start(options))
            GTEST_SKIP() << portal_.problem.toStdString();
    }
    // Each shortcut gets its own named bus connection, as a separate launch would. The name is
    // kept so that TearDown can drop it.
    std::unique_ptr<PortalGlobalShortcut> makeShortcut(const QString& name = "program") {
        connections_ << name;
        return std::make_unique<PortalGlobalShortcut>(portal_.newConnection(name));
    }
    // Registers and waits until the portal's answers are in.
    static bool settle(PortalGlobalShortcut& shortcut, const HotkeyConfig& hotkey) {
        // The spy exists before registerHotkey, so a failure emitted during the call itself is
        // still counted.
        QSignalSpy failed(&shortcut, &GlobalShortcut::failed);
        shortcut.registerHotkey(hotkey);
        // A failure ends the wait early but yields false; only a registration within 5000 ms
        // yields true.
        return QTest::qWaitFor([&] { return shortcut.isRegistered() || !failed.isEmpty(); }, 5000) &&
               shortcut.isRegistered();
    }
    // The newest call of that name, or an empty object when the portal got none.
    QJsonObject lastCall(const QString& name) {
        QJsonObject found;
        for (const QJsonObject& call : portal_.calls())
            if (call.value("call") == name)
                found = call;
        return found;
    }
    // Named connections stay registered in Qt until disconnected; a later test reusing a name
    // would otherwise get the old connection to a stopped bus.
    void TearDown() override {
        for (const QString& name : connections_)
            QDBusConnection::disconnectFromBus(name);
    }

    test::PortalBus portal_;
    QStringList connections_;
};

TEST_F(PortalShortcut, BindsTheConfiguredShortcutAndTogglesOnActivated) {
    start();
    auto shortcut = makeShortcut();
    EXPECT_TRUE(shortcut->isAvailable());
    EXPECT_EQ(shortcut->triggerDescription(), "") << "nothing registered yet";
    // False because the portal's answer only arrives later, through the event loop.
    EXPECT_FALSE(shortcut->registerHotkey(standard)) << "the portal answers later";
    EXPECT_EQ(shortcut->triggerDescription(), "Ctrl+Shift+; (waiting for the desktop)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcut->isRegistered(); }, 5000));

    // The first registration lists the session's shortcuts, finds none, then binds.
    EXPECT_EQ(portal_.callNames(), (QStringList{"CreateSession", "ListShortcuts", "BindShortcuts"}));
    const QJsonObject bind = lastCall("BindShortcuts");
    EXPECT_EQ(bind.value("session").toString(), shortcut->sessionHandle());
    // Each shortcut is an (id, properties) pair, and exactly one is bound.
    const QJsonArray shortcuts = bind.value("shortcuts").toArray();
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0].toArray()[0].toString(), "toggle-search-panel");
    const QJsonObject properties = shortcuts[0].toArray()[1].toObject();
    // The configured Ctrl+Shift+; is sent in the portal's trigger form, with ';' as "semicolon".
    EXPECT_EQ(properties.value("preferred_trigger").toString(), "CTRL+SHIFT+semicolon");
    EXPECT_EQ(properties.value("description").toString(), "Open or close the Kaviplex search panel");
    // Once bound, the description is the portal's trigger, no longer the configured shortcut.
    EXPECT_EQ(shortcut->triggerDescription(), "CTRL+SHIFT+semicolon");

    // The portal's answer to the test may come after its signal.
    QSignalSpy activations(shortcut.get(), &GlobalShortcut::activated);
    // The count is the number of Activated signals sent, one for the single session.
    EXPECT_EQ(portal_.activate("token-1"), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 1; }, 5000));
    EXPECT_EQ(activations.takeFirst().value(0).toString(), "token-1");
    EXPECT_EQ(portal_.activate(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 1; }, 5000));
    // Without a token, activated carries an empty string.
    EXPECT_EQ(activations.takeFirst().value(0).toString(), "") << "no token given";
}

TEST_F(PortalShortcut, ALaterLaunchFindsItsShortcutAndDoesNotBindAgain) {
    start();
    {
        auto first = makeShortcut("first");
        ASSERT_TRUE(settle(*first, standard));
    }
    EXPECT_EQ(portal_.callNames().last(), "Session.Close") << "the session is closed when the program ends";
    auto second = makeShortcut("second");
    ASSERT_TRUE(settle(*second, standard));
    // The second launch finds its shortcut through ListShortcuts, so the bind count across both
    // launches stays one.
    EXPECT_EQ(portal_.callNames().count("BindShortcuts"), 1);
    EXPECT_EQ(second->triggerDescription(), "CTRL+SHIFT+semicolon");
}

TEST_F(PortalShortcut, ANewShortcutClosesTheSessionAndBindsInANewOne) {
    start();
    auto shortcut = makeShortcut();
    ASSERT_TRUE(settle(*shortcut, standard));
    const QString firstSession = shortcut->sessionHandle();
    ASSERT_TRUE(settle(*shortcut, ctrlAltK));
    EXPECT_NE(shortcut->sessionHandle(), firstSession);
    // A new hotkey closes the old session and binds in a fresh one without listing first.
    EXPECT_EQ(portal_.callNames(), (QStringList{"CreateSession", "ListShortcuts", "BindShortcuts", "Session.Close",
                                                "CreateSession", "BindShortcuts"}));
    EXPECT_EQ(lastCall("Session.Close").value("session").toString(), firstSession);
    EXPECT_EQ(shortcut->triggerDescription(), "CTRL+ALT+k");
    EXPECT_EQ(shortcut->hotkey(), ctrlAltK);
}

// A desktop that keeps the trigger it has (as KDE does) opens its own dialog
// for a new one, where the interface has it.
TEST_F(PortalShortcut, WhereTheDesktopKeepsItsTriggerItsDialogChangesIt) {
    // A fresh portal and connection name for each version, so no session carries over between the
    // two runs.
    for (const int version : {2, 1}) {
        SCOPED_TRACE(version);
        portal_.stop();
        start({"--keep-triggers", "--version", QString::number(version)});
        auto shortcut = makeShortcut("v" + QString::number(version));
        ASSERT_TRUE(settle(*shortcut, standard));
        ASSERT_TRUE(settle(*shortcut, ctrlAltK));
        // With kept triggers, rebinding to Ctrl+Alt+K leaves the desktop's first trigger in force.
        EXPECT_EQ(shortcut->triggerDescription(), "CTRL+SHIFT+semicolon");
        // Time for a ConfigureShortcuts call, if one is made, to reach the portal.
        QTest::qWait(200);
        EXPECT_EQ(portal_.callNames().count("ConfigureShortcuts"), version >= 2 ? 1 : 0);
    }
}

TEST_F(PortalShortcut, ShowsTheDesktopsOwnTriggerWordForWord) {
    // The portal reports this trigger text in place of the preferred one, and it is shown as
    // given.
    start({"--trigger", "Meta+Space (set by the desktop)"});
    auto shortcut = makeShortcut();
    QSignalSpy changes(shortcut.get(), &GlobalShortcut::registrationChanged);
    ASSERT_TRUE(settle(*shortcut, standard));
    EXPECT_EQ(shortcut->triggerDescription(), "Meta+Space (set by the desktop)");
    EXPECT_GE(changes.count(), 1);
}

TEST_F(PortalShortcut, AnErrorOrARefusalFailsWithTheErrorRecord) {
    struct Case {
        QStringList options;
        const char* reason;
    };
    const Case cases[] = {
        {{"--fail", "CreateSession"}, "refused by the test"},
        {{"--end", "ListShortcuts"}, "the desktop portal ended the request"},
        {{"--fail", "BindShortcuts"}, "refused by the test"},
        {{"--cancel", "BindShortcuts"}, "the desktop's dialog was cancelled"},
        {{"--bind-nothing"}, "the desktop bound no trigger for it"},
    };
    // Counts the cases so each one connects under a new name.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        portal_.stop();
        start(c.options);
        auto shortcut = makeShortcut("failing" + QString::number(++n));
        QSignalSpy failed(shortcut.get(), &GlobalShortcut::failed);
        // Stderr is captured around the registration and released before any ASSERT can end the
        // loop.
        testing::internal::CaptureStderr();
        shortcut->registerHotkey(standard);
        const bool answered = failed.wait(5000);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answered);
        EXPECT_FALSE(shortcut->isRegistered());
        // A cancelled dialog gets its own wording; every other failure reads "not given by the
        // desktop".
        EXPECT_EQ(shortcut->triggerDescription().toStdString(),
                  c.options.contains("--cancel") ? "Ctrl+Shift+; (the desktop's dialog was cancelled)"
                                                 : "Ctrl+Shift+; (not given by the desktop)");
        EXPECT_TRUE(shortcut->sessionHandle().isEmpty()) << "a failed registration keeps no session";
        // The log line is checked only when logging goes to standard error.
        if (test::logsToStandardError()) {
            EXPECT_NE(log.find(std::string("Cannot register the global shortcut Ctrl+Shift+;: ") + c.reason),
                      std::string::npos)
                << log;
        }
        // A wake tries again, unless the user said no in the desktop's dialog.
        shortcut->handleWake(standard);
        QTest::qWait(200);
        // A cancel makes no second CreateSession; every other failure retries on wake.
        EXPECT_EQ(portal_.callNames().count("CreateSession"), c.options.contains("--cancel") ? 1 : 2);
    }
}

TEST_F(PortalShortcut, APortalWithoutTheInterfaceOffersNothing) {
    start({"--version", "0"});
    // Version 0 means the portal lacks the GlobalShortcuts interface.
    EXPECT_EQ(PortalGlobalShortcut::interfaceVersion(portal_.bus()), 0u);
    auto shortcut = makeShortcut();
    EXPECT_FALSE(shortcut->isAvailable());
    QSignalSpy failed(shortcut.get(), &GlobalShortcut::failed);
    EXPECT_FALSE(shortcut->registerHotkey(standard));
    // The failure is signalled synchronously, once, before registerHotkey returns.
    EXPECT_EQ(failed.count(), 1);

    portal_.stopPortal();  // and no portal at all
    EXPECT_EQ(PortalGlobalShortcut::interfaceVersion(portal_.bus()), 0u);
}

TEST_F(PortalShortcut, ASessionTheDesktopClosedIsMadeAgainAfterAWake) {
    start();
    auto shortcut = makeShortcut();
    ASSERT_TRUE(settle(*shortcut, standard));
    shortcut->handleWake(standard);  // bound: nothing to do
    EXPECT_EQ(portal_.callNames().count("CreateSession"), 1);

    // The portal ends every session from its side, as a desktop might.
    portal_.closeSessions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shortcut->isRegistered(); }, 5000));
    // The shortcut notices the closed session, drops the registration and says the key is not in
    // force.
    EXPECT_EQ(shortcut->triggerDescription(), "Ctrl+Shift+; (not in force)");
    shortcut->handleWake(standard);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcut->isRegistered(); }, 5000));
    EXPECT_EQ(portal_.callNames().count("CreateSession"), 2);
    // The new session lists the shortcut the desktop kept, so nothing is bound again.
    EXPECT_EQ(portal_.callNames().count("BindShortcuts"), 1) << "the desktop kept the shortcut";

    QSignalSpy activations(shortcut.get(), &GlobalShortcut::activated);
    // The Activated signal from the new session still reaches the shortcut.
    portal_.activate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations.count() == 1; }, 5000));
}

}  // namespace
}  // namespace kaviplex
