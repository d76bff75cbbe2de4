/*
 * Holds the one table that maps each key's stored number to its Linux event code, its US and Linux
 * names and its keysym, and looks keys up in it by either number with a linear scan. usName and
 * linuxName both go through byNumber and fall back to "Key<number>" when there is no row or no
 * name. shortcutText and xdgTrigger walk the same modifiers array, so the two notations list
 * modifiers in the same order before the key's Linux name or keysym.
 */
#include "Keys.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kaviplex::Keys {
namespace {

// A row's Linux name is its US name unless it gives one of its own. The
// sixty-eight US names are exactly those of the stored files' display text.
// clang-format off
constexpr Key table[] = {
    // letters
    {0, 30, "A", nullptr, false, "a"}, {1, 31, "S", nullptr, false, "s"}, {2, 32, "D", nullptr, false, "d"},
    {3, 33, "F", nullptr, false, "f"}, {4, 35, "H", nullptr, false, "h"}, {5, 34, "G", nullptr, false, "g"},
    {6, 44, "Z", nullptr, false, "z"}, {7, 45, "X", nullptr, false, "x"}, {8, 46, "C", nullptr, false, "c"},
    {9, 47, "V", nullptr, false, "v"}, {11, 48, "B", nullptr, false, "b"}, {12, 16, "Q", nullptr, false, "q"},
    {13, 17, "W", nullptr, false, "w"}, {14, 18, "E", nullptr, false, "e"}, {15, 19, "R", nullptr, false, "r"},
    {16, 21, "Y", nullptr, false, "y"}, {17, 20, "T", nullptr, false, "t"}, {letterO, 24, "O", nullptr, false, "o"},
    {32, 22, "U", nullptr, false, "u"}, {34, 23, "I", nullptr, false, "i"}, {35, 25, "P", nullptr, false, "p"},
    {letterL, 38, "L", nullptr, false, "l"}, {letterJ, 36, "J", nullptr, false, "j"},
    {letterK, 37, "K", nullptr, false, "k"},
    {45, 49, "N", nullptr, false, "n"}, {46, 50, "M", nullptr, false, "m"},
    // digits (the numbers of 5 and 6 are not in order)
    {18, 2, "1", nullptr, false, "1"}, {19, 3, "2", nullptr, false, "2"}, {20, 4, "3", nullptr, false, "3"},
    {21, 5, "4", nullptr, false, "4"}, {23, 6, "5", nullptr, false, "5"}, {22, 7, "6", nullptr, false, "6"},
    {26, 8, "7", nullptr, false, "7"}, {28, 9, "8", nullptr, false, "8"}, {25, 10, "9", nullptr, false, "9"},
    {29, 11, "0", nullptr, false, "0"},
    // punctuation
    {24, 13, "=", nullptr, false, "equal"}, {27, 12, "-", nullptr, false, "minus"},
    {30, 27, "]", nullptr, false, "bracketright"}, {33, 26, "[", nullptr, false, "bracketleft"},
    {39, 40, "'", nullptr, false, "apostrophe"}, {semicolon, 39, ";", nullptr, false, "semicolon"},
    {42, 43, "\\", nullptr, false, "backslash"}, {43, 51, ",", nullptr, false, "comma"},
    {44, 53, "/", nullptr, false, "slash"}, {47, 52, ".", nullptr, false, "period"},
    {50, 41, "`", nullptr, false, "grave"},
    // the US "Delete" is the key a PC keyboard labels Backspace
    {enter, 28, "Return", "Enter", false, "Return"}, {48, 15, "Tab", nullptr, false, "Tab"},
    {49, 57, "Space", nullptr, false, "space"}, {51, 14, "Delete", "Backspace", false, "BackSpace"},
    {escape, 1, "Esc", nullptr, false, "Escape"},
    // F1 to F12
    {122, 59, "F1", nullptr, false, "F1"}, {120, 60, "F2", nullptr, false, "F2"},
    {99, 61, "F3", nullptr, false, "F3"}, {118, 62, "F4", nullptr, false, "F4"}, {96, 63, "F5", nullptr, false, "F5"},
    {97, 64, "F6", nullptr, false, "F6"}, {98, 65, "F7", nullptr, false, "F7"}, {100, 66, "F8", nullptr, false, "F8"},
    {101, 67, "F9", nullptr, false, "F9"}, {109, 68, "F10", nullptr, false, "F10"},
    {103, 87, "F11", nullptr, false, "F11"}, {111, 88, "F12", nullptr, false, "F12"},
    // arrows
    {123, 105, "Left", nullptr, false, "Left"}, {124, 106, "Right", nullptr, false, "Right"},
    {down, 108, "Down", nullptr, false, "Down"}, {up, 103, "Up", nullptr, false, "Up"},
    // modifier keys: Command is Ctrl, Option is Alt, Control is Super
    {54, 97, nullptr, "Right Ctrl", true, "Control_R"}, {55, 29, nullptr, "Ctrl", true, "Control_L"},
    {56, 42, nullptr, "Shift", true, "Shift_L"}, {57, 58, nullptr, "Caps Lock", true, "Caps_Lock"},
    {58, 56, nullptr, "Alt", true, "Alt_L"}, {59, 125, nullptr, "Super", true, "Super_L"},
    {60, 54, nullptr, "Right Shift", true, "Shift_R"}, {61, 100, nullptr, "Right Alt", true, "Alt_R"},
    {62, 126, nullptr, "Right Super", true, "Super_R"},
    // the key left of 1 on ISO keyboards, whose label differs by layout
    {10, 86, nullptr, nullptr, false, "less"},
    // keypad (Clear is Num Lock)
    {65, 83, nullptr, "Num .", false, "KP_Decimal"}, {67, 55, nullptr, "Num *", false, "KP_Multiply"},
    {69, 78, nullptr, "Num +", false, "KP_Add"}, {71, 69, nullptr, "Num Lock", false, "Num_Lock"},
    {75, 98, nullptr, "Num /", false, "KP_Divide"}, {76, 96, nullptr, "Num Enter", false, "KP_Enter"},
    {78, 74, nullptr, "Num -", false, "KP_Subtract"}, {81, 117, nullptr, "Num =", false, "KP_Equal"},
    {82, 82, nullptr, "Num 0", false, "KP_0"}, {83, 79, nullptr, "Num 1", false, "KP_1"},
    {84, 80, nullptr, "Num 2", false, "KP_2"}, {85, 81, nullptr, "Num 3", false, "KP_3"},
    {86, 75, nullptr, "Num 4", false, "KP_4"}, {87, 76, nullptr, "Num 5", false, "KP_5"},
    {88, 77, nullptr, "Num 6", false, "KP_6"}, {89, 71, nullptr, "Num 7", false, "KP_7"},
    {91, 72, nullptr, "Num 8", false, "KP_8"}, {92, 73, nullptr, "Num 9", false, "KP_9"},
    // Help is Insert, forward delete is Delete
    {114, 110, nullptr, "Insert", false, "Insert"}, {115, 102, nullptr, "Home", false, "Home"},
    {116, 104, nullptr, "Page Up", false, "Page_Up"}, {117, 111, nullptr, "Delete", false, "Delete"},
    {119, 107, nullptr, "End", false, "End"}, {121, 109, nullptr, "Page Down", false, "Page_Down"},
    {110, 127, nullptr, "Menu", false, "Menu"},
    // F13 to F20
    {105, 183, nullptr, "F13", false, "F13"}, {107, 184, nullptr, "F14", false, "F14"},
    {113, 185, nullptr, "F15", false, "F15"}, {106, 186, nullptr, "F16", false, "F16"},
    {64, 187, nullptr, "F17", false, "F17"}, {79, 188, nullptr, "F18", false, "F18"},
    {80, 189, nullptr, "F19", false, "F19"}, {90, 190, nullptr, "F20", false, "F20"},
    {72, 115, nullptr, "Volume Up", false, "XF86AudioRaiseVolume"},
    {73, 114, nullptr, "Volume Down", false, "XF86AudioLowerVolume"},
    {74, 113, nullptr, "Mute", false, "XF86AudioMute"},
};
// clang-format on

std::string nameOrNumber(const char* name, std::uint16_t number) {
    // A null name covers both a key without a row and a row without a name of that kind; for
    // example 63, the Function key, has no row and gives "Key63".
    return name ? name : "Key" + std::to_string(number);
}

}  // namespace

// The span covers the whole table in its written order, grouped by kind of key and not sorted by
// number.
std::span<const Key> all() {
    return table;
}

const Key* byNumber(std::uint16_t number) {
    // Linear scan over about a hundred rows; the first row whose stored number matches is the one
    // returned.
    const auto it = std::ranges::find(table, number, &Key::number);
    // The pointer points into the static table, so it stays valid for the whole process; null
    // means the number has no row.
    return it == std::end(table) ? nullptr : it;
}

const Key* byEvdevCode(std::uint16_t evdevCode) {
    // Same scan on the event code; for example code 39 finds the row whose stored number is 41,
    // the semicolon key.
    const auto it = std::ranges::find(table, evdevCode, &Key::evdevCode);
    return it == std::end(table) ? nullptr : it;
}

std::string usName(std::uint16_t number) {
    const Key* key = byNumber(number);
    // A row with no US name gives the fallback too, so usName(55), the Ctrl row, is "Key55" and
    // not "Ctrl".
    return nameOrNumber(key ? key->usName : nullptr, number);
}

std::string linuxName(std::uint16_t number) {
    const Key* key = byNumber(number);
    // The row's own Linux name wins over its US name: 51 gives "Backspace" rather than "Delete",
    // 41 has none of its own and gives ";", 55 gives "Ctrl" although its US name is null.
    return nameOrNumber(key ? (key->linuxName ? key->linuxName : key->usName) : nullptr, number);
}

namespace {

// The four modifiers in the order a person reads them, each with its name on
// this desktop and in the XDG shortcuts format.
struct Modifier {
    // One flag of HotkeyConfig, tested with a bitwise AND against the hotkey's modifier mask.
    std::uint64_t bit;
    // Each name ends in "+", so concatenating them with the key's name needs no separator logic.
    const char* linuxName;
    // The same modifier in the XDG notation, with the same trailing "+".
    const char* xdgName;
};
// The order of these rows alone sets the order in which both shortcutText and xdgTrigger write
// modifiers, whatever order the bits were set in.
constexpr Modifier modifiers[] = {
    {HotkeyConfig::command, "Ctrl+", "CTRL+"},
    {HotkeyConfig::option, "Alt+", "ALT+"},
    {HotkeyConfig::shift, "Shift+", "SHIFT+"},
    {HotkeyConfig::control, "Super+", "LOGO+"},
};

}  // namespace

// Builds the text by appending each set modifier's name in the array's order, then the key's Linux
// name.
std::string shortcutText(const HotkeyConfig& hotkey) {
    std::string text;
    // Bits outside the four listed flags are never tested, so they add nothing to the text.
    for (const Modifier& modifier : modifiers)
        if (hotkey.modifiers & modifier.bit)
            text += modifier.linuxName;
    // An unknown key still produces text here, through linuxName's "Key<number>" fallback; with
    // command and shift set and key 41 the result is "Ctrl+Shift+;".
    return text + linuxName(hotkey.keyCode);
}

// Builds the portal's trigger string from the same modifiers, but needs the key's row for its
// keysym.
std::string xdgTrigger(const HotkeyConfig& hotkey) {
    const Key* key = byNumber(hotkey.keyCode);
    // Without a row there is no keysym to name, so the whole trigger is empty rather than a
    // "Key<number>" text the portal could not read.
    if (!key)
        return {};
    std::string trigger;
    // Same walk as shortcutText, appending the XDG names, so command and shift give "CTRL+SHIFT+".
    for (const Modifier& modifier : modifiers)
        if (hotkey.modifiers & modifier.bit)
            trigger += modifier.xdgName;
    // For key 41 this appends "semicolon", giving "CTRL+SHIFT+semicolon".
    return trigger + key->keysym;
}

}  // namespace kaviplex::Keys
