#include "KeyMap.h"

#include "Config.h"

#include <xcb/xproto.h>

#include <algorithm>

namespace kaviplex::KeyMap {
namespace {

constexpr std::uint16_t x11Offset = 8;  // X11 key code = evdev code + 8

// The key numbers are the US-layout key positions of the configuration file;
// the evdev codes are those of <linux/input-event-codes.h> for the key in the
// same place.
constexpr Key table[] = {
    // letters
    {0, 30}, {1, 31}, {2, 32}, {3, 33}, {4, 35}, {5, 34}, {6, 44}, {7, 45},
    {8, 46}, {9, 47}, {11, 48}, {12, 16}, {13, 17}, {14, 18}, {15, 19},
    {16, 21}, {17, 20}, {31, 24}, {32, 22}, {34, 23}, {35, 25}, {37, 38},
    {38, 36}, {40, 37}, {45, 49}, {46, 50},
    // digits
    {18, 2}, {19, 3}, {20, 4}, {21, 5}, {23, 6}, {22, 7}, {26, 8}, {28, 9},
    {25, 10}, {29, 11},
    // punctuation: = - ] [ ' ; \ , / . `
    {24, 13}, {27, 12}, {30, 27}, {33, 26}, {39, 40}, {41, 39}, {42, 43},
    {43, 51}, {44, 53}, {47, 52}, {50, 41},
    // Return, Tab, Space, Delete (backspace), Esc
    {36, 28}, {48, 15}, {49, 57}, {51, 14}, {53, 1},
    // F1 to F12
    {122, 59}, {120, 60}, {99, 61}, {118, 62}, {96, 63}, {97, 64}, {98, 65},
    {100, 66}, {101, 67}, {109, 68}, {103, 87}, {111, 88},
    // arrows: Left, Right, Down, Up
    {123, 105}, {124, 106}, {125, 108}, {126, 103},
    // modifier keys: right and left Command (Ctrl), Shift, Caps Lock, Option
    // (Alt), Control (Super), right Shift, right Option, right Control
    {54, 97}, {55, 29}, {56, 42}, {57, 58}, {58, 56}, {59, 125}, {60, 54},
    {61, 100}, {62, 126},
    // the key left of 1 on ISO keyboards
    {10, 86},
    // keypad: . * + Clear (Num Lock) / Enter - = 0 to 9
    {65, 83}, {67, 55}, {69, 78}, {71, 69}, {75, 98}, {76, 96}, {78, 74},
    {81, 117}, {82, 82}, {83, 79}, {84, 80}, {85, 81}, {86, 75}, {87, 76},
    {88, 77}, {89, 71}, {91, 72}, {92, 73},
    // Help (Insert), Home, Page Up, forward delete, End, Page Down, menu
    {114, 110}, {115, 102}, {116, 104}, {117, 111}, {119, 107}, {121, 109},
    {110, 127},
    // F13 to F20
    {105, 183}, {107, 184}, {113, 185}, {106, 186}, {64, 187}, {79, 188},
    {80, 189}, {90, 190},
    // volume up, volume down, mute
    {72, 115}, {73, 114}, {74, 113},
};

}  // namespace

std::span<const Key> keys() { return table; }

std::optional<std::uint8_t> x11KeyCode(std::uint16_t keyNumber) {
    const auto it = std::ranges::find(table, keyNumber, &Key::keyNumber);
    if (it == std::end(table))
        return std::nullopt;
    return static_cast<std::uint8_t>(it->evdevCode + x11Offset);
}

std::optional<std::uint16_t> keyNumber(std::uint32_t x11KeyCode) {
    if (x11KeyCode < x11Offset)
        return std::nullopt;
    const auto it = std::ranges::find(table, x11KeyCode - x11Offset, &Key::evdevCode);
    if (it == std::end(table))
        return std::nullopt;
    return it->keyNumber;
}

std::uint16_t x11Modifiers(std::uint64_t flags) {
    std::uint16_t mask = 0;
    if (flags & HotkeyConfig::command)
        mask |= XCB_MOD_MASK_CONTROL;
    if (flags & HotkeyConfig::control)
        mask |= XCB_MOD_MASK_4;
    if (flags & HotkeyConfig::option)
        mask |= XCB_MOD_MASK_1;
    if (flags & HotkeyConfig::shift)
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

std::uint64_t flagsFromX11(std::uint16_t state) {
    std::uint64_t flags = 0;
    if (state & XCB_MOD_MASK_CONTROL)
        flags |= HotkeyConfig::command;
    if (state & XCB_MOD_MASK_4)
        flags |= HotkeyConfig::control;
    if (state & XCB_MOD_MASK_1)
        flags |= HotkeyConfig::option;
    if (state & XCB_MOD_MASK_SHIFT)
        flags |= HotkeyConfig::shift;
    if (state & XCB_MOD_MASK_LOCK)
        flags |= capsLockFlag;
    return flags;
}

std::uint64_t flagsFromQt(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ControlModifier)
        flags |= HotkeyConfig::command;
    if (modifiers & Qt::MetaModifier)
        flags |= HotkeyConfig::control;
    if (modifiers & Qt::AltModifier)
        flags |= HotkeyConfig::option;
    if (modifiers & Qt::ShiftModifier)
        flags |= HotkeyConfig::shift;
    return flags;
}

}  // namespace kaviplex::KeyMap
