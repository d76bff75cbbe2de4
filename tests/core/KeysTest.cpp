#include "Keys.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace kaviplex {
namespace {

constexpr auto shift = HotkeyConfig::shift, control = HotkeyConfig::control, option = HotkeyConfig::option,
               command = HotkeyConfig::command;

TEST(Keys, ShortcutTextNamesThisDesktopsKeys) {
    const std::tuple<std::uint16_t, std::uint64_t, const char*> cases[] = {
        {41, command | shift, "Ctrl+Shift+;"},  // the default
        {41, command | shift | 0x10000 | 0x1, "Ctrl+Shift+;"},  // other bits are not shown
        {0, command | option | control | shift, "Ctrl+Alt+Shift+Super+A"},
        {49, control | option, "Alt+Super+Space"},
        {40, command | option, "Ctrl+Alt+K"},
        {51, command, "Ctrl+Backspace"},
        {117, command, "Ctrl+Delete"},  // the forward delete key
        {36, option, "Alt+Enter"},
        {53, shift, "Shift+Esc"},
        {126, control, "Super+Up"},
        {22, command, "Ctrl+6"},
        {111, 0, "F12"},
        {115, command, "Ctrl+Home"},
        {82, command, "Ctrl+Num 0"},
        {90, shift, "Shift+F20"},
        {10, command, "Ctrl+Key10"},  // its label differs by layout
        {200, command, "Ctrl+Key200"},
    };
    for (const auto& [key, modifiers, expected] : cases) {
        HotkeyConfig hotkey;
        hotkey.keyCode = key;
        hotkey.modifiers = modifiers;
        EXPECT_EQ(Keys::shortcutText(hotkey), expected) << key << " " << modifiers;
    }
}

TEST(Keys, OneRowPerKeyAndPhysicalKey) {
    std::set<std::uint16_t> numbers, codes;
    int usNames = 0;
    for (const Keys::Key& key : Keys::all()) {
        EXPECT_TRUE(numbers.insert(key.number).second) << key.number;
        EXPECT_TRUE(codes.insert(key.evdevCode).second) << key.number;
        EXPECT_EQ(Keys::byNumber(key.number), &key);
        EXPECT_EQ(Keys::byEvdevCode(key.evdevCode), &key);
        EXPECT_EQ(key.isModifier, key.number >= 54 && key.number <= 62) << key.number;
        usNames += key.usName ? 1 : 0;
    }
    EXPECT_EQ(usNames, 68);  // exactly those of the stored files' display text
    EXPECT_EQ(Keys::byNumber(63), nullptr);  // Function: no key of its own here
    EXPECT_EQ(Keys::byNumber(52), nullptr);
    EXPECT_EQ(Keys::byEvdevCode(99), nullptr);  // Print
}

}  // namespace
}  // namespace kaviplex
