#pragma once
// The correspondence between the stored key numbers and the keys of a Linux
// keyboard. A stored shortcut names a physical key by its position on a US
// keyboard in the numbering the configuration file uses (41 is the semicolon
// key, 40 is K) and its modifiers by four flag bits. On X11 the same physical
// key has the key code evdev code + 8 whatever the layout, so a shortcut
// recorded here is grabbed again exactly, and a configuration file moves
// between machines unchanged. The keys themselves are the core's one table
// (Keys.h).
//
// The modifier flags map the way Qt maps them between the two platforms:
// Command is the Ctrl key, Control is the Super key, Option is Alt and Shift
// is Shift.
#include <QtCore/qnamespace.h>

#include <cstdint>
#include <optional>

namespace kaviplex::KeyMap {

inline constexpr std::uint64_t capsLockFlag = 0x10000;

// The X11 key code of a stored key number; none for a number without a key.
std::optional<std::uint8_t> x11KeyCode(std::uint16_t keyNumber);
// The stored key number of an X11 key code (a native scan code under X11
// and Wayland alike); none for a key without a number.
std::optional<std::uint16_t> keyNumber(std::uint32_t x11KeyCode);

// The four modifier flags of a shortcut as an X11 modifier mask (Control,
// Mod4, Mod1, Shift); other bits are dropped.
std::uint16_t x11Modifiers(std::uint64_t flags);
// The flags of an X11 key event's state: the four modifiers, and Caps Lock
// as its own flag, which a match ignores.
std::uint64_t flagsFromX11(std::uint16_t state);
// The four modifier flags of Qt's keyboard modifiers.
std::uint64_t flagsFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace kaviplex::KeyMap
