/*
 * Tests the desktop autostart entry: its path under the config home, writing and removing it,
 * which file contents count as registered for this program, an entry left under an earlier file
 * name, and the quoting of the Exec value and parsing it back. Each test runs in HomeTest's
 * temporary home, and the expected paths are built from that home directly.
 */
#include "Autostart.h"

#include "TestSupport.h"
#include "platform/ApplicationId.h"

#include <QCoreApplication>

#include <filesystem>

namespace kaviplex::test {
namespace {

class AutostartTest : public HomeTest {
protected:
    // The expected entry is built from the home and applicationId, independent of XDG_CONFIG_HOME,
    // so the test at 633 can show that a relative value changes nothing.
    std::string entry() const {
        return (home_.path() / ".config/autostart" / (std::string(applicationId) + ".desktop")).string();
    }
    std::string earlierEntry() const { return (home_.path() / ".config/autostart/kaviplex.desktop").string(); }
    // The running test binary, so a registered entry must start exactly this file.
    QString self() const { return QCoreApplication::applicationFilePath(); }
};

TEST_F(AutostartTest, EntryFollowsConfigHome) {
    EXPECT_EQ(Autostart::entryPath().toStdString(), entry());
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(Autostart::entryPath().toStdString(), entry()) << "a relative XDG_CONFIG_HOME is ignored";
}

TEST_F(AutostartTest, RegisterWritesEntryThatStartsThisProgram) {
    EXPECT_FALSE(Autostart::isRegistered());
    Autostart::registerEntry();
    const std::string contents = readFile(entry());
    EXPECT_TRUE(contents.starts_with("[Desktop Entry]\n")) << contents;
    EXPECT_NE(contents.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(contents.find("Exec=" + Autostart::execValue(self()).toStdString() + "\n"), std::string::npos);
    EXPECT_NE(contents.find("Icon=" + std::string(applicationId) + "\n"), std::string::npos) << contents;
    EXPECT_TRUE(Autostart::isRegistered());

    Autostart::unregisterEntry();
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(Autostart::isRegistered());
    // Unregistering when nothing is there must not throw.
    EXPECT_NO_THROW(Autostart::unregisterEntry()) << "nothing to remove is no error";
}

TEST_F(AutostartTest, OnlyAValidVisibleEntryForThisProgramCounts) {
    const std::string exec = "Exec=" + Autostart::execValue(self()).toStdString() + "\n";
    // Entries that count need a [Desktop Entry] group with Type=Application, a Name and an Exec
    // for this program; spaces around '=', comment lines and keys in other groups do not matter.
    // Each false case breaks exactly one of these, the last with an unclosed quote in Exec.
    const std::pair<std::string, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nName=Kaviplex\n" + exec, true},
        {"# written by hand\n[Desktop Entry]\nName = Kaviplex\nType = Application\n" + exec + "[Other]\nHidden=true\n",
         true},
        {"[Desktop Entry]\nType=Application\nName=Kaviplex\n" + exec + "Hidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nName=Kaviplex\nExec=/usr/bin/true\n", false},
        {"[Desktop Entry]\nType=Link\nName=Kaviplex\n" + exec, false},
        {"[Desktop Entry]\nType=Application\n" + exec, false},
        {"[Desktop Action x]\nType=Application\nName=Kaviplex\n" + exec, false},
        {"Type=Application\nName=Kaviplex\n" + exec, false},
        {"[Desktop Entry]\nType=Application\nName=Kaviplex\nExec=\"" + self().toStdString() + "\n", false},
    };
    // The folder is made once; each case then overwrites the same file.
    std::filesystem::create_directories(std::filesystem::path(entry()).parent_path());
    for (const auto& [contents, registered] : cases) {
        writeFile(entry(), contents);
        EXPECT_EQ(Autostart::isRegistered(), registered) << contents;
    }
}

TEST_F(AutostartTest, AnEarlierVersionsEntryCountsAndGivesWay) {
    EXPECT_EQ(Autostart::earlierEntryPath().toStdString(), earlierEntry());
    const std::string earlier =
        "[Desktop Entry]\nType=Application\nName=Kaviplex\nExec=" + Autostart::execValue(self()).toStdString() + "\n";
    std::filesystem::create_directories(std::filesystem::path(entry()).parent_path());
    writeFile(earlierEntry(), earlier);
    EXPECT_TRUE(Autostart::isRegistered());

    // Registering writes the new entry and removes the earlier one.
    Autostart::registerEntry();
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_FALSE(std::filesystem::exists(earlierEntry())) << "two entries would start the program twice";

    writeFile(earlierEntry(), earlier);
    // Unregistering removes both entries, including an earlier one written again by hand.
    Autostart::unregisterEntry();
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(std::filesystem::exists(earlierEntry()));
    EXPECT_FALSE(Autostart::isRegistered());
}

TEST_F(AutostartTest, ExecValueRoundTripsAwkwardPaths) {
    // Each path is quoted whole; '"', '$', '`' and '\' get a backslash, which is then doubled by
    // the desktop file's own string escaping, so a"b becomes a\\"b; '%' is doubled.
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin/kaviplex", R"("/usr/bin/kaviplex")"},
        {"/opt/My Apps/kaviplex", R"("/opt/My Apps/kaviplex")"},
        {R"(/tmp/a"b$c`d\e)", R"("/tmp/a\\"b\\$c\\`d\\\\e")"},
        {"/tmp/100%/kaviplex", R"("/tmp/100%%/kaviplex")"},
    };
    for (const auto& [program, value] : cases) {
        EXPECT_EQ(Autostart::execValue(program), value) << program.toStdString();
        // Parsing the value back must give exactly one argument equal to the original path.
        const std::vector<QString> arguments = Autostart::execArguments(value);
        ASSERT_EQ(arguments.size(), 1u) << value.toStdString();
        EXPECT_EQ(arguments.front(), program);
    }
    EXPECT_EQ(Autostart::execArguments(R"(kaviplex --flag "two words")"),
              (std::vector<QString>{"kaviplex", "--flag", "two words"}));
    EXPECT_EQ(Autostart::execArguments(R"("a\sb" c\sd)"), (std::vector<QString>{"a b", "c", "d"}))
        << "\\s is a space before the quoting rules apply";
    EXPECT_TRUE(Autostart::execArguments(R"("unterminated)").empty());
}

TEST_F(AutostartTest, RegisterThrowsWhenTheFolderCannotBeMade) {
    std::filesystem::create_directories(home_.path() / ".config");
    // A plain file where the autostart folder should be makes creating the folder fail.
    writeFile((home_.path() / ".config/autostart").string(), "a file in the way");
    EXPECT_THROW(Autostart::registerEntry(), std::runtime_error);
    EXPECT_FALSE(Autostart::isRegistered());
}

}  // namespace
}  // namespace kaviplex::test
