// The grab in a real X server: Xvfb started by the test, key presses typed
// by xdotool through the XTEST extension.
#include "GlobalHotkey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace kaviplex {
namespace {

// Key 41 with command and shift; the tests below expect the grab to take the X key semicolonKey
// with Control and Shift.
const HotkeyConfig standard(41, HotkeyConfig::command | HotkeyConfig::shift);  // Ctrl+Shift+;

// Each test gets its own Xvfb and a GlobalHotkey on a private xcb connection rather than Qt's, so
// nothing delivers that connection's events except type(), which polls them by hand.
class X11Hotkey : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "needs Xvfb and xdotool";
        // Xvfb picks a free display and writes its number to standard output.
        server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        // With -displayfd 1 the server writes its display number only once it accepts clients, so
        // the readLine below also waits for it to be ready.
        ASSERT_TRUE(server_.waitForStarted(5000));
        ASSERT_TRUE(server_.waitForReadyRead(10000));
        // A number line of "1" gives the display name ":1", which both xcb_connect and xdotool's
        // DISPLAY use.
        display_ = ":" + QString::fromUtf8(server_.readLine()).trimmed();
        connection_ = connect();
        // The hotkey grabs on the test's own connection; events from that connection reach it only
        // through type().
        hotkey_ = std::make_unique<GlobalHotkey>(connection_, nullptr);
    }
    void TearDown() override {
        // Destroyed first because it works on connection_, which is disconnected in the loop right
        // after.
        hotkey_.reset();
        for (xcb_connection_t* c : {connection_, other_})
            if (c)
                xcb_disconnect(c);
        // After a skip in SetUp nothing was started and both connections are still null, so the
        // loop and this check do nothing.
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(5000);
        }
    }

    xcb_connection_t* connect() {
        xcb_connection_t* c = xcb_connect(display_.toUtf8().constData(), nullptr);
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns
        // a value.
        EXPECT_EQ(xcb_connection_has_error(c), 0);
        return c;
    }
    // Types keys in the server, then hands what arrives to the grab.
    void type(const QString& keys) {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // xdotool must type into the test's server, not into whatever display the test run
        // inherited.
        env.insert("DISPLAY", display_);
        xdotool.setProcessEnvironment(env);
        xdotool.start("xdotool", {"key", keys});
        ASSERT_TRUE(xdotool.waitForFinished(5000));
        ASSERT_EQ(xdotool.exitCode(), 0) << keys.toStdString();
        // The reply is queued after every event the server already sent to this connection, so the
        // polling below sees the presses xdotool caused.
        roundTrip();
        QElapsedTimer clock;
        clock.start();
        // Keeps polling for 300 ms and also runs Qt's event loop, so that activated reaches the
        // QSignalSpy before the caller counts it.
        while (clock.elapsed() < 300) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                hotkey_->handleEvent(event);
                // xcb allocates each event with malloc, and the caller must free it.
                std::free(event);
            }
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
    }
    // Waits until the server has handled everything sent so far.
    void roundTrip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // Another client takes the combination the way the grab does.
    void holdElsewhere(std::uint8_t keyCode, std::uint16_t modifiers) {
        // Kept in other_ so the grab lasts until the test disconnects it or TearDown does.
        other_ = connect();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other_)).data->root;
        // A checked request returns its error here, and an error means another client already
        // grabs this combination.
        xcb_generic_error_t* error = xcb_request_check(
            other_,
            xcb_grab_key_checked(other_, 0, root, modifiers, keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        EXPECT_EQ(error, nullptr) << "the combination was already held";
        std::free(error);
    }
    bool canHoldElsewhere(std::uint8_t keyCode, std::uint16_t modifiers) {
        // The probe grabs on a fresh connection and disconnects it at once, so a successful probe
        // leaves nothing held.
        xcb_connection_t* c = connect();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, modifiers, keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        xcb_disconnect(c);
        // True means the combination was free, i.e. no other client, including the hotkey, held
        // it.
        return error == nullptr;
    }

    QProcess server_;
    QString display_;
    xcb_connection_t* connection_ = nullptr;
    // Second client: the window in front, or the program that already holds a combination.
    xcb_connection_t* other_ = nullptr;
    std::unique_ptr<GlobalHotkey> hotkey_;
};

constexpr std::uint8_t semicolonKey = 47;
// The X modifier state the tests expect for the standard shortcut, without any lock bits.
constexpr std::uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

TEST_F(X11Hotkey, ShortcutActivatesWhateverTheLocks) {
    ASSERT_TRUE(hotkey_->registerHotkey(standard));
    QSignalSpy activations(hotkey_.get(), &GlobalHotkey::activated);

    // Each lock pressed below stays on for the rest of the test, so later presses carry Lock and
    // then Lock plus Num Lock.
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 1);
    type("Control_R+Shift_R+semicolon");  // again, with the right-hand keys
    EXPECT_EQ(activations.count(), 2);
    type("Caps_Lock");
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 3) << "with Caps Lock on";
    type("Num_Lock");
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 4) << "with Caps Lock and Num Lock on";

    // One modifier too many, one missing, and another key: none of these may activate.
    type("ctrl+shift+alt+semicolon");
    type("ctrl+semicolon");
    type("ctrl+shift+k");
    EXPECT_EQ(activations.count(), 4);
}

// The application in front: a window of another client with the focus.
TEST_F(X11Hotkey, TheShortcutIsSwallowedAndOtherKeysPassOn) {
    other_ = connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other_)).data;
    const xcb_window_t window = xcb_generate_id(other_);
    // The window asks only for key presses, the one kind of event semicolonsInFront counts.
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(other_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(other_, window);
    xcb_set_input_focus(other_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    // Round trip so the focus change has taken effect before anything is typed.
    std::free(xcb_get_input_focus_reply(other_, xcb_get_input_focus(other_), nullptr));
    auto semicolonsInFront = [&] {
        int count = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(other_)) {
            // Masking with 0x7f clears the bit that marks events sent by another client, so those
            // are counted as presses too.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
                reinterpret_cast<xcb_key_press_event_t*>(event)->detail == semicolonKey)
                ++count;
            std::free(event);
        }
        return count;
    };

    ASSERT_TRUE(hotkey_->registerHotkey(standard));
    QSignalSpy activations(hotkey_.get(), &GlobalHotkey::activated);
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 1);
    // A grabbed press goes to the grabbing client alone, so the focused window sees no semicolon.
    EXPECT_EQ(semicolonsInFront(), 0);
    type("ctrl+shift+alt+semicolon");
    EXPECT_EQ(activations.count(), 1);
    // With Alt added the combination no longer matches, so the press passes on to the focused
    // window.
    EXPECT_EQ(semicolonsInFront(), 1);
}

// Num Lock on Mod3 instead of the usual Mod2: the grab follows the map.
TEST_F(X11Hotkey, NumLockIsTakenFromTheModifierMap) {
    auto* mapping = xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    ASSERT_NE(mapping, nullptr);
    const int perModifier = mapping->keycodes_per_modifier;
    std::vector<xcb_keycode_t> codes(xcb_get_modifier_mapping_keycodes(mapping),
                                     xcb_get_modifier_mapping_keycodes(mapping) + 8 * perModifier);
    std::free(mapping);
    // With perModifier k, Mod2's codes fill indexes 4k to 5k and Mod3's 5k to 6k; swapping them
    // moves Num Lock to Mod3.
    constexpr int mod2 = 4, mod3 = 5;  // rows: Shift, Lock, Control, Mod1 to Mod5
    std::swap_ranges(codes.begin() + mod2 * perModifier, codes.begin() + (mod2 + 1) * perModifier,
                     codes.begin() + mod3 * perModifier);
    auto* reply = xcb_set_modifier_mapping_reply(
        connection_, xcb_set_modifier_mapping(connection_, perModifier, codes.data()), nullptr);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->status, XCB_MAPPING_STATUS_SUCCESS);
    std::free(reply);

    // Registered after the remap, so the grab reads the modified map.
    ASSERT_TRUE(hotkey_->registerHotkey(standard));
    QSignalSpy activations(hotkey_.get(), &GlobalHotkey::activated);
    type("Num_Lock");
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 1);
    // The Num Lock variant is grabbed with Mod3, while the Mod2 variant stays free for another
    // client.
    EXPECT_FALSE(canHoldElsewhere(semicolonKey, ctrlShift | XCB_MOD_MASK_3));
    EXPECT_TRUE(canHoldElsewhere(semicolonKey, ctrlShift | XCB_MOD_MASK_2));
}

TEST_F(X11Hotkey, ANewShortcutReplacesTheGrab) {
    ASSERT_TRUE(hotkey_->registerHotkey(standard));
    // Command plus option is grabbed as Control plus Mod1, as the last check shows.
    ASSERT_TRUE(hotkey_->registerHotkey(HotkeyConfig(40, HotkeyConfig::command | HotkeyConfig::option)));
    QSignalSpy activations(hotkey_.get(), &GlobalHotkey::activated);

    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 0);
    type("ctrl+alt+k");
    EXPECT_EQ(activations.count(), 1);
    // The first grab is released, not left in place beside the new one.
    EXPECT_TRUE(canHoldElsewhere(semicolonKey, ctrlShift)) << "the old combination is let go";
    EXPECT_FALSE(canHoldElsewhere(45, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
}

TEST_F(X11Hotkey, ACombinationHeldElsewhereIsReportedAndTakenAfterWake) {
    // Only the Caps Lock variant is held: the grab takes none of the others.
    holdElsewhere(semicolonKey, ctrlShift | XCB_MOD_MASK_LOCK);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hotkey_->registerHotkey(standard));
    const std::string log = testing::internal::GetCapturedStderr();
    struct stat journal {};
    // When the journal socket exists the record goes there, so standard error has nothing to
    // search.
    if (stat("/run/systemd/journal/socket", &journal) != 0) {  // the record goes to standard error
        EXPECT_NE(log.find("[App] error: Cannot register the global shortcut Ctrl+Shift+;: another program holds "
                           "this key combination"),
                  std::string::npos)
            << log;
    }
    EXPECT_FALSE(hotkey_->isRegistered());
    EXPECT_EQ(hotkey_->triggerDescription(), "Ctrl+Shift+; (held by another program)") << "the settings say so";
    // A partial grab is undone: the variants taken before the failure are released too.
    EXPECT_TRUE(canHoldElsewhere(semicolonKey, ctrlShift)) << "no variant stays grabbed";

    QSignalSpy activations(hotkey_.get(), &GlobalHotkey::activated);
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 0);

    // Disconnecting releases that client's grab, making the combination free for the retry.
    xcb_disconnect(other_);  // the other program ends
    other_ = nullptr;
    hotkey_->handleWake(standard);
    EXPECT_TRUE(hotkey_->isRegistered());
    EXPECT_EQ(hotkey_->triggerDescription(), "") << "the program's own name holds";
    type("ctrl+shift+semicolon");
    EXPECT_EQ(activations.count(), 1);

    // A second wake with the grab already in place must not drop it or fail on its own grab.
    hotkey_->handleWake(standard);  // a grab in place is left as it is
    EXPECT_TRUE(hotkey_->isRegistered());
}

// Counts presses whose native scan code equals semicolonKey, to see whether the program's own
// window received the shortcut.
class KeyCounter : public QWidget {
public:
    int semicolons = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->nativeScanCode() == semicolonKey)
            ++semicolons;
    }
};

// The program's own path: Qt's X11 connection and its native event filter.
// Runs only in the process the next test starts on the X server.
TEST(X11HotkeyInQt, ActivatesThroughTheEventFilter) {
    // In the ordinary test process the platform is offscreen, so this test only runs inside the
    // child process ThroughQtsOwnConnection starts.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs on an X server only";
    EXPECT_EQ(DesktopSession::current(), DesktopSession::Kind::x11) << "Xvfb is no XWayland";
    // Default construction, unlike the fixture's, uses Qt's own connection, so presses arrive
    // through the native event filter.
    GlobalHotkey hotkey;
    ASSERT_TRUE(hotkey.isAvailable());  // so no alert
    ASSERT_TRUE(hotkey.registerHotkey(standard));
    QSignalSpy activations(&hotkey, &GlobalHotkey::activated);
    // A window of the program with the focus does not get the press either.
    KeyCounter window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QProcess xdotool;
    xdotool.start("xdotool", {"key", "ctrl+shift+semicolon"});
    // wait runs the event loop until activated arrives, which the filter needs to deliver it.
    EXPECT_TRUE(activations.wait(5000));
    EXPECT_EQ(activations.count(), 1);
    xdotool.waitForFinished(5000);
    // A short pause lets any press that did get past the grab reach the window before the count is
    // checked.
    QTest::qWait(100);
    EXPECT_EQ(window.semicolons, 0);

    // Control alone does not match, so this press should reach the window and not activate.
    xdotool.start("xdotool", {"key", "ctrl+semicolon"});
    xdotool.waitForFinished(5000);
    QTest::qWait(100);
    EXPECT_EQ(window.semicolons, 1) << "other keys reach the window";
    EXPECT_EQ(activations.count(), 1);
}

// Runs this same test binary again, limited to X11HotkeyInQt, with Qt on the xcb platform and
// DISPLAY set to the fixture's server.
TEST_F(X11Hotkey, ThroughQtsOwnConnection) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    // Merged channels keep gtest's summary and any failure text in one output for the checks
    // below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=X11HotkeyInQt.*"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone also passes when nothing ran, so the summary must show one passing test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // A skip in the child would otherwise count as a pass.
    EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

}  // namespace
}  // namespace kaviplex
