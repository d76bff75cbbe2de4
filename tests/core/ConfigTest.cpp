#include "Config.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace kaviplex {
namespace {

constexpr std::uint64_t commandShift = HotkeyConfig::command | HotkeyConfig::shift;

class ConfigTest : public test::HomeTest {
protected:
    std::string file() const { return dataDir() + "/config.json"; }
    AppConfig expectedDefaults() const {
        AppConfig config;
        config.watchedDirectories = {home_.path().string() + "/Desktop"};
        config.hotkey = HotkeyConfig(41, commandShift);
        return config;
    }
    void store(const std::string& bytes) const {
        std::filesystem::create_directories(dataDir());
        test::writeFile(file(), bytes);
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataDir()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(ConfigTest, MissingFileIsWrittenWithTheDefaults) {
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    auto written = nlohmann::json::parse(test::readFile(file()));
    EXPECT_EQ(written, nlohmann::json::parse(R"({"watchedDirectories": [")" + home_.path().string() +
                                             R"(/Desktop"], "hotkey": {"keyCode": 41, "modifiers": 1179648}})"));
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
}

TEST_F(ConfigTest, DamagedOrIncompleteFilesAreReplacedByTheDefaults) {
    const char* damaged[] = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"watchedDirectories": ["/x"]})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"modifiers": 0}})",
        R"({"hotkey": {"keyCode": 41, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 70000, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 65536, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": -1, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41.5, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": "41", "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": -1}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": 18446744073709551616}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": 1.5}})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": null}})",
        R"({"watchedDirectories": "/x", "hotkey": {"keyCode": 41, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x", 7], "hotkey": {"keyCode": 41, "modifiers": 0}})",
        R"({"watchedDirectories": ["/x"], "hotkey": [41, 0]})",
        R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": 0}} trailing)",
        "{\"watchedDirectories\": [\"/\xff\"], \"hotkey\": {\"keyCode\": 41, \"modifiers\": 0}}",
    };
    std::string defaultsText;
    for (const char* bytes : damaged) {
        store(bytes);
        EXPECT_EQ(AppConfig::load(), expectedDefaults()) << bytes;
        if (defaultsText.empty())
            defaultsText = test::readFile(file());
        EXPECT_EQ(test::readFile(file()), defaultsText) << bytes;
    }
}

TEST_F(ConfigTest, DecodesExactlyWhatIsStored) {
    auto config = [](std::vector<std::string> folders, std::uint16_t key, std::uint64_t modifiers) {
        AppConfig c;
        c.watchedDirectories = std::move(folders);
        c.hotkey.keyCode = key;
        c.hotkey.modifiers = modifiers;
        return c;
    };
    const std::pair<const char*, AppConfig> cases[] = {
        {R"({"hotkey": {"modifiers": 1048576, "keyCode": 0}, "watchedDirectories": ["/b", "/a"]})",
         config({"/b", "/a"}, 0, 0x100000)},
        {R"({"watchedDirectories": [], "hotkey": {"keyCode": 41, "modifiers": 0}})", config({}, 41, 0)},
        {R"({"watchedDirectories": ["\/x\u00e9"], "hotkey": {"keyCode": 65535, "modifiers": 18446744073709551615}})",
         config({"/x\xC3\xA9"}, 65535, 0xFFFFFFFFFFFFFFFF)},
        {R"({"extra": [1, 2], "watchedDirectories": ["/x"], "hotkey": {"keyCode": 1, "modifiers": 131072, "more": true}})",
         config({"/x"}, 1, 0x20000)},
    };
    for (const auto& [bytes, expected] : cases) {
        store(bytes);
        EXPECT_EQ(AppConfig::load(), expected) << bytes;
        EXPECT_EQ(test::readFile(file()), bytes) << "a good file is left as it is";
    }

    // The next save drops the extra members.
    AppConfig::load().save();
    auto written = nlohmann::json::parse(test::readFile(file()));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_FALSE(written["hotkey"].contains("more"));
}

TEST_F(ConfigTest, SaveThenLoadGivesTheSameConfiguration) {
    AppConfig config;
    config.watchedDirectories = {"/home/ann/Desktop", "/home/ann/Bilder \"neu\"", "/tmp/a\\b", "/home/ann/Skärmbilder"};
    config.hotkey = HotkeyConfig(49, HotkeyConfig::control | HotkeyConfig::option | 0x100);
    config.save();
    EXPECT_EQ(AppConfig::load(), config);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});  // no temporary file left

    auto written = nlohmann::json::parse(test::readFile(file()));
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written["hotkey"].size(), 2u);
    EXPECT_EQ(written["hotkey"]["modifiers"], 0xC0100u);
}

TEST_F(ConfigTest, FailedSaveThrowsAndKeepsTheOldFile) {
    AppConfig good = expectedDefaults();
    good.save();
    std::string before = test::readFile(file());

    AppConfig notText = good;
    notText.watchedDirectories.push_back("/bad\xff");
    EXPECT_ANY_THROW(notText.save());
    EXPECT_EQ(test::readFile(file()), before);

    // A folder in the file's place cannot be replaced by a file.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() + "/inside");
    EXPECT_THROW(good.save(), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(file() + "/inside"));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(AppConfig::load(), expectedDefaults());  // unreadable: the defaults, no throw

    // The data folder would have to be made inside a plain file.
    test::writeFile(home_ / "blocker", "");
    test::ScopedEnv data("XDG_DATA_HOME", home_ / "blocker");
    EXPECT_THROW(good.save(), std::filesystem::filesystem_error);
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
}

TEST(HotkeyConfig, ZeroModifiersBecomeCommandShift) {
    EXPECT_EQ(HotkeyConfig(41, 0).modifiers, commandShift);
    EXPECT_EQ(HotkeyConfig(41, 0x10000).modifiers, 0x10000u);
    EXPECT_EQ(HotkeyConfig(), HotkeyConfig(41, commandShift));
    EXPECT_NE(HotkeyConfig(41, 0x120000), HotkeyConfig(41, 0x130000));
    EXPECT_NE(HotkeyConfig(40, commandShift), HotkeyConfig(41, commandShift));
}

TEST(HotkeyConfig, DisplayStringNamesModifiersInFixedOrderThenTheKey) {
    constexpr auto shift = HotkeyConfig::shift, control = HotkeyConfig::control, option = HotkeyConfig::option,
                   command = HotkeyConfig::command;
    const std::tuple<std::uint16_t, std::uint64_t, const char*> cases[] = {
        {41, command | shift, "Shift+Cmd+;"},
        {41, command | shift | 0x10000 | 0x1, "Shift+Cmd+;"},  // other bits are not shown
        {49, control | option, "Ctrl+Opt+Space"},
        {0, command | option | control | shift, "Ctrl+Opt+Shift+Cmd+A"},
        {41, 0x10000, ";"},
        {10, 0x1, "Key10"},
        {65, 0x1, "Key65"},
        {65535, 0x1, "Key65535"},
        {36, 0x1, "Return"},
        {51, 0x1, "Delete"},
        {53, 0x1, "Esc"},
        {42, 0x1, "\\"},
        {50, 0x1, "`"},
        {22, 0x1, "6"},
        {23, 0x1, "5"},
        {103, 0x1, "F11"},
        {122, 0x1, "F1"},
        {126, control, "Ctrl+Up"},
    };
    for (const auto& [key, modifiers, expected] : cases)
        EXPECT_EQ(HotkeyConfig(key, modifiers).displayString(), expected) << key;

    // A stored 0 is shown as the key alone.
    HotkeyConfig bare;
    bare.modifiers = 0;
    EXPECT_EQ(bare.displayString(), ";");
}

TEST(HotkeyConfig, KnowsSixtyEightKeys) {
    std::vector<int> unnamed;
    for (int code = 0; code < 128; ++code)
        if (HotkeyConfig(static_cast<std::uint16_t>(code), 0x1).displayString() == "Key" + std::to_string(code))
            unnamed.push_back(code);
    std::vector<int> expected = {10, 52};
    for (int code = 54; code <= 95; ++code)
        expected.push_back(code);
    for (int code : {102, 104, 105, 106, 107, 108, 110, 112, 113, 114, 115, 116, 117, 119, 121, 127})
        expected.push_back(code);
    EXPECT_EQ(unnamed, expected);
    EXPECT_EQ(128 - unnamed.size(), 68u);
}

}  // namespace
}  // namespace kaviplex
