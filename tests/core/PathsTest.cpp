#include "Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <tuple>

namespace kaviplex {
namespace {

TEST(Paths, FollowsTheDataAndConfigurationFoldersAndHome) {
    test::TempDir dir;
    test::ScopedEnv home("HOME", dir.path().string());
    {
        test::ScopedEnv data("XDG_DATA_HOME", dir / "data");
        test::ScopedEnv config("XDG_CONFIG_HOME", dir / "settings");
        EXPECT_EQ(Paths::kaviplexDirectory(), dir / "data/Kaviplex");
        EXPECT_EQ(Paths::configDirectory(), dir / "settings");
    }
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
    for (auto [path, name, ext] : cases) {
        EXPECT_EQ(Paths::lastPathComponent(path), name) << path;
        EXPECT_EQ(Paths::pathExtension(path), ext) << path;
    }
}

}  // namespace
}  // namespace kaviplex
