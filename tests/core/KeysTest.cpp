/*
 * Checks the key table that hotkeys are named from. shortcutText gives the label shown on this
 * desktop, and xdgTrigger gives the text of the XDG shortcut trigger format. all, byNumber and
 * byEvdevCode must agree on one row per key. Each case builds a HotkeyConfig from a key number and
 * modifier bits, compares the result with the expected text, and prints both on failure.
 */
#include "Keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace kaviplex {
namespace {

// These are the modifier bits as HotkeyConfig names them. The expected labels read command as
// Ctrl, option as Alt and control as Super, written in the order Ctrl, Alt, Shift, Super.
constexpr auto shift = HotkeyConfig::shift, control = HotkeyConfig::control, option = HotkeyConfig::option,
               command = HotkeyConfig::command;

TEST(Keys, ShortcutTextNamesThisDesktopsKeys) {
    // Each row holds a key number, modifier bits and the expected label. A number with no row,
    // such as 200, and a key whose label depends on the layout, such as 10, both fall back to
    // "Key" followed by the number.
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
        // A fresh config is made per case, so only keyCode and modifiers differ from the defaults.
        HotkeyConfig hotkey;
        hotkey.keyCode = key;
        hotkey.modifiers = modifiers;
        EXPECT_EQ(Keys::shortcutText(hotkey), expected) << key << " " << modifiers;
    }
}

TEST(Keys, OneRowPerKeyAndPhysicalKey) {
    // The two sets catch a second row with the same key number or the same evdev code.
    std::set<std::uint16_t> numbers, codes;
    int usNames = 0;
    for (const Keys::Key& key : Keys::all()) {
        EXPECT_TRUE(numbers.insert(key.number).second) << key.number;
        EXPECT_TRUE(codes.insert(key.evdevCode).second) << key.number;
        // The lookups must return the address of the very row that all() yields, not an equal
        // copy.
        EXPECT_EQ(Keys::byNumber(key.number), &key);
        EXPECT_EQ(Keys::byEvdevCode(key.evdevCode), &key);
        // Modifiers are exactly the rows numbered 54 to 62.
        EXPECT_EQ(key.isModifier, key.number >= 54 && key.number <= 62) << key.number;
        usNames += key.usName ? 1 : 0;
    }
    EXPECT_EQ(usNames, 68);  // exactly those of the stored files' display text
    EXPECT_EQ(Keys::byNumber(63), nullptr);  // Function: no key of its own here
    // A number with no row, even one below rows that do exist, such as 117 and 126, gives null.
    EXPECT_EQ(Keys::byNumber(52), nullptr);
    EXPECT_EQ(Keys::byEvdevCode(99), nullptr);  // Print
}

TEST(Keys, XdgTriggerNamesTheKeysymOfAUsLayout) {
    // For xdgTrigger the modifiers are written CTRL, ALT, SHIFT, LOGO in that order, and the key
    // is written as its keysym on a US layout. A number with no row gives an empty string.
    const std::tuple<std::uint16_t, std::uint64_t, const char*> cases[] = {
        {41, command | shift, "CTRL+SHIFT+semicolon"},  // the default
        {41, command | shift | 0x10000, "CTRL+SHIFT+semicolon"},  // Caps Lock is no modifier of the format
        {0, command | option | control | shift, "CTRL+ALT+SHIFT+LOGO+a"},
        {49, control | option, "ALT+LOGO+space"},
        {51, command, "CTRL+BackSpace"},
        {117, command, "CTRL+Delete"},
        {22, command, "CTRL+6"},
        {111, 0, "F12"},
        {82, command, "CTRL+KP_0"},
        {126, control, "LOGO+Up"},
        {10, command, "CTRL+less"},  // the ISO key, which a US layout reads as "<"
        {200, command, ""},
    };
    for (const auto& [key, modifiers, expected] : cases) {
        HotkeyConfig hotkey;
        hotkey.keyCode = key;
        hotkey.modifiers = modifiers;
        EXPECT_EQ(Keys::xdgTrigger(hotkey), expected) << key << " " << modifiers;
    }
    // The format allows letters, digits and "_" in a key's name.
    std::set<std::string> keysyms;
    // Every row's keysym must be unique and made only of letters, digits and underscores, so a
    // trigger never holds a character the format rejects.
    for (const Keys::Key& key : Keys::all()) {
        const std::string name = key.keysym;
        EXPECT_TRUE(keysyms.insert(name).second) << name;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
                  std::string::npos)
            << name;
    }
}

}  // namespace
}  // namespace kaviplex
