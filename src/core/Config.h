#pragma once
// The user's settings in config.json: the watched folders and the global
// shortcut. Loading never fails (a missing or damaged file is replaced by the
// defaults); saving is atomic and throws.
#include <cstdint>
#include <string>
#include <vector>

namespace kaviplex {

// Key codes are positions on a US keyboard in the numbering the stored files
// use (41 is the semicolon key); modifiers are four flag bits.
struct HotkeyConfig {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t mask = 0x1E0000;

    std::uint16_t keyCode = 41;
    std::uint64_t modifiers = command | shift;

    HotkeyConfig() = default;
    // Modifiers of exactly 0 become Command+Shift; any other value stays.
    HotkeyConfig(std::uint16_t keyCode, std::uint64_t modifiers);

    std::string displayString() const;
    bool operator==(const HotkeyConfig&) const = default;  // all bits count

private:
    static std::string keyName(std::uint16_t keyCode);
};

struct AppConfig {
    std::vector<std::string> watchedDirectories{};
    HotkeyConfig hotkey{};

    static AppConfig defaults();  // ~/Desktop and Command+Shift+;
    static AppConfig load();
    void save() const;

    bool operator==(const AppConfig&) const = default;
};

}  // namespace kaviplex
