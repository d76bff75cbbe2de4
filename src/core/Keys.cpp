#include "Keys.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kaviplex::Keys {
namespace {

// A row's Linux name is its US name unless it gives one of its own. The
// sixty-eight US names are exactly those of the stored files' display text.
constexpr Key table[] = {
    // letters
    {0, 30, "A", nullptr, false}, {1, 31, "S", nullptr, false}, {2, 32, "D", nullptr, false},
    {3, 33, "F", nullptr, false}, {4, 35, "H", nullptr, false}, {5, 34, "G", nullptr, false},
    {6, 44, "Z", nullptr, false}, {7, 45, "X", nullptr, false}, {8, 46, "C", nullptr, false},
    {9, 47, "V", nullptr, false}, {11, 48, "B", nullptr, false}, {12, 16, "Q", nullptr, false},
    {13, 17, "W", nullptr, false}, {14, 18, "E", nullptr, false}, {15, 19, "R", nullptr, false},
    {16, 21, "Y", nullptr, false}, {17, 20, "T", nullptr, false}, {31, 24, "O", nullptr, false},
    {32, 22, "U", nullptr, false}, {34, 23, "I", nullptr, false}, {35, 25, "P", nullptr, false},
    {37, 38, "L", nullptr, false}, {38, 36, "J", nullptr, false}, {40, 37, "K", nullptr, false},
    {45, 49, "N", nullptr, false}, {46, 50, "M", nullptr, false},
    // digits (the numbers of 5 and 6 are not in order)
    {18, 2, "1", nullptr, false}, {19, 3, "2", nullptr, false}, {20, 4, "3", nullptr, false},
    {21, 5, "4", nullptr, false}, {23, 6, "5", nullptr, false}, {22, 7, "6", nullptr, false},
    {26, 8, "7", nullptr, false}, {28, 9, "8", nullptr, false}, {25, 10, "9", nullptr, false},
    {29, 11, "0", nullptr, false},
    // punctuation
    {24, 13, "=", nullptr, false}, {27, 12, "-", nullptr, false}, {30, 27, "]", nullptr, false},
    {33, 26, "[", nullptr, false}, {39, 40, "'", nullptr, false}, {41, 39, ";", nullptr, false},
    {42, 43, "\\", nullptr, false}, {43, 51, ",", nullptr, false}, {44, 53, "/", nullptr, false},
    {47, 52, ".", nullptr, false}, {50, 41, "`", nullptr, false},
    // the US "Delete" is the key a PC keyboard labels Backspace
    {36, 28, "Return", "Enter", false}, {48, 15, "Tab", nullptr, false}, {49, 57, "Space", nullptr, false},
    {51, 14, "Delete", "Backspace", false}, {escape, 1, "Esc", nullptr, false},
    // F1 to F12
    {122, 59, "F1", nullptr, false}, {120, 60, "F2", nullptr, false}, {99, 61, "F3", nullptr, false},
    {118, 62, "F4", nullptr, false}, {96, 63, "F5", nullptr, false}, {97, 64, "F6", nullptr, false},
    {98, 65, "F7", nullptr, false}, {100, 66, "F8", nullptr, false}, {101, 67, "F9", nullptr, false},
    {109, 68, "F10", nullptr, false}, {103, 87, "F11", nullptr, false}, {111, 88, "F12", nullptr, false},
    // arrows
    {123, 105, "Left", nullptr, false}, {124, 106, "Right", nullptr, false},
    {125, 108, "Down", nullptr, false}, {126, 103, "Up", nullptr, false},
    // modifier keys: Command is Ctrl, Option is Alt, Control is Super
    {54, 97, nullptr, "Right Ctrl", true}, {55, 29, nullptr, "Ctrl", true}, {56, 42, nullptr, "Shift", true},
    {57, 58, nullptr, "Caps Lock", true}, {58, 56, nullptr, "Alt", true}, {59, 125, nullptr, "Super", true},
    {60, 54, nullptr, "Right Shift", true}, {61, 100, nullptr, "Right Alt", true},
    {62, 126, nullptr, "Right Super", true},
    // the key left of 1 on ISO keyboards, whose label differs by layout
    {10, 86, nullptr, nullptr, false},
    // keypad (Clear is Num Lock)
    {65, 83, nullptr, "Num .", false}, {67, 55, nullptr, "Num *", false}, {69, 78, nullptr, "Num +", false},
    {71, 69, nullptr, "Num Lock", false}, {75, 98, nullptr, "Num /", false}, {76, 96, nullptr, "Num Enter", false},
    {78, 74, nullptr, "Num -", false}, {81, 117, nullptr, "Num =", false}, {82, 82, nullptr, "Num 0", false},
    {83, 79, nullptr, "Num 1", false}, {84, 80, nullptr, "Num 2", false}, {85, 81, nullptr, "Num 3", false},
    {86, 75, nullptr, "Num 4", false}, {87, 76, nullptr, "Num 5", false}, {88, 77, nullptr, "Num 6", false},
    {89, 71, nullptr, "Num 7", false}, {91, 72, nullptr, "Num 8", false}, {92, 73, nullptr, "Num 9", false},
    // Help is Insert, forward delete is Delete
    {114, 110, nullptr, "Insert", false}, {115, 102, nullptr, "Home", false}, {116, 104, nullptr, "Page Up", false},
    {117, 111, nullptr, "Delete", false}, {119, 107, nullptr, "End", false}, {121, 109, nullptr, "Page Down", false},
    {110, 127, nullptr, "Menu", false},
    // F13 to F20
    {105, 183, nullptr, "F13", false}, {107, 184, nullptr, "F14", false}, {113, 185, nullptr, "F15", false},
    {106, 186, nullptr, "F16", false}, {64, 187, nullptr, "F17", false}, {79, 188, nullptr, "F18", false},
    {80, 189, nullptr, "F19", false}, {90, 190, nullptr, "F20", false},
    {72, 115, nullptr, "Volume Up", false}, {73, 114, nullptr, "Volume Down", false},
    {74, 113, nullptr, "Mute", false},
};

std::string nameOrNumber(const char* name, std::uint16_t number) {
    return name ? name : "Key" + std::to_string(number);
}

}  // namespace

std::span<const Key> all() { return table; }

const Key* byNumber(std::uint16_t number) {
    const auto it = std::ranges::find(table, number, &Key::number);
    return it == std::end(table) ? nullptr : it;
}

const Key* byEvdevCode(std::uint16_t evdevCode) {
    const auto it = std::ranges::find(table, evdevCode, &Key::evdevCode);
    return it == std::end(table) ? nullptr : it;
}

std::string usName(std::uint16_t number) {
    const Key* key = byNumber(number);
    return nameOrNumber(key ? key->usName : nullptr, number);
}

std::string linuxName(std::uint16_t number) {
    const Key* key = byNumber(number);
    return nameOrNumber(key ? (key->linuxName ? key->linuxName : key->usName) : nullptr, number);
}

std::string shortcutText(const HotkeyConfig& hotkey) {
    std::string text;
    for (auto [bit, name] : {std::pair{HotkeyConfig::command, "Ctrl+"}, {HotkeyConfig::option, "Alt+"},
                             {HotkeyConfig::shift, "Shift+"}, {HotkeyConfig::control, "Super+"}})
        if (hotkey.modifiers & bit)
            text += name;
    return text + linuxName(hotkey.keyCode);
}

}  // namespace kaviplex::Keys
