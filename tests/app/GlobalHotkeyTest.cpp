#include "GlobalHotkey.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kaviplex {
namespace {

constexpr std::uint64_t shift = HotkeyConfig::shift, control = HotkeyConfig::control, option = HotkeyConfig::option,
                        command = HotkeyConfig::command;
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
    EXPECT_EQ(hotkey.triggerDescription(), "Ctrl+Shift+; (no key grabs in this session)");

    const HotkeyConfig other(40, command);
    hotkey.handleWake(other);
    EXPECT_FALSE(hotkey.isRegistered());
    EXPECT_EQ(hotkey.hotkey(), other);
}

TEST(GlobalHotkey, OffscreenIsNoSessionToGrabIn) {
    EXPECT_EQ(DesktopSession::current(), DesktopSession::Kind::none);
    GlobalHotkey hotkey;  // no X11 connection to grab on
    EXPECT_FALSE(hotkey.isAvailable());
    EXPECT_FALSE(hotkey.registerHotkey(HotkeyConfig(41, command | shift)));
}

}  // namespace
}  // namespace kaviplex
