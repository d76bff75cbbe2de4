#include "SettingsFixture.h"

#include "Autostart.h"

#include <QImage>
#include <QPainter>

#include <filesystem>
#include <thread>

namespace kaviplex::test {
namespace {

namespace fs = std::filesystem;

class SettingsViewModelTest : public SettingsTest {
protected:
    TempDir folders_;

    // A real folder below the temporary one.
    QString folder(const std::string& relative) {
        fs::create_directories(folders_.path() / relative);
        return QString::fromStdString((folders_.path() / relative).string());
    }
};

TEST_F(SettingsViewModelTest, StartsFromTheConfigurationAndTheLoginItem) {
    HotkeyConfig hotkey(40, HotkeyConfig::command | HotkeyConfig::option);
    AppConfig{{"/x/one", "/x/two"}, hotkey}.save();
    Autostart::registerEntry();
    SettingsViewModel model(db_, indexer_, std::make_unique<ScriptedDialogs>());
    EXPECT_EQ(model.directories(), (QStringList{"/x/one", "/x/two"}));
    EXPECT_EQ(model.hotkey(), hotkey);
    EXPECT_TRUE(model.launchAtLogin());
    EXPECT_TRUE(Autostart::isRegistered()) << "reading the item back registers it again";
    EXPECT_FALSE(model.isIndexing());
    EXPECT_EQ(model.totalCount(), 0) << "the counts wait for the first refresh";
}

TEST_F(SettingsViewModelTest, AHiddenLoginItemReadsAsOffAndIsRemoved) {
    Autostart::registerEntry();
    writeFile(Autostart::entryPath().toStdString(), readFile(Autostart::entryPath().toStdString()) + "Hidden=true\n");
    auto& model = makeModel();
    EXPECT_FALSE(model.launchAtLogin());
    EXPECT_FALSE(fs::exists(Autostart::entryPath().toStdString()));
}

TEST_F(SettingsViewModelTest, PickDirectoryFollowsTheFolderRules) {
    const QString b = folder("a/b"), bc = folder("a/bc"), c = folder("a/b/c"), d = folder("a/b/d");
    struct Case {
        const char* name;
        QStringList watched;
        QString chosen;  // null: cancelled
        QStringList expected;
        QString notice;  // informative text of the "Directory already covered" notice, if any
    };
    const Case cases[] = {
        {"cancelled", {b}, QString(), {b}, {}},
        {"duplicate", {b, bc}, b, {b, bc}, {}},
        {"inside a watched folder", {bc, b}, c, {bc, b}, c + " is inside " + b + ", which is already being watched."},
        {"inside once standardised", {b}, b + "/./x/../c", {b},
         b + "/./x/../c is inside " + b + ", which is already being watched."},
        {"parent of watched folders", {c, bc, d}, b, {bc, b}, {}},
        {"sibling with a longer name", {b}, bc, {b, bc}, {}},
        {"equal only after standardising", {b + "/"}, b, {b + "/", b}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> watched;
        for (const QString& path : test.watched)
            watched.push_back(path.toStdString());
        auto& model = makeModel(watched);
        const bool changes = test.expected != test.watched;
        dialogs_->chosenDirectories = {test.chosen};
        fs::remove(configFile());
        directoriesSaved_ = 0;
        QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
        QSignalSpy statuses(&model, &SettingsViewModel::indexingStatusChanged);
        std::vector<QString> statusTexts;
        QObject::connect(&model, &SettingsViewModel::indexingStatusChanged,
                         [&] { statusTexts.push_back(model.indexingStatus()); });

        model.pickDirectory();

        EXPECT_EQ(dialogs_->chooserMessages, std::vector<QString>{"Choose a directory to watch for screenshots"});
        EXPECT_EQ(model.directories(), test.expected);
        if (test.notice.isEmpty())
            EXPECT_TRUE(dialogs_->notices.empty());
        else
            EXPECT_EQ(dialogs_->notices,
                      (std::vector<std::pair<QString, QString>>{{"Directory already covered", test.notice}}));
        EXPECT_EQ(directoriesSaved_, changes ? 1 : 0);
        EXPECT_EQ(fs::exists(configFile()), changes);
        if (!changes) {
            QTest::qWait(50);
            EXPECT_EQ(indexing.count(), 0) << "no task";
            continue;
        }
        std::vector<std::string> saved;
        for (const QString& path : test.expected)
            saved.push_back(path.toStdString());
        EXPECT_EQ(AppConfig::load().watchedDirectories, saved);
        ASSERT_TRUE(waitForTasks(indexing));
        const QString name = QString::fromStdString(fs::path(test.chosen.toStdString()).filename().string());
        EXPECT_EQ(statusTexts, (std::vector<QString>{"Indexing " + name + "...", ""})) << "one folder-indexing task";
    }
}

TEST_F(SettingsViewModelTest, AFolderAddedThroughTheChooserIsIndexedAndCounted) {
    const QString shots = folder("Shots");
    QImage image(640, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(QFont("DejaVu Sans", 36));
    painter.drawText(image.rect(), Qt::AlignCenter, "Quarterly invoice");
    painter.end();
    ASSERT_TRUE(image.save(shots + "/invoice.png"));

    auto& model = makeModel();
    model.refresh();
    EXPECT_EQ(model.totalCount(), 0);
    dialogs_->chosenDirectories = {shots};
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    model.pickDirectory();
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_EQ(model.totalCount(), 1);
    EXPECT_EQ(model.withTextCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.indexingTotal() == 1; }, 5000)) << "the scan reported its file";
    EXPECT_EQ(model.indexingCurrent(), 1);
    EXPECT_DOUBLE_EQ(model.indexingProgress(), 1.0);
}

TEST_F(SettingsViewModelTest, RemoveDirectoryAsksFirstThenForgetsTheFolderAndItsRecords) {
    const QString shots = folder("Shots"), other = folder("Other");
    for (int i = 0; i < 5; ++i)
        db_->insert(record(shots.toStdString() + "/shot" + std::to_string(i) + ".png", "text"));
    db_->insert(record(other.toStdString() + "/keep.png"));
    auto& model = makeModel({shots.toStdString(), other.toStdString(), shots.toStdString()});

    dialogs_->confirmAnswer = false;
    model.removeDirectory(shots);
    ASSERT_EQ(dialogs_->confirmations.size(), 1u);
    EXPECT_EQ(dialogs_->confirmations[0],
              (std::vector<QString>{"Remove \"Shots\"?",
                                    "This will also remove all indexed screenshots from this directory. This cannot "
                                    "be undone.",
                                    "Remove & Clear Index", "Cancel"}));
    EXPECT_EQ(model.directories(), (QStringList{shots, other, shots})) << "cancelled";
    EXPECT_EQ(directoriesSaved_, 0);

    dialogs_->confirmAnswer = true;
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    std::vector<QString> statusTexts;
    QObject::connect(&model, &SettingsViewModel::indexingStatusChanged,
                     [&] { statusTexts.push_back(model.indexingStatus()); });
    testing::internal::CaptureStderr();
    model.removeDirectory(shots);
    EXPECT_EQ(model.directories(), QStringList{other}) << "every entry of the folder goes";
    EXPECT_EQ(AppConfig::load().watchedDirectories, std::vector<std::string>{other.toStdString()});
    EXPECT_EQ(directoriesSaved_, 1);
    const bool ended = waitForTasks(indexing);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Removing indexed data for Shots...", ""})) << "one removal task";
    EXPECT_NE(log.find("[Settings] notice: Removed 5 screenshots from " + shots.toStdString() + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(model.totalCount(), 1) << "refreshed at the end";

    // A removal that removes nothing writes no record of its own.
    QSignalSpy again(&model, &SettingsViewModel::isIndexingChanged);
    testing::internal::CaptureStderr();
    model.removeDirectory(shots);
    ASSERT_TRUE(waitForTasks(again));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[Settings]"), std::string::npos);
}

TEST_F(SettingsViewModelTest, ReindexRunsEveryStepWhenTheStoreFails) {
    auto& model = makeModel({folder("a").toStdString()});
    breakStore();
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    std::vector<QString> statusTexts;
    QObject::connect(&model, &SettingsViewModel::indexingStatusChanged, [&] {
        statusTexts.push_back(model.indexingStatus());
    });
    model.reindexAll();
    EXPECT_FALSE(model.isIndexing()) << "the task starts once the caller has returned";
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Cleaning up stale files...", "Re-indexing all directories...",
                                                 "Backfilling embeddings...", "Backfilling thumbnails...", ""}));
    EXPECT_EQ(model.totalCount(), 0);
}

TEST_F(SettingsViewModelTest, ProgressReportsLandOnTheMainThread) {
    auto& model = makeModel();
    struct Case {
        int current, total;
        const char* file;
        double progress;
        QString status;
    };
    const Case cases[] = {
        {3, 12, "a.png", 0.25, "Indexing a.png (3/12)"},
        {12, 12, "last one.png", 1.0, "Indexing last one.png (12/12)"},
        {0, 0, "none.png", 0.0, "Indexing none.png (0/0)"},
        {1500, 2000, "%1.png", 0.75, "Indexing %1.png (1500/2000)"},
    };
    for (const Case& test : cases) {
        std::thread([handler = model.progressHandler(), test] { handler(test.current, test.total, test.file); }).join();
        EXPECT_NE(model.indexingStatus(), test.status) << "nothing changes before the main thread runs";
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.indexingStatus() == test.status; }, 5000)) << test.file;
        EXPECT_EQ(model.indexingCurrent(), test.current);
        EXPECT_EQ(model.indexingTotal(), test.total);
        EXPECT_DOUBLE_EQ(model.indexingProgress(), test.progress);
    }

    // A report that arrives after the view model is gone does nothing.
    auto handler = model.progressHandler();
    model_.reset();
    handler(1, 2, "late.png");
    QTest::qWait(20);
}

TEST_F(SettingsViewModelTest, RefreshCountsRecordsAndReadsTheLoginItemBack) {
    db_->insert(record("/s/1.png", "hello", Blob(16, 1)));
    db_->insert(record("/s/2.png", "hello"));
    db_->insert(record("/s/3.png", " "));
    db_->insert(record("/s/4.png", "", Blob{}));
    auto& model = makeModel();
    model.refresh();
    EXPECT_EQ(model.totalCount(), 4);
    EXPECT_EQ(model.withTextCount(), 3) << "white space is text";
    EXPECT_EQ(model.withEmbeddingsCount(), 2) << "an empty embedding is still present";

    Autostart::registerEntry();
    breakStore();
    model.refresh();
    EXPECT_EQ(model.totalCount(), 0);
    EXPECT_EQ(model.withTextCount(), 0);
    EXPECT_EQ(model.withEmbeddingsCount(), 0);
    EXPECT_TRUE(model.launchAtLogin()) << "read back although the store failed";
}

TEST_F(SettingsViewModelTest, EveryLaunchAtLoginAssignmentAppliesItButOnlyAChangeNotifies) {
    auto& model = makeModel();
    const std::string entry = Autostart::entryPath().toStdString();
    QSignalSpy changes(&model, &SettingsViewModel::launchAtLoginChanged);

    model.setLaunchAtLogin(true);
    EXPECT_TRUE(Autostart::isRegistered());
    fs::remove(entry);
    model.setLaunchAtLogin(true);
    EXPECT_TRUE(Autostart::isRegistered()) << "the same value registers again";
    EXPECT_EQ(changes.count(), 1);

    model.setLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(changes.count(), 2);

    // A failure is dropped: the switch keeps the user's choice until a refresh.
    fs::remove_all(home_.path() / ".config/autostart");
    writeFile((home_.path() / ".config/autostart").string(), "a file in the way");
    model.setLaunchAtLogin(true);
    EXPECT_TRUE(model.launchAtLogin());
    model.refresh();
    EXPECT_FALSE(model.launchAtLogin());
}

TEST_F(SettingsViewModelTest, SaveHotkeyReportsTheShortcutEvenWhenTheFileCannotBeWritten) {
    auto& model = makeModel();
    QSignalSpy changes(&model, &SettingsViewModel::hotkeyChanged);
    model.setHotkey(model.hotkey());
    EXPECT_EQ(changes.count(), 0) << "an equal shortcut notifies nobody";

    const HotkeyConfig first(40, HotkeyConfig::command | HotkeyConfig::shift);
    model.setHotkey(first);
    model.saveHotkey();
    EXPECT_EQ(AppConfig::load().hotkey, first);

    fs::remove(configFile());
    fs::create_directories(configFile() + "/in-the-way");
    const HotkeyConfig second(1, HotkeyConfig::control);
    model.setHotkey(second);
    model.saveHotkey();
    EXPECT_EQ(hotkeysSaved_, (std::vector<HotkeyConfig>{first, second}));
    EXPECT_EQ(model.hotkey(), second);
    EXPECT_EQ(changes.count(), 2);
}

TEST(StandardizingPath, GivesTheFormTheNestingTestsCompare) {
    ScopedEnv home("HOME", "/home/me");
    const std::pair<QString, QString> cases[] = {
        {"/a/b/", "/a/b"},      {"/a//b/./c", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"},
        {"~/Shots", "/home/me/Shots"}, {"~", "/home/me"}, {"~other/x", "~other/x"}, {"a/../b", "a/../b"},
        {"/", "/"},
    };
    for (const auto& [path, standardized] : cases)
        EXPECT_EQ(SettingsViewModel::standardizingPath(path), standardized) << path.toStdString();
}

}  // namespace
}  // namespace kaviplex::test
