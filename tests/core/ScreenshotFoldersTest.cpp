/*
 * Checks which folders ScreenshotFolders::defaults() proposes to watch for screenshots, and what
 * isDefault accepts, from settings files the tests write under the temporary home's .config
 * folder. Each case rewrites that folder from scratch, then compares the result with the expected
 * list after a leading "~" is expanded to the home path. The list starts with the desktop folder
 * and the Screenshots folder inside pictures, read from user-dirs.dirs, then adds the save folders
 * of Spectacle and Flameshot. Duplicates, nested folders, and the home folder or anything above it
 * are dropped, and the outer folder of a nested pair is kept.
 */
#include "ScreenshotFolders.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kaviplex {
namespace {

namespace fs = std::filesystem;

class ScreenshotFoldersTest : public test::HomeTest {
protected:
    // The settings folder the cases write into, inside the home the fixture provides.
    std::string config_ = (home_.path() / ".config").string();

    // The settings files of a case; nullptr: no such file.
    struct Files {
        const char* userDirs = nullptr;
        const char* spectacle = nullptr;
        const char* flameshot = nullptr;
    };
    void write(const Files& files) {
        // Wiping first keeps one case's files from leaking into the next, since every loop reuses
        // the same folder.
        fs::remove_all(config_);
        // The flameshot subfolder must exist before its ini file can be written, even when the
        // case has none.
        fs::create_directories(config_ + "/flameshot");
        const std::pair<const char*, const char*> named[] = {{"user-dirs.dirs", files.userDirs},
                                                             {"spectaclerc", files.spectacle},
                                                             {"flameshot/flameshot.ini", files.flameshot}};
        // A null text skips the file, which is how a case says the program has no settings.
        for (auto [name, text] : named)
            if (text)
                test::writeFile(config_ + "/" + name, text);
    }
    // "~" at the start of a folder stands for the test's home.
    std::vector<std::string> inHome(const std::vector<std::string>& folders) const {
        std::vector<std::string> paths;
        for (const std::string& folder : folders)
            paths.push_back(folder.starts_with('~') ? home_.path().string() + folder.substr(1) : folder);
        return paths;
    }
};

TEST_F(ScreenshotFoldersTest, ReadsTheDesktopAndPicturesFoldersAsTheShellWould) {
    struct Case {
        const char* label;
        const char* userDirs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no file", nullptr, {"~/Desktop", "~/Pictures/Screenshots"}},
        {"the names of the user's language",
         "# written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/\xc3\x81rea de trabalho\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Transfer\xc3\xaancias\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Imagens\"\n",
         {"~/\xc3\x81rea de trabalho", "~/Imagens/Screenshots"}},
        {"absolute paths, escapes, braces, blanks and a comment",
         "  XDG_DESKTOP_DIR = \"/data/ann/Desk \\\"top\\\" \\$5\\\\\"  # moved\r\n"
         "XDG_PICTURES_DIR=\"${HOME}/Bilder/\"\n",
         {"/data/ann/Desk \"top\" $5\\", "~/Bilder/Screenshots"}},
        {"the last line for a name counts",
         "XDG_DESKTOP_DIR=\"$HOME/Old\"\nXDG_DESKTOP_DIR=\"$HOME/New\"\n",
         {"~/New", "~/Pictures/Screenshots"}},
        {"a name not listed falls back", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", {"~/Desktop", "~/Pictures/Screenshots"}},
        // Disabled folders are the home folder, which is never watched whole.
        {"a disabled desktop folder", "XDG_DESKTOP_DIR=\"$HOME/\"\n", {"~/Pictures/Screenshots"}},
        {"a disabled pictures folder", "XDG_PICTURES_DIR=\"$HOME\"\n", {"~/Desktop", "~/Screenshots"}},
        // Values only a shell could read give no folder, and no fallback.
        {"a command", "XDG_DESKTOP_DIR=\"$HOME/$(id -un)\"\n", {"~/Pictures/Screenshots"}},
        {"backquotes", "XDG_DESKTOP_DIR=\"/data/`id -un`\"\n", {"~/Pictures/Screenshots"}},
        {"another variable", "XDG_DESKTOP_DIR=\"$HOMEDIR/Desktop\"\n", {"~/Pictures/Screenshots"}},
        {"no quotes", "XDG_DESKTOP_DIR=$HOME/Desktop\n", {"~/Pictures/Screenshots"}},
        {"two words", "XDG_DESKTOP_DIR=\"$HOME/Desk\"top\n", {"~/Pictures/Screenshots"}},
        {"no closing quote", "XDG_DESKTOP_DIR=\"$HOME/Desktop\n", {"~/Pictures/Screenshots"}},
        {"a relative path", "XDG_DESKTOP_DIR=\"Desktop\"\n", {"~/Pictures/Screenshots"}},
    };
    for (const Case& c : cases) {
        // Only userDirs is set, so neither Spectacle nor Flameshot adds a folder here.
        write({c.userDirs});
        EXPECT_EQ(ScreenshotFolders::defaults(), inHome(c.expected)) << c.label;
    }
}

TEST_F(ScreenshotFoldersTest, AddsTheSaveFoldersOfSpectacleAndFlameshot) {
    struct Case {
        const char* label;
        Files files;
        std::vector<std::string> expected;  // after ~/Desktop and ~/Pictures/Screenshots
    };
    // In the expansion case, $HOME is replaced and $$ stands for a single dollar, giving
    // ~/Shots/$1; without the [$e] marker the same $HOME value yields nothing.
    const Case cases[] = {
        {"a file URL", {nullptr, "[ImageSave]\nimageSaveLocation=file:///srv/My%20Shots/\n"}, {"/srv/My Shots"}},
        {"the key of an earlier version",
         {nullptr, "[General]\nonLaunchAction=1\n\n[Save]\ndefaultSaveLocation=file://localhost/srv/shots\n"},
         {"/srv/shots"}},
        {"a path with KConfig's escapes", {nullptr, "[Save]\ndefaultSaveLocation=/srv/\\sa\\x41\\;\n"}, {"/srv/ aA;"}},
        {"the newest key counts",
         {nullptr, "[Save]\ndefaultSaveLocation=file:///srv/old\n[ImageSave]\nimageSaveLocation=file:///srv/new\n"},
         {"/srv/new"}},
        {"a key of another group, a translated or a deleted one",
         {nullptr,
          "[General]\nimageSaveLocation=file:///srv/a\n[ImageSave]\nimageSaveLocation[de]=file:///srv/b\n"
          "[Save]\ndefaultSaveLocation=file:///srv/c\ndefaultSaveLocation[$d]=\n"},
         {}},
        {"$HOME where the key asks for expansions",
         {nullptr, "[General]\ndefault-save-location[$e]=$HOME/Shots/$$1\n"},
         {"~/Shots/$1"}},
        {"$HOME where the key does not", {nullptr, "[Save]\ndefaultSaveLocation=$HOME/Shots\n"}, {}},
        {"a command to expand", {nullptr, "[General]\ndefault-save-location[$e]=$(echo /srv/shots)\n"}, {}},
        {"another machine", {nullptr, "[ImageSave]\nimageSaveLocation=file://server/srv/shots\n"}, {}},
        {"another kind of URL", {nullptr, "[ImageSave]\nimageSaveLocation=smb://server/shots\n"}, {}},
        {"a Flameshot path",
         {nullptr, nullptr, "[General]\nsavePath=/srv/flame/\nsavePathFixed=true\n"},
         {"/srv/flame"}},
        {"a quoted Flameshot path with a comma and a comment",
         {nullptr, nullptr, "[General]\nsavePath=\"/srv/a, b \" ; where\n"},
         {"/srv/a, b "}},
        {"a Flameshot path escaped by Qt 5",
         {nullptr, nullptr, "[General]\nsavePath=/srv/\\x00c1rea \\xd83d\\xdcf7\\x41\n"},
         {"/srv/\xc3\x81rea \xf0\x9f\x93\xb7"
          "A"}},
        {"a Flameshot path in the home folder", {nullptr, nullptr, "[General]\nsavePath=~/Shots\n"}, {"~/Shots"}},
        {"a Flameshot list", {nullptr, nullptr, "[General]\nsavePath=/srv/a,/srv/b\n"}, {}},
        {"a Flameshot path in another section", {nullptr, nullptr, "[Shortcuts]\nsavePath=/srv/flame\n"}, {}},
        {"both",
         {nullptr, "[ImageSave]\nimageSaveLocation=file:///srv/kde\n", "[General]\nsavePath=/srv/flame"},
         {"/srv/kde", "/srv/flame"}},
    };
    for (const Case& c : cases) {
        write(c.files);
        // The two base folders are untouched by these files, so each case lists only what it adds.
        std::vector<std::string> expected{"~/Desktop", "~/Pictures/Screenshots"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(ScreenshotFolders::defaults(), inHome(expected)) << c.label;
    }
}

TEST_F(ScreenshotFoldersTest, ListsEachFolderOnceAndNeverTheHomeFolder) {
    struct Case {
        const char* label;
        Files files;
        std::vector<std::string> expected;
    };
    const std::string homeUrl = "file://" + home_.path().string();
    // Spectacle is pointed at the pictures Screenshots folder as a file URL with a trailing slash;
    // that folder must not appear twice.
    const std::string sameAsPictures = "[ImageSave]\nimageSaveLocation=" + homeUrl + "/Pictures/Screenshots/\n";
    const std::string outerOfPictures = "[ImageSave]\nimageSaveLocation=" + homeUrl + "/Pictures\n";
    const std::string home = "[ImageSave]\nimageSaveLocation=" + homeUrl + "/\n";
    // The parent of the temporary home holds the home folder, so it must be dropped.
    const std::string aboveHome = "[General]\nsavePath=" + home_.path().parent_path().string() + "\n";
    // In the last case the desktop lies inside pictures/Screenshots, so only the outer folder is
    // left.
    const Case cases[] = {
        {"the same folder twice",
         {nullptr, sameAsPictures.c_str(), "[General]\nsavePath=~/Desktop/./\n"},
         {"~/Desktop", "~/Pictures/Screenshots"}},
        {"one inside another: the outer one",
         {nullptr, outerOfPictures.c_str(), "[General]\nsavePath=~/Desktop/shots\n"},
         {"~/Desktop", "~/Pictures"}},
        {"the home folder",
         {nullptr, home.c_str(), "[General]\nsavePath=/\n"},
         {"~/Desktop", "~/Pictures/Screenshots"}},
        {"a folder holding the home folder",
         {nullptr, nullptr, aboveHome.c_str()},
         {"~/Desktop", "~/Pictures/Screenshots"}},
        {"the desktop inside the pictures folder",
         {"XDG_DESKTOP_DIR=\"$HOME/Pictures/Screenshots/Desktop\"\n"},
         {"~/Pictures/Screenshots"}},
    };
    for (const Case& c : cases) {
        write(c.files);
        EXPECT_EQ(ScreenshotFolders::defaults(), inHome(c.expected)) << c.label;
    }
}

TEST_F(ScreenshotFoldersTest, KnowsItsFoldersInAnyLexicalForm) {
    write({"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"});
    const std::string home = home_.path().string();
    EXPECT_TRUE(ScreenshotFolders::isDefault(home + "/Schreibtisch"));
    // The comparison is lexical: "." segments and a trailing slash are ignored, a subfolder is not
    // a match, and neither is the fallback name the file replaced.
    EXPECT_TRUE(ScreenshotFolders::isDefault(home + "/Pictures/./Screenshots/"));
    EXPECT_FALSE(ScreenshotFolders::isDefault(home + "/Desktop"));
    EXPECT_FALSE(ScreenshotFolders::isDefault(home + "/Schreibtisch/shots"));
    // A relative path is never a default, even when it names the desktop folder's last component.
    EXPECT_FALSE(ScreenshotFolders::isDefault("Schreibtisch"));
}

TEST_F(ScreenshotFoldersTest, AnUnreadableFileCountsAsNone) {
    write({"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "[ImageSave]\nimageSaveLocation=file:///srv/kde\n"});
    // Home and config keep others_exec so the unprivileged child can still walk into them, while
    // the two settings files can be read by no one.
    fs::permissions(home_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(config_, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(config_ + "/user-dirs.dirs", fs::perms::none);
    fs::permissions(config_ + "/spectaclerc", fs::perms::none);
    // Root reads every file: the folders are asked for in a child as nobody.
    const std::vector<std::string> expected = inHome({"~/Desktop", "~/Pictures/Screenshots"});
    // The expectation runs inside the child; the outer check also requires runAsNobody itself to
    // report true.
    EXPECT_TRUE(test::runAsNobody([&] { EXPECT_EQ(ScreenshotFolders::defaults(), expected); }));
}

}  // namespace
}  // namespace kaviplex
