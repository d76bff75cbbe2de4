#include "KeyMap.h"

#include "Config.h"
#include "Keys.h"

#include <gtest/gtest.h>

#include <set>

namespace kaviplex {
namespace {

// X11 key codes of a US keyboard (evdev + 8), as xmodmap -pke shows them.
TEST(KeyMap, MapsNamedKeysToTheSamePhysicalKey) {
    const std::pair<std::uint16_t, std::uint8_t> cases[] = {
        {41, 47},  // ;
        {40, 45},  // K
        {0, 38},  // A
        {6, 52},  // Z
        {18, 10},  // 1
        {29, 19},  // 0
        {22, 15},  // 6 (the numbers of 5 and 6 are not in order)
        {23, 14},  // 5
        {24, 21},  // =
        {27, 20},  // -
        {42, 51},  // backslash
        {50, 49},  // grave accent
        {36, 36},  // Return
        {48, 23},  // Tab
        {49, 65},  // Space
        {51, 22},  // Delete is backspace
        {53, 9},  // Esc
        {122, 67},  // F1
        {99, 69},  // F3
        {109, 76},  // F10
        {111, 96},  // F12
        {123, 113},  // Left
        {126, 111},  // Up
        {55, 37},  // Command is the left Ctrl key
        {59, 133},  // Control is the left Super key
        {58, 64},  // Option is the left Alt key
    };
    for (auto [number, x11] : cases) {
        EXPECT_EQ(KeyMap::x11KeyCode(number), x11) << number;
        EXPECT_EQ(KeyMap::keyNumber(x11), number) << number;
    }
}

TEST(KeyMap, CoversEveryNamedKeyOnceBothWays) {
    // The 68 keys with a name of their own in the shortcut's display text.
    std::set<std::uint16_t> named;
    for (std::uint16_t n = 0; n <= 126; ++n) {
        const bool unnamed = n == 10 || n == 52 || (n >= 54 && n <= 95) || n == 102 || (n >= 104 && n <= 108) ||
                             n == 110 || (n >= 112 && n <= 117) || n == 119 || n == 121;
        if (!unnamed)
            named.insert(n);
    }
    ASSERT_EQ(named.size(), 68u);
    for (std::uint16_t n : named)
        EXPECT_TRUE(KeyMap::x11KeyCode(n).has_value()) << n;

    for (const Keys::Key& key : Keys::all()) {
        EXPECT_LT(key.evdevCode + 8, 256) << key.number;
        EXPECT_EQ(KeyMap::keyNumber(*KeyMap::x11KeyCode(key.number)), key.number);
    }
}

TEST(KeyMap, KeysWithoutANumber) {
    EXPECT_EQ(KeyMap::x11KeyCode(52), std::nullopt);
    EXPECT_EQ(KeyMap::x11KeyCode(63), std::nullopt);  // the Function key has no X11 key
    EXPECT_EQ(KeyMap::x11KeyCode(200), std::nullopt);
    EXPECT_EQ(KeyMap::keyNumber(0), std::nullopt);
    EXPECT_EQ(KeyMap::keyNumber(7), std::nullopt);
    EXPECT_EQ(KeyMap::keyNumber(107), std::nullopt);  // Print
    EXPECT_EQ(KeyMap::keyNumber(300), std::nullopt);
}

TEST(KeyMap, MapsModifiersBothWays) {
    struct Case {
        std::uint64_t flags;
        std::uint16_t x11;
    };
    const Case cases[] = {
        {HotkeyConfig::command, 0x04},  // Ctrl
        {HotkeyConfig::control, 0x40},  // Mod4 (Super)
        {HotkeyConfig::option, 0x08},  // Mod1 (Alt)
        {HotkeyConfig::shift, 0x01},   {HotkeyConfig::command | HotkeyConfig::shift, 0x05},  // the default shortcut
        {HotkeyConfig::mask, 0x4D},    {0, 0},
    };
    for (auto [flags, x11] : cases) {
        EXPECT_EQ(KeyMap::x11Modifiers(flags), x11) << flags;
        EXPECT_EQ(KeyMap::flagsFromX11(x11), flags) << flags;
    }
    // Bits outside the four are not grabbed; Caps Lock is read as its own flag
    // and Num Lock (Mod2) as nothing.
    EXPECT_EQ(KeyMap::x11Modifiers(0x120000 | KeyMap::capsLockFlag | 0x800000), 0x05);
    EXPECT_EQ(KeyMap::flagsFromX11(0x05 | 0x02 | 0x10), 0x120000 | KeyMap::capsLockFlag);

    EXPECT_EQ(KeyMap::flagsFromQt(Qt::ControlModifier | Qt::ShiftModifier), 0x120000u);
    EXPECT_EQ(KeyMap::flagsFromQt(Qt::MetaModifier | Qt::AltModifier | Qt::KeypadModifier), 0xC0000u);
}

}  // namespace
}  // namespace kaviplex
