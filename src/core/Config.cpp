#include "Config.h"

#include "Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace kaviplex {

namespace {

// The names of the keys of a US keyboard, by key code.
constexpr std::array<std::pair<std::uint16_t, const char*>, 68> keyNames = {{
    {0, "A"},      {1, "S"},      {2, "D"},      {3, "F"},      {4, "H"},       {5, "G"},     {6, "Z"},
    {7, "X"},      {8, "C"},      {9, "V"},      {11, "B"},     {12, "Q"},      {13, "W"},    {14, "E"},
    {15, "R"},     {16, "Y"},     {17, "T"},     {18, "1"},     {19, "2"},      {20, "3"},    {21, "4"},
    {22, "6"},     {23, "5"},     {24, "="},     {25, "9"},     {26, "7"},      {27, "-"},    {28, "8"},
    {29, "0"},     {30, "]"},     {31, "O"},     {32, "U"},     {33, "["},      {34, "I"},    {35, "P"},
    {36, "Return"}, {37, "L"},    {38, "J"},     {39, "'"},     {40, "K"},      {41, ";"},    {42, "\\"},
    {43, ","},     {44, "/"},     {45, "N"},     {46, "M"},     {47, "."},      {48, "Tab"},  {49, "Space"},
    {50, "`"},     {51, "Delete"}, {53, "Esc"},  {96, "F5"},    {97, "F6"},     {98, "F7"},   {99, "F3"},
    {100, "F8"},   {101, "F9"},   {103, "F11"},  {109, "F10"},  {111, "F12"},   {118, "F4"},  {120, "F2"},
    {122, "F1"},   {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
}};

using Json = nlohmann::json;

std::string configPath() {
    std::string folder = Paths::kaviplexDirectory();
    std::error_code ignored;  // a folder that cannot be made fails the read or write that follows
    std::filesystem::create_directories(folder, ignored);
    return folder + "/config.json";
}

// A JSON integer in [0, max]; none for a float, a negative or a larger value.
std::optional<std::uint64_t> unsignedInteger(const Json& object, const char* key, std::uint64_t max) {
    auto member = object.find(key);
    if (member == object.end())
        return std::nullopt;
    if (member->is_number_unsigned()) {
        auto value = member->get<std::uint64_t>();
        if (value <= max)
            return value;
    } else if (member->is_number_integer() && member->get<std::int64_t>() == 0) {  // "-0"
        return 0;
    }
    return std::nullopt;
}

// All four keys are required; other members are ignored; no default fills a gap.
std::optional<AppConfig> decode(const std::string& bytes) {
    Json document = Json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    auto folders = document.find("watchedDirectories");
    auto hotkey = document.find("hotkey");
    if (folders == document.end() || !folders->is_array() || hotkey == document.end() || !hotkey->is_object())
        return std::nullopt;

    AppConfig config;
    for (const Json& folder : *folders) {
        if (!folder.is_string())
            return std::nullopt;
        config.watchedDirectories.push_back(folder.get<std::string>());
    }
    auto keyCode = unsignedInteger(*hotkey, "keyCode", std::numeric_limits<std::uint16_t>::max());
    auto modifiers = unsignedInteger(*hotkey, "modifiers", std::numeric_limits<std::uint64_t>::max());
    if (!keyCode || !modifiers)
        return std::nullopt;
    // Assigned directly: a stored 0 stays 0, unlike through the constructor.
    config.hotkey.keyCode = static_cast<std::uint16_t>(*keyCode);
    config.hotkey.modifiers = *modifiers;
    return config;
}

// None when the file cannot be opened or read (a folder in its place included).
std::optional<std::string> readWholeFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0 ? std::optional(std::move(bytes)) : std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

HotkeyConfig::HotkeyConfig(std::uint16_t code, std::uint64_t flags)
    : keyCode(code), modifiers(flags == 0 ? command | shift : flags) {}

std::string HotkeyConfig::keyName(std::uint16_t code) {
    auto entry = std::find_if(keyNames.begin(), keyNames.end(), [&](const auto& row) { return row.first == code; });
    return entry != keyNames.end() ? entry->second : "Key" + std::to_string(code);
}

std::string HotkeyConfig::displayString() const {
    std::string text;
    for (auto [bit, name] : {std::pair{control, "Ctrl+"}, {option, "Opt+"}, {shift, "Shift+"}, {command, "Cmd+"}})
        if (modifiers & bit)
            text += name;
    return text + keyName(keyCode);
}

AppConfig AppConfig::defaults() {
    return AppConfig{{Paths::homeDirectory() + "/Desktop"}, HotkeyConfig()};
}

AppConfig AppConfig::load() {
    if (auto bytes = readWholeFile(configPath()))
        if (auto config = decode(*bytes))
            return *config;
    // Missing, unreadable or damaged: nothing of it survives.
    AppConfig config = defaults();
    try {
        config.save();
    } catch (const std::exception&) {
        // The defaults hold for this run all the same; the next load tries again.
    }
    return config;
}

void AppConfig::save() const {
    nlohmann::ordered_json document;
    document["watchedDirectories"] = watchedDirectories;
    document["hotkey"] = {{"keyCode", hotkey.keyCode}, {"modifiers", hotkey.modifiers}};
    std::string bytes = document.dump();  // throws on text that is not UTF-8
    Paths::writeFileAtomically(configPath(), bytes);
}

}  // namespace kaviplex
