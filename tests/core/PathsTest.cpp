/*
 * Checks the Paths helpers: where the data and settings folders resolve under the environment, how
 * a path splits into its last component and extension, and how keepAside moves a file with its
 * journals to an unused name that putBack later restores.
 */
#include "Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace kaviplex {
namespace {

TEST(Paths, FollowsTheDataAndConfigurationFoldersAndHome) {
    test::TempDir dir;
    // HOME points at the temporary folder for the whole test, so each fallback below lands inside
    // it.
    test::ScopedEnv home("HOME", dir.path().string());
    {
        test::ScopedEnv data("XDG_DATA_HOME", dir / "data");
        test::ScopedEnv config("XDG_CONFIG_HOME", dir / "settings");
        EXPECT_EQ(Paths::kaviplexDirectory(), dir / "data/Kaviplex");
        EXPECT_EQ(Paths::configDirectory(), dir / "settings");
    }
    // Relative values are not honoured: both folders fall back to .local/share and .config under
    // HOME.
    test::ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
    test::ScopedEnv relativeConfig("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(Paths::homeDirectory(), dir.path().string());
    EXPECT_EQ(Paths::kaviplexDirectory(), dir / ".local/share/Kaviplex");
    EXPECT_EQ(Paths::configDirectory(), dir / ".config");
}

TEST(Paths, SplitsNamesAndExtensions) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/a/b/shot.PNG", "shot.PNG", "PNG"},
        {"/a/b/archive.tar.gz", "archive.tar.gz", "gz"},
        {"/a/.hidden", ".hidden", ""},
        {"/a/b/", "b", ""},
        {"noext", "noext", ""},
    };
    // Each case gives the input path, then the expected last component and extension; the path is
    // printed on failure.
    for (auto [path, name, ext] : cases) {
        EXPECT_EQ(Paths::lastPathComponent(path), name) << path;
        EXPECT_EQ(Paths::pathExtension(path), ext) << path;
    }
}

TEST(Paths, KeepsAFileAsideWithItsJournalsUnderNamesNoneOfThemHolds) {
    test::TempDir dir;
    const std::string file = dir / "store.db";
    const std::vector<std::string> journals{"-wal", "-shm"};
    test::writeFile(file, "pages");
    test::writeFile(file + "-wal", "journal");
    // Another copy's journal holds the first name of this second (and of
    // the next two, should the clock move on): every file takes the next.
    std::vector<std::string> blockers;
    // Three consecutive seconds are blocked so the expectation still holds if the clock ticks over
    // before keepAside reads it.
    for (int later = 0; later < 3; ++later) {
        const std::time_t when = std::time(nullptr) + later;
        std::tm utc{};
        char stamp[32];
        // Builds the stamp in UTC, in the form keepAside's names are expected to hold, so each
        // blocker collides with one of its candidates.
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", gmtime_r(&when, &utc));
        blockers.push_back(file + ".damaged-" + stamp + "-wal");
        test::writeFile(blockers.back(), "an earlier copy's");
    }

    const std::string copy = Paths::keepAside(file, journals);
    // A numbered name is expected, since the plain stamp's journal is taken.
    EXPECT_TRUE(copy.ends_with("Z-2")) << copy;
    EXPECT_EQ(test::readFile(copy), "pages");
    EXPECT_EQ(test::readFile(copy + "-wal"), "journal");
    // Only journals that exist are moved; none is created.
    EXPECT_FALSE(std::filesystem::exists(copy + "-shm")) << "none to move";
    for (const std::string& blocker : blockers)
        EXPECT_EQ(test::readFile(blocker), "an earlier copy's");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));

    // putBack moves the file and its journal back and leaves no copy behind.
    Paths::putBack(copy, file, journals);
    EXPECT_EQ(test::readFile(file), "pages");
    EXPECT_EQ(test::readFile(file + "-wal"), "journal");
    EXPECT_FALSE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace kaviplex
