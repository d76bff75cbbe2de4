/*
 * Tests AppConfig's reading and writing of config.json in the Kaviplex folder under XDG_DATA_HOME.
 * It covers the defaults written when there is no file, damaged files copied aside under a
 * UTC-stamped name before the defaults replace them, unreadable files or folders left alone until
 * a save, strict decoding of whole numbers, a byte-for-byte encoding for folder names that are not
 * UTF-8, and saveChange merging one change into what another program wrote. The fixture can switch
 * to a fresh data folder, because AppConfig keeps per-run state such as the first load problem and
 * whether old temporary files were already removed. HotkeyConfig's default and display names are
 * tested last.
 */
#include "Config.h"
#include "TestSupport.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

namespace kaviplex {
namespace {

namespace fs = std::filesystem;
using test::logsToStandardError;

// The default modifiers; the written defaults store them as the number 1179648.
constexpr std::uint64_t commandShift = HotkeyConfig::command | HotkeyConfig::shift;
// Owner read and write only (0600): the mode expected on saved files and on copies kept aside.
constexpr fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;

fs::perms modeOf(const std::string& path) {
    // Masking with perms::all keeps only the permission bits and drops the file type.
    return fs::status(path).permissions() & fs::perms::all;
}

// The name a copy kept aside at `time` starts with.
std::string damagedName(std::time_t time) {
    // The stamp is the UTC time as eight digits, a T, six digits and a Z, the form the kept-aside
    // name regex matches.
    std::tm utc{};
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", gmtime_r(&time, &utc));
    return std::string("config.json.damaged-") + stamp;
}

class ConfigTest : public test::HomeTest {
protected:
    std::string folder_ = dataDir();
    // Held in an optional so that it can be reset, ending the earlier override before the next one
    // begins.
    std::optional<test::ScopedEnv> otherData_;

    std::string file() const { return folder_ + "/config.json"; }
    AppConfig expectedDefaults() const {
        AppConfig config;
        // Without a user-dirs file, the defaults are Desktop and Pictures/Screenshots under the
        // test home.
        config.watchedDirectories = {home_.path().string() + "/Desktop",
                                     home_.path().string() + "/Pictures/Screenshots"};
        config.hotkey = HotkeyConfig(41, commandShift);
        return config;
    }
    // Points the data folder somewhere new, where this run has read no file yet.
    void useDataFolder(const std::string& name) {
        otherData_.reset();
        otherData_.emplace("XDG_DATA_HOME", home_ / name);
        // The config file lives in a Kaviplex folder under the data home.
        folder_ = home_ / (name + "/Kaviplex");
    }
    void store(const std::string& bytes) const {
        fs::create_directories(folder_);
        test::writeFile(file(), bytes);
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        // Sorting makes the comparisons independent of directory order, and puts kept-aside names
        // in stamp order, which is also time order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The copies kept aside, oldest name first.
    std::vector<std::string> copies() const {
        std::vector<std::string> paths;
        for (const std::string& name : folderEntries())
            if (name.starts_with("config.json.damaged-"))
                paths.push_back(folder_ + "/" + name);
        return paths;
    }
    // The defaults are loaded into a throwaway data folder to capture the exact bytes they are
    // written as, so damaged files can be compared with the replacement byte for byte.
    std::string defaultsText() const {
        test::TempDir other;
        test::ScopedEnv data("XDG_DATA_HOME", other.path().string());
        AppConfig::load();
        return test::readFile(other / "Kaviplex/config.json");
    }
};

TEST_F(ConfigTest, MissingFileIsWrittenWithTheDefaults) {
    // The first load finds no file, returns the defaults and writes them.
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    auto written = nlohmann::json::parse(test::readFile(file()));
    const std::string home = home_.path().string();
    EXPECT_EQ(written,
              nlohmann::json::parse(R"({"watchedDirectories": [")" + home + R"(/Desktop", ")" + home +
                                    R"(/Pictures/Screenshots"], "hotkey": {"keyCode": 41, "modifiers": 1179648}})"));
    // The second load reads back what the first one wrote and gives the same result, with no
    // problem recorded.
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    EXPECT_EQ(AppConfig::loadProblem(), std::nullopt);
    // No temporary file or copy is left next to the written file.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});
}

// The defaults are the folders this desktop keeps screenshots in when the
// first file is written; a stored list stays as it is.
TEST_F(ConfigTest, DefaultsFollowTheDesktopsFoldersButAStoredListStays) {
    const std::string home = home_.path().string();
    fs::create_directories(home + "/.config");
    // The user-dirs file names the desktop $HOME/Schreibtisch, which matters only when the first
    // file is written.
    test::writeFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const std::string stored = R"({"watchedDirectories":["/home/ann/Desktop"],"hotkey":{"keyCode":41,"modifiers":0}})";
    store(stored);
    EXPECT_EQ(AppConfig::load().watchedDirectories, std::vector<std::string>{"/home/ann/Desktop"});
    // A good stored file is read but not rewritten: its bytes are unchanged.
    EXPECT_EQ(test::readFile(file()), stored);

    useDataFolder("first-run");
    const std::vector<std::string> desktops{home + "/Schreibtisch", home + "/Pictures/Screenshots"};
    // In a fresh folder, Schreibtisch replaces Desktop among the defaults written, while
    // Pictures/Screenshots stays.
    EXPECT_EQ(AppConfig::load().watchedDirectories, desktops);
    EXPECT_EQ(AppConfig::load().watchedDirectories, desktops) << "as written";
}

TEST_F(ConfigTest, DamagedFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
    // Each case must be rejected: bad syntax, trailing text, bad UTF-8, a top level that is not an
    // object, an absent member, numbers outside uint16 or uint64, and wrong member types.
    const std::pair<const char*, std::string> damaged[] = {
        {"empty", ""},
        {"truncated", R"({"watchedDirectories": ["/home/ann/Shots"], "hotkey": {"keyCo)"},
        {"not JSON", "not json"},
        {"trailing text", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": 0}} trailing)"},
        {"not UTF-8", "{\"watchedDirectories\": [\"/\xff\"], \"hotkey\": {\"keyCode\": 41, \"modifiers\": 0}}"},
        {"an array", "[]"},
        {"a string", R"("config")"},
        {"no members", "{}"},
        {"no hotkey", R"({"watchedDirectories": ["/x"]})"},
        {"no folders", R"({"hotkey": {"keyCode": 41, "modifiers": 0}})"},
        {"no modifiers", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41}})"},
        {"no key code", R"({"watchedDirectories": ["/x"], "hotkey": {"modifiers": 0}})"},
        {"key code above 16 bits", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 70000, "modifiers": 0}})"},
        {"key code 65536", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 65536, "modifiers": 0}})"},
        {"negative key code", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": -1, "modifiers": 0}})"},
        {"key code as text", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": "41", "modifiers": 0}})"},
        {"negative modifiers", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": -1}})"},
        {"modifiers above 64 bits",
         R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": 18446744073709551616}})"},
        {"null modifiers", R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": 41, "modifiers": null}})"},
        {"folders as text", R"({"watchedDirectories": "/x", "hotkey": {"keyCode": 41, "modifiers": 0}})"},
        {"a number among the folders",
         R"({"watchedDirectories": ["/x", 7], "hotkey": {"keyCode": 41, "modifiers": 0}})"},
        {"hotkey as an array", R"({"watchedDirectories": ["/x"], "hotkey": [41, 0]})"},
    };
    // The defaults text is captured once, before the loop switches data folders.
    const std::string defaults = defaultsText();
    int n = 0;
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        // Each case gets its own data folder, so copies from different cases do not mix and the
        // first-problem state is fresh.
        useDataFolder("case" + std::to_string(n++));
        store(bytes);
        EXPECT_EQ(AppConfig::load(), expectedDefaults());
        EXPECT_EQ(test::readFile(file()), defaults);

        const auto kept = copies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(std::regex_match(fs::path(kept[0]).filename().string(),
                                     std::regex(R"(config\.json\.damaged-\d{8}T\d{6}Z)")))
            << kept[0];
        EXPECT_EQ(test::readFile(kept[0]), bytes);
        EXPECT_EQ(modeOf(kept[0]), privateMode);

        auto problem = AppConfig::loadProblem();
        ASSERT_TRUE(problem);
        // The problem text names the file and the copy's path; the failure's reason starts with
        // "cannot be decoded (" and its copy is the kept-aside path.
        EXPECT_NE(problem->find(file() + " cannot be decoded ("), std::string::npos) << *problem;
        EXPECT_NE(problem->find("kept aside as " + kept[0]), std::string::npos) << *problem;
        const auto failure = AppConfig::loadFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason.find("cannot be decoded ("), 0u) << failure->reason;
        EXPECT_EQ(failure->copy, kept[0]);
    }
}

TEST_F(ConfigTest, LaterDamageIsKeptAsideToOwnNameAndNotLoggedAgain) {
    // Earlier copies hold the names of the coming seconds; none may be replaced.
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> earlier;
    for (std::time_t t = now; t <= now + 2; ++t)
        earlier.push_back(folder_ + "/" + damagedName(t));
    for (const std::string& path : earlier) {
        fs::create_directories(folder_);
        test::writeFile(path, "earlier");
    }

    store("first");
    // Standard error is captured only when the log goes there; otherwise the log check is skipped.
    if (logsToStandardError())
        testing::internal::CaptureStderr();
    AppConfig::load();
    const auto problem = AppConfig::loadProblem();
    ASSERT_TRUE(problem);
    // A second damaged file in the same run goes through the same path.
    store("second");
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    if (logsToStandardError()) {
        std::istringstream log(testing::internal::GetCapturedStderr());
        std::string configRecords;
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("kaviplex [Config]"))
                configRecords += line + "\n";
        // Two damaged loads in one run give a single Config log record, holding the first problem.
        EXPECT_EQ(configRecords, "kaviplex [Config] error: " + *problem + "\n") << "one record per run";
    }
    EXPECT_EQ(AppConfig::loadProblem(), problem) << "the first problem of the run";

    for (const std::string& path : earlier)
        EXPECT_EQ(test::readFile(path), "earlier");
    std::vector<std::string> kept;
    for (const std::string& path : copies())
        if (std::find(earlier.begin(), earlier.end(), path) == earlier.end())
            kept.push_back(test::readFile(path));
    std::sort(kept.begin(), kept.end());
    // Both damaged contents survive under names of their own, apart from the earlier copies.
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ConfigTest, WholeNumbersDecodeAsIntegersWhateverTheirForm) {
    // Fields are set after construction, so a stored 0 for the modifiers stays 0 instead of
    // becoming command and shift.
    const auto stored = [](std::uint16_t keyCode, std::uint64_t modifiers) {
        HotkeyConfig hotkey;
        hotkey.keyCode = keyCode;
        hotkey.modifiers = modifiers;
        return std::optional(hotkey);
    };
    // Any JSON form of a whole number in range is accepted: "4100E-2" is 41, "0.1179648E+7" is
    // 1179648, and "1.8446744073709551615e19" is exactly 2^64 - 1. Fractions, negatives, "7e4"
    // (70000, above 65535) and values of 2^64 or more are rejected.
    const std::tuple<const char*, const char*, std::optional<HotkeyConfig>> cases[] = {
        {"41.0", "1179648", stored(41, 0x120000)},
        {"4.1e1", "1.179648e6", stored(41, 0x120000)},
        {"4100E-2", "0.1179648E+7", stored(41, 0x120000)},
        {"65535.000", "0.0", stored(65535, 0)},
        {"-0", "-0.0e5", stored(0, 0)},
        {"41", "18446744073709551615.0", stored(41, 0xFFFFFFFFFFFFFFFF)},
        {"41", "1.8446744073709551615e19", stored(41, 0xFFFFFFFFFFFFFFFF)},
        {"41", "9007199254740993.0", stored(41, 9007199254740993)},  // no double holds it
        {"41", "1e19", stored(41, 10000000000000000000u)},
        {"41.5", "0", std::nullopt},
        {"-1.0", "0", std::nullopt},
        {"7e4", "0", std::nullopt},
        {"65536.0", "0", std::nullopt},
        {"41", "1.5", std::nullopt},
        {"41", "-1e0", std::nullopt},
        {"41", "18446744073709551616.0", std::nullopt},
        {"41", "1.8446744073709551616e19", std::nullopt},  // 2^64, what the largest value becomes as a double
        {"41", "1e20", std::nullopt},
        {"41", "1e400", std::nullopt},
        {"41", "1.00000000000000000001", std::nullopt},
    };
    int n = 0;
    for (const auto& [keyCode, modifiers, expected] : cases) {
        const std::string bytes = std::string(R"({"watchedDirectories": ["/x"], "hotkey": {"keyCode": )") + keyCode +
                                  R"(, "modifiers": )" + modifiers + "}}";
        SCOPED_TRACE(bytes);
        useDataFolder("case" + std::to_string(n++));
        store(bytes);
        if (expected) {
            EXPECT_EQ(AppConfig::load(), (AppConfig{{"/x"}, *expected}));
            EXPECT_EQ(AppConfig::loadProblem(), std::nullopt);
        } else {
            EXPECT_EQ(AppConfig::load(), expectedDefaults());
            // A rejected number leads to the defaults and to one copy kept aside.
            EXPECT_EQ(copies().size(), 1u);
        }
    }
}

TEST_F(ConfigTest, FolderInPlaceOfTheFileIsLeftUntilASaveKeepsItAside) {
    // A folder, with an entry inside, stands where the file should be.
    fs::create_directories(file() + "/inside");
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    EXPECT_TRUE(fs::is_directory(file() + "/inside"));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"}) << "load() writes nothing";
    auto problem = AppConfig::loadProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, file() +
                            " cannot be read (Is a directory); the defaults hold for this run, and the file "
                            "will be kept aside before the next save replaces it");
    // A LoadFailure holds the reason and an optional copy path, and there is no copy until a save
    // moves the folder.
    EXPECT_EQ(AppConfig::loadFailure(), (AppConfig::LoadFailure{"cannot be read (Is a directory)", std::nullopt}));

    AppConfig config{{"/home/ann/Shots"}, HotkeyConfig(49, HotkeyConfig::control)};
    // The save moves the folder aside first, then writes the file in its place.
    config.save();
    EXPECT_EQ(AppConfig::load(), config);
    const auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::is_directory(kept[0] + "/inside"));
    // After the move, the problem text grows to name the copy.
    EXPECT_EQ(AppConfig::loadProblem(), *problem + "; it was kept aside as " + kept[0] + " before a save replaced it");
    EXPECT_EQ(AppConfig::loadFailure(), (AppConfig::LoadFailure{"cannot be read (Is a directory)", kept[0]}));

    // Kept once: the next save just replaces the file it wrote.
    config.save();
    // A second save does not make a second copy.
    EXPECT_EQ(copies(), kept);
}

// Runs `steps` as the user nobody (see runAsNobody), with the home handed to
// that user.
template <typename Steps>
bool runAsAnotherUser(const fs::path& home, Steps steps) {
    // As root, and only when both nobody and nogroup exist, the whole home tree is handed to that
    // user; lchown changes links themselves and not their targets. The result of runAsNobody is
    // returned.
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    if (geteuid() == 0 && nobody && nogroup) {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            EXPECT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
        EXPECT_EQ(chown(home.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    }
    return test::runAsNobody(steps);
}

TEST_F(ConfigTest, UnreadableFileIsLeftUntilASaveKeepsItAside) {
    // Root ignores file modes, so the case can only run if it can be handed to nobody.
    if (geteuid() == 0 && (!getpwnam("nobody") || !getgrnam("nogroup")))
        GTEST_SKIP() << "root ignores file modes, and there is no user nobody to run the case as";
    const std::string goodFile =
        R"({"watchedDirectories": ["/home/ann/Shots"], "hotkey": {"keyCode": 1, "modifiers": 0}})";
    store(goodFile);
    const AppConfig config{{"/home/ann/Pictures"}, HotkeyConfig(2, HotkeyConfig::option)};
    const bool held = runAsAnotherUser(home_.path(), [&] {
        // Mode 0 makes the file unreadable to its owner once not running as root.
        ASSERT_EQ(chmod(file().c_str(), 0), 0);
        struct stat before {};
        stat(file().c_str(), &before);

        EXPECT_EQ(AppConfig::load(), expectedDefaults());
        struct stat after {};
        stat(file().c_str(), &after);
        // Same inode, mode and size: the load neither replaced nor rewrote the file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, static_cast<off_t>(goodFile.size()));
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"}) << "load() writes nothing";
        auto problem = AppConfig::loadProblem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->find(file() + " cannot be read (Permission denied)"), 0u) << *problem;
        EXPECT_NE(problem->find("kept aside before the next save"), std::string::npos) << *problem;

        // A save that cannot keep it aside fails and leaves it.
        ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
        EXPECT_THROW(config.save(), fs::filesystem_error);
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
        stat(file().c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});

        // With the folder writable again, the save keeps the unreadable file aside and writes the
        // new one.
        config.save();
        EXPECT_EQ(AppConfig::load(), config);
        EXPECT_EQ(copies().size(), 1u);
    });
    // held carries the result of the steps run as the other user.
    EXPECT_TRUE(held) << "see the child's output above";

    const auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    // The copy is checked after the child ends: it is private and still holds the original bytes.
    EXPECT_EQ(modeOf(kept[0]), privateMode);
    EXPECT_EQ(test::readFile(kept[0]), goodFile);
}

TEST_F(ConfigTest, FirstLoadRemovesStaleTemporaryFilesOfInterruptedSaves) {
    fs::create_directories(folder_);
    // Creates the file if absent, with a partial JSON text, sets its modification time back by
    // age, and returns its name.
    const auto aged = [&](const std::string& name, std::chrono::seconds age) {
        const std::string path = folder_ + "/" + name;
        if (!fs::exists(path))
            test::writeFile(path, "{\"watchedDirec");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return name;
    };
    const auto old = std::chrono::minutes(5);
    aged(".config.json.a1B2c3", old);
    aged(".config.json.Zz9900", std::chrono::seconds(90));
    // These names survive: a file ten seconds old, suffixes of five or seven characters, a suffix
    // with a dash, no leading dot, another prefix, and the folder. The two older files named
    // ".config.json." plus six letters and digits are removed.
    const std::vector<std::string> kept = {
        aged(".config.json.Q7w8E9", std::chrono::seconds(10)),  // another process may be writing it
        aged(".config.json.a1B2c", old),
        aged(".config.json.a1B2c3d", old),
        aged(".config.json.a1-2c3", old),
        aged("config.json.a1B2c3", old),
        aged(".kaviplex.db.a1B2c3", old),
    };
    fs::create_directory(folder_ + "/.config.json.dir123");

    EXPECT_EQ(AppConfig::load(), expectedDefaults());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".config.json.dir123", "config.json"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(), expected);

    // Only the first load of a run looks.
    aged(".config.json.Q7w8E9", old);
    AppConfig::load();
    EXPECT_EQ(folderEntries(), expected);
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
        {R"({"extra": [1, 2], "watchedDirectories": ["/x"], )"
         R"("hotkey": {"keyCode": 1, "modifiers": 131072, "more": true}})",
         config({"/x"}, 1, 0x20000)},
    };
    for (const auto& [bytes, expected] : cases) {
        store(bytes);
        EXPECT_EQ(AppConfig::load(), expected) << bytes;
        // A file that decodes is left byte for byte.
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
    // The extra 0x100 bit is kept: the stored 0xC0100 is control and option plus that bit.
    config.hotkey = HotkeyConfig(49, HotkeyConfig::control | HotkeyConfig::option | 0x100);
    config.save();
    EXPECT_EQ(AppConfig::load(), config);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});  // no temporary file left

    auto written = nlohmann::json::parse(test::readFile(file()));
    // Exactly two top-level members and two hotkey members are written.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written["hotkey"].size(), 2u);
    EXPECT_EQ(written["hotkey"]["modifiers"], 0xC0100u);
}

TEST_F(ConfigTest, FoldersThatAreNotUtf8ComeBackByteForByte) {
    // The folder, and how the file's JSON text writes it.
    const std::pair<std::string, std::string> cases[] = {
        {"/plain/caf\xc3\xa9 50%", "\"/plain/caf\xc3\xa9 50%\""},  // UTF-8 is stored as it is
        {"/latin1/caf\xe9 50%", R"("\u0000/latin1/caf%E9 50%25")"},
        {"/cut/\xe2\x82", R"("\u0000/cut/%E2%82")"},
        {"/overlong/\xc0\xaf", R"("\u0000/overlong/%C0%AF")"},
        {"/surrogate/\xed\xa0\x80", R"("\u0000/surrogate/%ED%A0%80")"},
        {"/stray/\x80\xc3\xa9\xff", "\"\\u0000/stray/%80\xc3\xa9%FF\""},
    };
    AppConfig config = expectedDefaults();
    config.watchedDirectories.clear();
    for (const auto& [folder, stored] : cases)
        config.watchedDirectories.push_back(folder);
    config.save();

    const std::string bytes = test::readFile(file());
    // The saved file must stay valid JSON in UTF-8 whatever the folder bytes.
    EXPECT_TRUE(nlohmann::json::accept(bytes)) << "not JSON, or not UTF-8: " << bytes;
    for (const auto& [folder, stored] : cases)
        EXPECT_NE(bytes.find(stored), std::string::npos) << stored << " in " << bytes;
    EXPECT_EQ(AppConfig::load(), config);

    // A "%" without two hex digits after it stands for itself.
    store(R"({"watchedDirectories":["\u0000/a%4/b%zz%41%"],"hotkey":{"keyCode":41,"modifiers":1179648}})");
    EXPECT_EQ(AppConfig::load().watchedDirectories, std::vector<std::string>{"/a%4/b%zzA%"});
}

// Between a caller's load and its save another program (an editor) writes
// config.json; the save applies only the caller's change to what the file
// then holds. Each case edits a file that watches /x/a with Command+Shift+;.
TEST_F(ConfigTest, SaveChangeKeepsWhatAnotherProgramWrote) {
    const HotkeyConfig loaded(41, commandShift), recorded(49, HotkeyConfig::control), byHand(40, HotkeyConfig::option);
    const auto setHotkey = [&](AppConfig& config) { config.hotkey = recorded; };
    const auto addFolder = [](AppConfig& config) { config.watchedDirectories.push_back("/x/new"); };
    const auto document = [](const std::string& folders, const HotkeyConfig& hotkey) {
        return R"({"watchedDirectories": [)" + folders + R"(], "hotkey": {"keyCode": )" +
               std::to_string(hotkey.keyCode) + R"(, "modifiers": )" + std::to_string(hotkey.modifiers) + "}}";
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> edit;
        std::function<void(AppConfig&)> change;
        AppConfig saved;
        bool changedElsewhere;
        std::optional<std::string> keptAside;  // the bytes of the copy kept aside ("" for a folder)
    };
    const std::string broken = R"({"watchedDirectories": ["/x/a", "/x/b"], "hotk)";
    // Hand edits made between load and save survive and set changedElsewhere. The same values with
    // other whitespace do not set it, so the decoded values are compared and not the bytes. Other
    // bytes with the same size and time do set it. A file that was removed, no longer decodes, or
    // was replaced by a folder gets the caller's change applied to the loaded config, and the last
    // two are kept aside.
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, setHotkey, {{"/x/a"}, recorded}, false, {}},
        {"folder added by hand",
         [&](const std::string& file) { test::writeFile(file, document(R"("/x/a", "/x/b")", loaded)); },
         setHotkey,
         {{"/x/a", "/x/b"}, recorded},
         true,
         {}},
        {"shortcut changed by hand",
         [&](const std::string& file) { test::writeFile(file, document(R"("/x/a")", byHand)); },
         addFolder,
         {{"/x/a", "/x/new"}, byHand},
         true,
         {}},
        {"same size and time, other bytes",
         [](const std::string& file) {
             const auto time = fs::last_write_time(file);
             std::string bytes = test::readFile(file);
             bytes.replace(bytes.find("/x/a"), 4, "/x/b");
             test::writeFile(file, bytes);
             fs::last_write_time(file, time);
         },
         setHotkey,
         {{"/x/b"}, recorded},
         true,
         {}},
        {"written again with the same values",
         [&](const std::string& file) { test::writeFile(file, "  " + document(R"("/x/a")", loaded)); },
         setHotkey,
         {{"/x/a"}, recorded},
         false,
         {}},
        {"removed", [](const std::string& file) { fs::remove(file); }, setHotkey, {{"/x/a"}, recorded}, false, {}},
        {"no longer decodes",
         [&](const std::string& file) { test::writeFile(file, broken); },
         setHotkey,
         {{"/x/a"}, recorded},
         false,
         broken},
        {"a folder in its place",
         [](const std::string& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         setHotkey,
         {{"/x/a"}, recorded},
         false,
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDataFolder("case" + std::to_string(n++));
        // The baseline is saved, and the load records the file's stamp for saveChange.
        AppConfig{{"/x/a"}, loaded}.save();
        AppConfig::FileStamp stamp;
        const AppConfig config = AppConfig::load(stamp);
        ASSERT_EQ(config, (AppConfig{{"/x/a"}, loaded}));
        c.edit(file());

        // saveChange applies the change to what the file holds now and returns the result, whether
        // it differed from the stamp, and the new stamp.
        const AppConfig::Saved saved = config.saveChange(stamp, c.change);
        EXPECT_EQ(saved.config, c.saved);
        EXPECT_EQ(saved.changedElsewhere, c.changedElsewhere);
        AppConfig::FileStamp now;
        EXPECT_EQ(AppConfig::load(now), c.saved);
        // The stamp returned matches a fresh load's stamp, so it can be passed to the next
        // saveChange.
        EXPECT_EQ(now, saved.stamp) << "the stamp is the file's as written";
        EXPECT_EQ(modeOf(file()), privateMode);

        const auto kept = copies();
        ASSERT_EQ(kept.size(), c.keptAside ? 1u : 0u);
        if (!c.keptAside)
            continue;
        // A folder kept aside is marked by an empty string in keptAside.
        if (fs::is_directory(kept[0]))
            EXPECT_EQ(*c.keptAside, "");
        else
            EXPECT_EQ(test::readFile(kept[0]), *c.keptAside);
        const auto failure = AppConfig::loadFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->copy, kept[0]);
    }
}

TEST_F(ConfigTest, FailedSaveThrows) {
    AppConfig good = expectedDefaults();
    // The data folder would have to be made inside a plain file.
    test::writeFile(home_ / "blocker", "");
    test::ScopedEnv data("XDG_DATA_HOME", home_ / "blocker");
    // Making the data folder inside a plain file fails, so the save throws, and the next load
    // falls back to the defaults.
    EXPECT_THROW(good.save(), std::filesystem::filesystem_error);
    EXPECT_EQ(AppConfig::load(), expectedDefaults());
}

TEST(HotkeyConfig, ZeroModifiersBecomeCommandShift) {
    // Only a modifiers value of 0 is replaced by command and shift; any other value is kept as it
    // is.
    EXPECT_EQ(HotkeyConfig(41, 0).modifiers, commandShift);
    EXPECT_EQ(HotkeyConfig(41, 0x10000).modifiers, 0x10000u);
    EXPECT_EQ(HotkeyConfig(), HotkeyConfig(41, commandShift));
    EXPECT_NE(HotkeyConfig(41, 0x120000), HotkeyConfig(41, 0x130000));
    EXPECT_NE(HotkeyConfig(40, commandShift), HotkeyConfig(41, commandShift));
}

TEST(HotkeyConfig, DisplayStringNamesModifiersInFixedOrderThenTheKey) {
    constexpr auto shift = HotkeyConfig::shift, control = HotkeyConfig::control, option = HotkeyConfig::option,
                   command = HotkeyConfig::command;
    // Modifiers are shown in the order Ctrl, Opt, Shift, Cmd before the key, bits outside the four
    // are left out, and a key with no name shows as "Key" and its code.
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
    // A 0 set after construction skips the constructor's replacement, so only the key is shown.
    EXPECT_EQ(bare.displayString(), ";");
}

TEST(HotkeyConfig, KnowsSixtyEightKeys) {
    std::vector<int> unnamed;
    // The modifiers 0x1 are never shown and are not 0, so displayString gives the key name alone.
    for (int code = 0; code < 128; ++code)
        if (HotkeyConfig(static_cast<std::uint16_t>(code), 0x1).displayString() == "Key" + std::to_string(code))
            unnamed.push_back(code);
    std::vector<int> expected = {10, 52};
    for (int code = 54; code <= 95; ++code)
        expected.push_back(code);
    for (int code : {102, 104, 105, 106, 107, 108, 110, 112, 113, 114, 115, 116, 117, 119, 121, 127})
        expected.push_back(code);
    EXPECT_EQ(unnamed, expected);
    // Codes 10 and 52, the 42 codes from 54 to 95 and the 16 listed make 60 unnamed codes, leaving
    // 128 - 60 = 68 named.
    EXPECT_EQ(128 - unnamed.size(), 68u);
}

}  // namespace
}  // namespace kaviplex
