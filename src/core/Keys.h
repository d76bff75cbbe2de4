#pragma once
// The one table of the keys a shortcut can name. A stored shortcut names a
// physical key by its position on a US keyboard in the numbering of the
// configuration file (41 is the semicolon key); each row gives that number,
// the Linux input event code of the same physical key (X11 adds 8 to it),
// the US name the stored files' display text uses, and the name a person
// reads on a Linux keyboard ("Backspace" where the US name is "Delete"), and
// the XKB keysym the key gives on a US layout ("semicolon"), by which the
// desktop portal names a key.
//
// The modifier flags read as the keys Qt gives them on Linux: Command is Ctrl,
// Option is Alt, Control is Super; a person reads them in the order Ctrl, Alt,
// Shift, Super ("Ctrl+Shift+;").
#include "Config.h"

#include <cstdint>
#include <span>
#include <string>

namespace kaviplex::Keys {

struct Key {
    std::uint16_t number;  // the stored number
    std::uint16_t evdevCode;  // <linux/input-event-codes.h>
    const char* usName;  // HotkeyConfig::displayString()'s name; null: "Key<number>"
    const char* linuxName;  // the name on this desktop; null: "Key<number>"
    bool isModifier;  // Ctrl, Shift, Caps Lock, Alt or Super of either side
    const char* keysym;  // xkbcommon's name, without XKB_KEY_
};

// The stored numbers of the keys the program itself names: the default
// shortcut's key and the search panel's keys.
inline constexpr std::uint16_t semicolon = 41;
inline constexpr std::uint16_t letterJ = 38;
inline constexpr std::uint16_t letterK = 40;
inline constexpr std::uint16_t letterL = 37;
inline constexpr std::uint16_t letterO = 31;
inline constexpr std::uint16_t enter = 36;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t down = 125;
inline constexpr std::uint16_t up = 126;

// Every key with a number and a physical key of its own; the Function key
// (63) has none on a Linux keyboard.
std::span<const Key> all();
const Key* byNumber(std::uint16_t number);
const Key* byEvdevCode(std::uint16_t evdevCode);

// The key's name in the stored files' display text, "Key<number>" without one.
std::string usName(std::uint16_t number);
// The key's name on this desktop, "Key<number>" without one.
std::string linuxName(std::uint16_t number);

// The shortcut as a person reads it on this desktop: its modifiers in the
// order Ctrl, Alt, Shift, Super, then the key ("Ctrl+Shift+;"). Bits other
// than the four modifiers are not shown.
std::string shortcutText(const HotkeyConfig& hotkey);

// The shortcut in the notation of the XDG shortcuts format the desktop portal
// takes: the modifiers CTRL, ALT, SHIFT and LOGO in that order, then the
// key's keysym, joined by "+" ("CTRL+SHIFT+semicolon"). Empty for a key
// without a row.
std::string xdgTrigger(const HotkeyConfig& hotkey);

}  // namespace kaviplex::Keys
