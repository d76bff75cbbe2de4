/*
 * Translates between stored key numbers and X11 key codes through the evdev codes in the Keys
 * table. It also maps the four modifier flags to and from X11 state masks and Qt modifiers bit by
 * bit, with Command on the Control mask and Control on Mod4.
 */
#include "KeyMap.h"

#include "Config.h"
#include "Keys.h"

#include <xcb/xproto.h>

namespace kaviplex::KeyMap {
namespace {

constexpr std::uint16_t x11Offset = 8;  // X11 key code = evdev code + 8

}  // namespace

std::optional<std::uint8_t> x11KeyCode(std::uint16_t keyNumber) {
    const Keys::Key* key = Keys::byNumber(keyNumber);
    if (!key)
        return std::nullopt;
    // For example, a key whose evdev code is 16 gets X11 key code 24.
    return static_cast<std::uint8_t>(key->evdevCode + x11Offset);
}

std::optional<std::uint16_t> keyNumber(std::uint32_t x11KeyCode) {
    // Codes below 8 have no evdev code. The upper bound keeps the difference within the uint16_t
    // the table takes, so 70000 is refused rather than wrapped.
    if (x11KeyCode < x11Offset || x11KeyCode - x11Offset > 0xFFFF)
        return std::nullopt;
    const Keys::Key* key = Keys::byEvdevCode(static_cast<std::uint16_t>(x11KeyCode - x11Offset));
    if (!key)
        return std::nullopt;
    return key->number;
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
    // Caps Lock gets its own flag so that matches() can ignore it; the bits for Mod2, Mod3 and
    // Mod5 are dropped.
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
