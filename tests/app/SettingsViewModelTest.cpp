/*
 * Exercises the settings view model against a real temporary configuration, store and indexer,
 * with scripted dialogs in place of real ones. Each test builds a model, usually through
 * makeModel, and drives one public operation: picking or removing folders, indexing, re-indexing,
 * moving a damaged store aside, saving the shortcut or switching the login item. It then checks
 * what the model exposes: directories, counts, problems lines, status texts caught from
 * indexingStatusChanged, isIndexingChanged counts, the dialogs ScriptedDialogs recorded and what
 * config.json holds. Background work starts only after the calling method returns, so tests wait
 * with waitForTasks or QTest::qWaitFor, and BusyIndexer keeps a scan running so that queued tasks
 * can be seen waiting. Tests that need a non-root user or lowered inotify limits run their body in
 * a child process.
 */
#include "SettingsFixture.h"

#include "AppTestSupport.h"
#include "Autostart.h"

#include <QProcess>
#include <QRegularExpression>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace kaviplex::test {
namespace {

namespace fs = std::filesystem;

// The fixture adds a private tree for watched folders and a recorder that keeps task-level
// statuses and drops a scan's per-file lines.
class SettingsViewModelTest : public SettingsTest {
protected:
    // Root of every folder the tests create with folder(); the store and configuration live
    // elsewhere, under home_ and the data folder.
    TempDir folders_;

    // A real folder below the temporary one.
    QString folder(const std::string& relative) {
        // create_directories does not fail on an existing folder, so folder() can be called again
        // for a path that is already there, as the store-replacement test does after remove_all.
        fs::create_directories(folders_.path() / relative);
        // Returns the absolute path exactly as std::filesystem joined it, and the tests compare
        // the model's directories and status texts against this form.
        return QString::fromStdString((folders_.path() / relative).string());
    }

    // Every status `model` shows but a scan's per-file lines, each with the
    // file count shown beside it.
    std::vector<std::pair<QString, qint64>> shown_;
    // Must be connected before the operation under test starts. Otherwise the first statuses are
    // lost and shownStatuses() starts partway through a task.
    void recordStatuses(SettingsViewModel& model) {
        QObject::connect(&model, &SettingsViewModel::indexingStatusChanged, [this, &model] {
            // Compiled once for all tests. It matches only whole lines of the form "Indexing
            // <name> (<n>/<m>)", so "Embedding screenshots again (2/2)" is still recorded, which
            // the embedding test expects.
            static const QRegularExpression fileLine(R"(^Indexing .+ \(\d+/\d+\)$)");
            if (!fileLine.match(model.indexingStatus()).hasMatch())
                shown_.emplace_back(model.indexingStatus(), model.indexingTotal());
        });
    }
    // Drops the file counts so that tests can compare the status sequence alone; shown_ still
    // holds the counts for the task-queue test.
    std::vector<QString> shownStatuses() const {
        std::vector<QString> statuses;
        for (const auto& entry : shown_)
            statuses.push_back(entry.first);
        return statuses;
    }
};

// The configuration and the login item are written before the model exists, so the checks below
// show what the constructor reads.
TEST_F(SettingsViewModelTest, StartsFromTheConfigurationAndTheLoginItem) {
    HotkeyConfig hotkey(40, HotkeyConfig::command | HotkeyConfig::option);
    AppConfig{{"/x/one", "/x/two"}, hotkey}.save();
    Autostart::registerEntry();
    // Built directly with its own ScriptedDialogs, so the model loads the AppConfig saved just
    // above.
    SettingsViewModel model(db_, indexer_, std::make_unique<ScriptedDialogs>());
    EXPECT_EQ(model.directories(), (QStringList{"/x/one", "/x/two"}));
    EXPECT_EQ(model.hotkey(), hotkey);
    EXPECT_TRUE(model.launchAtLogin());
    // Per the test's message, reading the login item back also registers it again, so it must
    // still exist after construction.
    EXPECT_TRUE(Autostart::isRegistered()) << "reading the item back registers it again";
    EXPECT_FALSE(model.isIndexing());
    // Nothing is counted at construction; totalCount stays 0 until refresh() runs, even though the
    // store is open.
    EXPECT_EQ(model.totalCount(), 0) << "the counts wait for the first refresh";
}

// The entry is first registered normally, then given Hidden=true, which the freedesktop autostart
// format treats as a deleted entry.
TEST_F(SettingsViewModelTest, AHiddenLoginItemReadsAsOffAndIsRemoved) {
    Autostart::registerEntry();
    // The key is appended to the entry's existing text, so the file stays a valid entry apart from
    // that one key.
    writeFile(Autostart::entryPath().toStdString(), readFile(Autostart::entryPath().toStdString()) + "Hidden=true\n");
    auto& model = makeModel();
    EXPECT_FALSE(model.launchAtLogin());
    EXPECT_FALSE(fs::exists(Autostart::entryPath().toStdString()));
}

// b and bc are siblings where one name is a prefix of the other, and c and d lie inside b. The
// cases therefore separate a real parent folder from a shared name prefix.
TEST_F(SettingsViewModelTest, PickDirectoryFollowsTheFolderRules) {
    const QString b = folder("a/b"), bc = folder("a/bc"), c = folder("a/b/c"), d = folder("a/b/d");
    // One pick: the folders watched beforehand, the chooser's answer, the list expected afterwards
    // and the notice text expected, if any.
    struct Case {
        const char* name;
        QStringList watched;
        QString chosen;  // null: cancelled
        QStringList expected;
        QString notice;  // informative text of the "Directory already covered" notice, if any
    };
    // A worked case, "parent of watched folders": the watched list is {c, bc, d} and b is chosen.
    // c and d lie inside b and are dropped, bc is kept, and b is appended, giving {bc, b} with no
    // notice. In "inside a watched folder" the notice names b, not bc, so containment is decided
    // by whole path components.
    const Case cases[] = {
        {"cancelled", {b}, QString(), {b}, {}},
        {"duplicate", {b, bc}, b, {b, bc}, {}},
        {"inside a watched folder", {bc, b}, c, {bc, b}, c + " is inside " + b + ", which is already being watched."},
        {"inside once standardised",
         {b},
         b + "/./x/../c",
         {b},
         b + "/./x/../c is inside " + b + ", which is already being watched."},
        {"parent of watched folders", {c, bc, d}, b, {bc, b}, {}},
        {"sibling with a longer name", {b}, bc, {b, bc}, {}},
        {"equal only after standardising", {b + "/"}, b, {b + "/", b}, {}},
    };
    // Each case builds a fresh model through makeModel over its own watched list, so no case sees
    // another's folders or signals.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> watched;
        for (const QString& path : test.watched)
            watched.push_back(path.toStdString());
        auto& model = makeModel(watched);
        // A case is expected to save, and to start a task, exactly when its final list differs
        // from its starting list.
        const bool changes = test.expected != test.watched;
        dialogs_->chosenDirectories = {test.chosen};
        // The configuration file is removed so that its existence afterwards shows whether this
        // pick saved it.
        fs::remove(configFile());
        // Reset per case, so the check below counts only the folder-list saves this pick reported.
        directoriesSaved_ = 0;
        // Both spies and the status recorder are attached before pickDirectory, because the task
        // may post its first status as soon as control returns to the event loop.
        QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
        QSignalSpy statuses(&model, &SettingsViewModel::indexingStatusChanged);
        std::vector<QString> statusTexts;
        QObject::connect(&model, &SettingsViewModel::indexingStatusChanged,
                         [&] { statusTexts.push_back(model.indexingStatus()); });

        model.pickDirectory();

        // The chooser is opened with the same message in every case, the cancelled one included.
        EXPECT_EQ(dialogs_->chooserMessages, std::vector<QString>{"Choose a directory to watch for screenshots"});
        EXPECT_EQ(model.directories(), test.expected);
        if (test.notice.isEmpty())
            EXPECT_TRUE(dialogs_->notices.empty());
        else
            EXPECT_EQ(dialogs_->notices,
                      (std::vector<std::pair<QString, QString>>{{"Directory already covered", test.notice}}));
        // Only a change to the list saves; a duplicate, a contained folder or a cancelled pick
        // writes nothing.
        EXPECT_EQ(directoriesSaved_, changes ? 1 : 0);
        EXPECT_EQ(fs::exists(configFile()), changes);
        // With no change, the test waits 50 ms to give a wrongly started task time to signal, then
        // expects no isIndexingChanged at all.
        if (!changes) {
            QTest::qWait(50);
            EXPECT_EQ(indexing.count(), 0) << "no task";
            continue;
        }
        // The saved list must equal the expected list in order, bc before b in the parent case.
        std::vector<std::string> saved;
        for (const QString& path : test.expected)
            saved.push_back(path.toStdString());
        EXPECT_EQ(AppConfig::load().watchedDirectories, saved);
        // ASSERT because the status check below needs the task to have ended.
        ASSERT_TRUE(waitForTasks(indexing));
        // The status uses the chosen folder's last component. The sibling case, for example,
        // expects "Indexing bc...". The folders hold no images, so no per-file line comes between
        // the status and the final empty text.
        const QString name = QString::fromStdString(fs::path(test.chosen.toStdString()).filename().string());
        EXPECT_EQ(statusTexts, (std::vector<QString>{"Indexing " + name + "...", ""})) << "one folder-indexing task";
    }
}

TEST_F(SettingsViewModelTest, AFolderAddedThroughTheChooserIsIndexedAndCounted) {
    const QString shots = folder("Shots");
    // One image whose text recognition should find, so both the total count and the with-text
    // count reach one.
    ASSERT_TRUE(writeTextImage(shots.toStdString() + "/invoice.png", "Quarterly invoice"));

    auto& model = makeModel();
    // A refresh before the pick confirms the store starts empty, so the counts below come from the
    // new folder's task.
    model.refresh();
    EXPECT_EQ(model.totalCount(), 0);
    dialogs_->chosenDirectories = {shots};
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    model.pickDirectory();
    // The task refreshes the counts itself; no refresh() is called after it.
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_EQ(model.totalCount(), 1);
    EXPECT_EQ(model.withTextCount(), 1);
    // Progress reports reach the model through the main thread's event loop (see the progress
    // test), so the total is waited for rather than read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.indexingTotal() == 1; }, 5000)) << "the scan reported its file";
    EXPECT_EQ(model.indexingCurrent(), 1);
    // Progress is current divided by total: 1 / 1 gives 1.0.
    EXPECT_DOUBLE_EQ(model.indexingProgress(), 1.0);
}

TEST_F(SettingsViewModelTest, IndexWatchedDirectoriesScansEveryFolderWithItsSubfoldersAsOneTask) {
    const QString desktop = folder("Desktop"), pictures = folder("Pictures");
    ASSERT_TRUE(writeTextImage(desktop.toStdString() + "/invoice.png", "Quarterly invoice"));
    // The second image sits in the subfolder Pictures/2024, so the count of two shows that
    // subfolders are scanned.
    ASSERT_TRUE(writeTextImage(folder("Pictures/2024").toStdString() + "/receipt.png", "Grocery receipt"));
    auto& model = makeModel({desktop.toStdString(), pictures.toStdString()});
    recordStatuses(model);
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);

    // Both watched folders go into a single task. Its status joins their names with ", " in
    // configuration order.
    model.indexWatchedDirectories();
    // Right after the call nothing runs yet; the task starts once the event loop takes over.
    EXPECT_FALSE(model.isIndexing()) << "the task starts once the caller has returned";
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_EQ(shownStatuses(), (std::vector<QString>{"Indexing Desktop, Pictures...", ""}));
    EXPECT_EQ(model.totalCount(), 2);
    EXPECT_EQ(model.withTextCount(), 2);
    // The total of 2 is one scan's count over both folders, not a per-folder count.
    EXPECT_EQ(model.indexingTotal(), 2);
    EXPECT_DOUBLE_EQ(model.indexingProgress(), 1.0);
}

// After an upgrade the vectors of the earlier model are embedded again, as
// a task of its own; with none of them there is no task.
TEST_F(SettingsViewModelTest, EmbedOutdatedRecordsEmbedsVectorsOfAnotherLengthAgain) {
    // Zero means no embedding model is available, in which case nothing can be embedded again and
    // the test is skipped.
    const int dimension = indexer_->embeddingDimension();
    if (dimension == 0)
        GTEST_SKIP() << "the embedding models are not built";
    // Both records carry 100 doubles of bytes set to 1, a length the test treats as an earlier
    // model's vector to be replaced.
    db_->insert(record("/s/1.png", "electricity bill", Blob(100 * sizeof(double), 1)));
    db_->insert(record("/s/2.png", "pizza order", Blob(100 * sizeof(double), 1)));
    auto& model = makeModel();
    recordStatuses(model);
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);

    model.embedOutdatedRecords();
    ASSERT_TRUE(waitForTasks(indexing));
    // The "(2/2)" line passes recordStatuses' filter because it does not begin with "Indexing".
    EXPECT_EQ(shownStatuses(),
              (std::vector<QString>{"Embedding screenshots again...", "Embedding screenshots again (2/2)", ""}));
    EXPECT_EQ(model.withEmbeddingsCount(), 2);
    // A new vector holds embeddingDimension doubles of 8 bytes each.
    EXPECT_EQ(db_->screenshotByPath("/s/1.png")->embedding->size(), static_cast<std::size_t>(dimension) * 8);

    // Every record now has a current vector, so the second call starts no task. The spy keeps just
    // the start and end signals of the first task.
    model.embedOutdatedRecords();
    QTest::qWait(50);
    EXPECT_EQ(indexing.count(), 2) << "nothing left to embed: no task";
}

// What a full disk stopped comes back as tasks in a re-index's order; a
// folder no longer watched is not scanned.
TEST_F(SettingsViewModelTest, WorkAFullDiskStoppedIsTakenUpAgainAsTasks) {
    const QString desktop = folder("Desktop"), dropped = folder("Dropped");
    ASSERT_TRUE(writeTextImage(desktop.toStdString() + "/invoice.png", "Quarterly invoice"));
    ASSERT_TRUE(writeTextImage(dropped.toStdString() + "/receipt.png", "Grocery receipt"));
    auto& model = makeModel({desktop.toStdString()});
    recordStatuses(model);
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);

    // StoppedWork names the folders left unscanned and whether cleanup, embeddings and thumbnails
    // were left undone.
    Indexer::StoppedWork work;
    // Dropped is listed first but is no longer watched, so only Desktop is scanned and Dropped's
    // image is never recorded.
    work.folders = {dropped.toStdString(), desktop.toStdString()};
    work.cleanup = work.embeddings = work.thumbnails = true;
    model.resumeStoppedWork(work);
    ASSERT_TRUE(waitForTasks(indexing));
    // The steps run in a re-index's order whatever order the work lists: cleanup, then the scan,
    // then embeddings, then thumbnails.
    EXPECT_EQ(shownStatuses(), (std::vector<QString>{"Cleaning up stale files...", "Indexing Desktop...",
                                                     "Backfilling embeddings...", "Backfilling thumbnails...", ""}));
    EXPECT_TRUE(db_->screenshotByPath(desktop.toStdString() + "/invoice.png"));
    EXPECT_FALSE(db_->screenshotByPath(dropped.toStdString() + "/receipt.png"));
}

// A folder's name is bytes: one that is not UTF-8 is indexed, and saved back
// unchanged when another folder is added.
TEST_F(SettingsViewModelTest, AFolderWhoseNameIsNotUtf8KeepsItsBytes) {
    // The folder name ends in a byte that is not valid UTF-8 on its own, so it must travel as raw
    // bytes through the configuration, the scan and the store.
    const std::string latin1 = (folders_.path() / "Caf\xe9").string();
    fs::create_directories(latin1);
    // A plain white image with no text still counts as an indexed record.
    writeImage(latin1 + "/menu.png", QSize(64, 48), Qt::white);
    auto& model = makeModel({latin1});
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    model.indexWatchedDirectories();
    ASSERT_TRUE(waitForTasks(indexing));
    ASSERT_EQ(model.totalCount(), 1);
    // The record is looked up by the same byte string, so the stored path kept the bytes
    // unchanged.
    EXPECT_TRUE(db_->screenshotByPath(latin1 + "/menu.png").has_value());

    dialogs_->chosenDirectories = {folder("Other")};
    model.pickDirectory();
    // Read right after pickDirectory returns, since the folder list is saved before the new
    // folder's task runs. The first entry must come back with its original bytes.
    EXPECT_EQ(AppConfig::load().watchedDirectories,
              (std::vector<std::string>{latin1, (folders_.path() / "Other").string()}));
}

TEST_F(SettingsViewModelTest, IndexWatchedDirectoriesStartsNoTaskWithoutAFolderOrAWritableStore) {
    const QString shots = folder("Shots");
    ASSERT_TRUE(writeTextImage(shots.toStdString() + "/invoice.png", "Quarterly invoice"));
    // Each store the test opens in place of the fixture's, in a file of its own.
    const struct {
        const char* name;
        // Opens a store of its own in the given file; with none, the case keeps the fixture's
        // ready store.
        std::function<void(const std::string& file)> makeStore;  // none: the fixture's store
        std::vector<std::string> watched;
    } cases[] = {
        {"no folder", nullptr, {}},
        {"a newer version's store", writeNewerVersionStore, {shots.toStdString()}},
        {"a damaged store",
         [](const std::string& file) { writeFile(file, std::string(8192, 'x')); },
         {shots.toStdString()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.makeStore) {
            // Each store file is named after its case and lies under folders_, so cases do not
            // share a file.
            const std::string file = (folders_.path() / (std::string(c.name) + ".db")).string();
            c.makeStore(file);
            // The old indexer is dropped before the store it was built over is replaced, then a
            // new indexer is built over the new store.
            indexer_.reset();
            db_ = std::make_shared<Database>(file);
            indexer_ = std::make_shared<Indexer>(db_);
            // Guards the case itself: the store must really be unusable, or the absence of a task
            // below would prove nothing.
            ASSERT_NE(db_->status().state, Database::Status::State::ready);
        }
        auto& model = makeModel(c.watched);
        QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
        model.indexWatchedDirectories();
        // A task would signal within this wait. None must, and the status must stay empty, so no
        // message about the refusal reaches the status line either.
        QTest::qWait(50);
        EXPECT_EQ(indexing.count(), 0) << "no task";
        EXPECT_EQ(model.indexingStatus(), QString());
    }
}

// The indexer interleaves scans at each recognition, so tasks running side
// by side would mix their progress and the first to end would hide the rest.
TEST_F(SettingsViewModelTest, TasksStartedDuringTheScanWaitForItAndTheLastOneEndsTheDisplay) {
    const QString desktop = folder("Desktop"), added = folder("Added");
    ASSERT_TRUE(writeTextImage(desktop.toStdString() + "/invoice.png", "Quarterly invoice"));
    ASSERT_TRUE(writeTextImage(added.toStdString() + "/receipt.png", "Grocery receipt"));
    auto& model = makeModel({desktop.toStdString()});
    recordStatuses(model);
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    // Until busy.release() the Desktop scan cannot finish, which lets the pick and the re-index
    // below be queued behind it.
    BusyIndexer busy(*indexer_);
    model.indexWatchedDirectories();
    // Waits until the first task is running, so the next calls are certain to arrive while it is
    // busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isIndexing(); }, 5000));

    dialogs_->chosenDirectories = {added};
    // The pick queues an indexing task for Added, and reindexAll queues its four steps after that.
    model.pickDirectory();
    model.reindexAll();
    QTest::qWait(50);
    // Both later tasks wait; a task running beside the scan would have replaced the status.
    EXPECT_EQ(model.indexingStatus(), "Indexing Desktop...") << "the later tasks wait";
    busy.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isIndexing(); }, 60000));

    // One start and one end: the display stays on from the first task's start to the last task's
    // end, with no off-and-on between queued tasks.
    EXPECT_EQ(indexing.count(), 2) << "indexing from the first task's start to the last one's end";
    EXPECT_EQ(shownStatuses(), (std::vector<QString>{"Indexing Desktop...", "Indexing Added...",
                                                     "Cleaning up stale files...", "Re-indexing all directories...",
                                                     "Backfilling embeddings...", "Backfilling thumbnails...", ""}));
    // When each of the first three statuses appears, the total shown is 0. The Desktop scan had
    // counted one file, so the count was reset when "Indexing Added..." began. The bound on shown_
    // keeps the loop in range if fewer statuses were recorded.
    for (std::size_t task = 0; task < 3 && task < shown_.size(); ++task)
        EXPECT_EQ(shown_[task].second, 0) << shown_[task].first.toStdString() << ": no file counted yet";
    // One record from Desktop and one from Added; the re-index re-scans them without adding more.
    EXPECT_EQ(model.totalCount(), 2);
}

TEST_F(SettingsViewModelTest, AFolderRemovedDuringTheScanKeepsNoRecord) {
    const QString shots = folder("Shots");
    // Three images with distinct text, so the held scan has several files to index before the
    // removal can run.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeTextImage(shots.toStdString() + "/shot" + std::to_string(i) + ".png",
                                   "Invoice number " + QString::number(1000 + i)));
    auto& model = makeModel({shots.toStdString()});
    recordStatuses(model);
    BusyIndexer busy(*indexer_);
    model.indexWatchedDirectories();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isIndexing(); }, 5000));

    // The folder is removed from the list at once, but its removal task waits behind the held
    // scan.
    model.removeDirectory(shots);
    QTest::qWait(50);
    EXPECT_EQ(model.indexingStatus(), "Indexing Shots...") << "the removal waits for the scan";
    busy.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isIndexing(); }, 60000));
    EXPECT_EQ(shownStatuses(), (std::vector<QString>{"Indexing Shots...", "Removing indexed data for Shots...", ""}));
    // The removal runs after the scan and so deletes every record the scan wrote. Nothing from the
    // removed folder remains.
    EXPECT_TRUE(db_->allScreenshots().empty());
    EXPECT_EQ(model.totalCount(), 0);
}

TEST_F(SettingsViewModelTest, RemoveDirectoryAsksFirstThenForgetsTheFolderAndItsRecords) {
    const QString shots = folder("Shots"), other = folder("Other");
    for (int i = 0; i < 5; ++i)
        db_->insert(record(shots.toStdString() + "/shot" + std::to_string(i) + ".png", "text"));
    db_->insert(record(other.toStdString() + "/keep.png"));
    // Shots appears twice in the watched list, to show that a removal drops every entry of the
    // folder.
    auto& model = makeModel({shots.toStdString(), other.toStdString(), shots.toStdString()});

    // Declining the confirmation must leave the list and the configuration untouched; the dialog's
    // title, text and button labels are checked first.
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
    // Stderr is captured to read the notice the removal task logs.
    testing::internal::CaptureStderr();
    model.removeDirectory(shots);
    // Like the list, the configuration is saved before the removal task ends.
    EXPECT_EQ(model.directories(), QStringList{other}) << "every entry of the folder goes";
    EXPECT_EQ(AppConfig::load().watchedDirectories, std::vector<std::string>{other.toStdString()});
    EXPECT_EQ(directoriesSaved_, 1);
    // The result is kept and the capture stopped before the assertion. Otherwise a failed ASSERT
    // would return with stderr still captured.
    const bool ended = waitForTasks(indexing);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Removing indexed data for Shots...", ""})) << "one removal task";
    // The notice gives the number of records deleted, 5 here, and the folder's path.
    EXPECT_NE(log.find("[Settings] notice: Removed 5 screenshots from " + shots.toStdString() + "\n"),
              std::string::npos)
        << log;
    // The total of 1 is Other's record, read by the refresh the removal task runs when it ends.
    EXPECT_EQ(model.totalCount(), 1) << "refreshed at the end";

    // A removal that removes nothing writes no record of its own.
    QSignalSpy again(&model, &SettingsViewModel::isIndexingChanged);
    testing::internal::CaptureStderr();
    // Shots is no longer watched, yet a removal task still runs. Deleting nothing, it must log no
    // [Settings] line at all.
    model.removeDirectory(shots);
    ASSERT_TRUE(waitForTasks(again));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[Settings]"), std::string::npos);
}

TEST_F(SettingsViewModelTest, ReindexRunsEveryStepWhenTheStoreFails) {
    auto& model = makeModel({folder("a").toStdString()});
    // breakStore makes the store fail; the re-index must still show every step and then end.
    breakStore();
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    std::vector<QString> statusTexts;
    QObject::connect(&model, &SettingsViewModel::indexingStatusChanged,
                     [&] { statusTexts.push_back(model.indexingStatus()); });
    model.reindexAll();
    EXPECT_FALSE(model.isIndexing()) << "the task starts once the caller has returned";
    ASSERT_TRUE(waitForTasks(indexing));
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Cleaning up stale files...", "Re-indexing all directories...",
                                                 "Backfilling embeddings...", "Backfilling thumbnails...", ""}));
    // With the store failing, the count reads 0 rather than any earlier value.
    EXPECT_EQ(model.totalCount(), 0);
}

// The store file replaced by a backup, or deleted, between two indexed
// files: the second lands in what is at the path now, the search's own
// connection is told to follow, and the problems say so for the rest of the
// run.
TEST_F(SettingsViewModelTest, AStoreFileReplacedOrDeletedWhileRunningIsFollowedAndShown) {
    // The backup lies beside the store under home_; the first case renames it over the store's
    // path.
    const std::string backup = (home_.path() / "backup.db").string();
    struct Case {
        const char* name;
        std::function<void()> change;
        QString line;
        // Second is the image indexed after the change. Restored exists only in the backup, so it
        // shows which file the records landed in.
        std::vector<std::string> names;  // the records in the file at the path, by file name
    };
    const Case cases[] = {
        {"a backup renamed over it",
         [&] { fs::rename(backup, dbPath_); },
         "The index was replaced by another file at " + QString::fromStdString(dbPath_) +
             "; Kaviplex now uses that file",
         {"restored.png", "second.png"}},
        {"deleted", [&] { fs::remove(dbPath_); }, "The index was deleted; Kaviplex started a new one", {"second.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model, indexer and store are released in that order, so no connection is left on the
        // old file before it is deleted.
        model_.reset();
        indexer_.reset();
        db_.reset();
        fs::remove(dbPath_);
        // Shots is emptied so that first.png from the previous case is not scanned again.
        fs::remove_all(folder("Shots").toStdString());
        const QString shots = folder("Shots");
        {
            Database restored(backup);
            restored.insert(record(shots.toStdString() + "/restored.png", "restored"));
        }
        db_ = std::make_shared<Database>(dbPath_);
        // A zero interval means the store's file check is not held back by time, so the change is
        // noticed before the next indexed file.
        db_->fileCheckInterval = std::chrono::milliseconds(0);
        indexer_ = std::make_shared<Indexer>(db_);
        auto& model = makeModel({shots.toStdString()});
        int replaced = 0;
        // Counts how often the model hears that the store's file changed under it; each case
        // expects exactly one.
        model.onStoreReplaced = [&] { ++replaced; };
        QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);

        ASSERT_TRUE(writeTextImage(shots.toStdString() + "/first.png", "First receipt"));
        model.indexWatchedDirectories();
        ASSERT_TRUE(waitForTasks(indexing));
        ASSERT_EQ(model.totalCount(), 1);
        c.change();
        ASSERT_TRUE(writeTextImage(shots.toStdString() + "/second.png", "Second receipt"));
        model.indexWatchedDirectories();
        // The spy already holds the first task's two signals, so this waits for the second task.
        ASSERT_TRUE(waitForTasks(indexing, 2));

        EXPECT_TRUE(QTest::qWaitFor([&] { return replaced == 1; }, 5000));
        EXPECT_EQ(model.problems(), QStringList{c.line});
        std::vector<std::string> names;
        // A fresh Database on the path reads whatever file is there now, separately from the
        // model's connection.
        for (const Screenshot& screenshot : Database(dbPath_).allScreenshots())
            names.push_back(fs::path(screenshot.path).filename().string());
        // Sorted, since the store returns records in no order the test relies on.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        // The model's count follows the new file too: 2 after the rename and 1 after the deletion.
        EXPECT_EQ(model.totalCount(), static_cast<qint64>(c.names.size()));
    }
}

// A re-index cannot run on a damaged store: it asks to move the store aside,
// then fills a new one.
TEST_F(SettingsViewModelTest, ReindexOnADamagedStoreOffersToMoveItAsideAndFillsANewOne) {
    const QString shots = folder("Shots");
    ASSERT_TRUE(writeTextImage(shots.toStdString() + "/invoice.png", "Quarterly invoice"));
    // The thumbnail of a record of the damaged store, older than a write in progress.
    const std::string thumbnails = dataDir() + "/thumbnails";
    fs::create_directories(thumbnails);
    // A thumbnail file name belonging to no record of the new store, to be swept away after the
    // move.
    const std::string oldThumbnail = thumbnails + "/00000000-0000-4000-8000-000000000001.jpg";
    writeImage(oldThumbnail, QSize(30, 20), Qt::gray);
    // Dated an hour back, so the sweep treats it as an old thumbnail rather than one being
    // written.
    fs::last_write_time(oldThumbnail, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Released before the store file is overwritten, so that no connection holds the old file.
    indexer_.reset();
    db_.reset();
    const std::string garbage(8192, 'x');
    // 8192 bytes of 'x' are not a readable database, so the store opens as damaged.
    writeFile(dbPath_, garbage);
    db_ = std::make_shared<Database>(dbPath_);
    indexer_ = std::make_shared<Indexer>(db_);
    auto& model = makeModel({shots.toStdString()});
    ASSERT_TRUE(model.storeDamaged());
    std::vector<QString> statusTexts;
    QObject::connect(&model, &SettingsViewModel::indexingStatusChanged,
                     [&] { statusTexts.push_back(model.indexingStatus()); });
    std::vector<QString> statusWhenReplaced;
    // Records the status at each store replacement, to show the replacement happens during the
    // move step.
    model.onStoreReplaced = [&] { statusWhenReplaced.push_back(model.indexingStatus()); };

    // Declining must start no task and leave the damaged file byte for byte as it was.
    dialogs_->confirmAnswer = false;
    model.reindexAll();
    QTest::qWait(50);
    ASSERT_EQ(dialogs_->confirmations.size(), 1u);
    EXPECT_EQ(dialogs_->confirmations[0],
              (std::vector<QString>{"Move the damaged index aside?",
                                    "Kaviplex's database cannot be read, so it cannot be re-indexed in place. Its "
                                    "files are kept beside a new database, named kaviplex.db.damaged- followed by the "
                                    "date and time, and every watched folder is indexed again; opens counted before "
                                    "are lost.",
                                    "Move Aside and Re-index", "Cancel"}));
    EXPECT_TRUE(statusTexts.empty()) << "no task";
    EXPECT_EQ(readFile(dbPath_), garbage);

    dialogs_->confirmAnswer = true;
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    model.reindexAll();
    ASSERT_TRUE(waitForTasks(indexing));
    // Per-file progress lines contain "/" (for example "(1/1)") and are dropped, leaving the step
    // statuses only.
    std::erase_if(statusTexts, [](const QString& text) { return text.contains("/"); });  // a file's progress
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Moving the damaged index aside...", "Cleaning up stale files...",
                                                 "Re-indexing all directories...", "Backfilling embeddings...",
                                                 "Backfilling thumbnails...", ""}));
    EXPECT_EQ(statusWhenReplaced, std::vector<QString>{"Moving the damaged index aside..."});
    // A default Status is the healthy state, so the new store is fully usable.
    EXPECT_EQ(db_->status(), Database::Status{});
    EXPECT_FALSE(model.storeDamaged());
    EXPECT_EQ(model.problems(), QStringList());
    EXPECT_EQ(model.totalCount(), 1);
    const std::optional<Screenshot> indexed = db_->screenshotByPath(shots.toStdString() + "/invoice.png");
    ASSERT_TRUE(indexed);
    EXPECT_NE(indexed->ocrText.find("invoice"), std::string::npos) << indexed->ocrText;
    ASSERT_TRUE(indexed->thumbnailPath);
    EXPECT_TRUE(fs::exists(*indexed->thumbnailPath));
    // The sweep removed the old thumbnail, while the re-indexed record got a new one that exists.
    EXPECT_FALSE(fs::exists(oldThumbnail)) << "the old records' thumbnails are swept away";
    std::vector<std::string> copies;
    // Exactly one kept copy must sit beside the new store under home_, holding the damaged bytes.
    for (const auto& entry : fs::directory_iterator(home_.path()))
        if (entry.path().filename().string().starts_with("kaviplex.db.damaged-"))
            copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), garbage);
}

TEST_F(SettingsViewModelTest, AStoreThatCannotBeMovedAsideSaysWhyAndStaysAsItWas) {
    // A name with no room for ".damaged-" and the date and time: the rename fails.
    const std::string file = (folders_.path() / (std::string(240, 'k') + ".db")).string();
    const std::string garbage(8192, 'x');
    writeFile(file, garbage);
    indexer_.reset();
    db_ = std::make_shared<Database>(file);
    indexer_ = std::make_shared<Indexer>(db_);
    // The watched folder exists, so the only problems are the unreadable store and the failed
    // move.
    auto& model = makeModel({folder("Shots").toStdString()});
    int replaced = 0;
    model.onStoreReplaced = [&] { ++replaced; };
    std::vector<QString> statusTexts;
    QObject::connect(&model, &SettingsViewModel::indexingStatusChanged,
                     [&] { statusTexts.push_back(model.indexingStatus()); });
    // Stderr is checked only when logs go there in this build.
    if (logsToStandardError())
        testing::internal::CaptureStderr();
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    model.moveDamagedStoreAside();
    ASSERT_TRUE(waitForTasks(indexing));
    // The refresh rebuilds the problems, and the failed move's line must still be there after it.
    model.refresh();

    const QString line =
        "The damaged index could not be moved aside: filesystem error: cannot keep the file aside: "
        "File name too long [" +
        QString::fromStdString(file) + "]";
    // Two lines: the store that cannot be read, with its reason, then why the move failed,
    // including the file's path.
    EXPECT_EQ(model.problems(),
              (QStringList{"The index cannot be read: " + QString::fromStdString(db_->status().reason), line}));
    if (logsToStandardError()) {
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(log, "kaviplex [Settings] error: " + line.toStdString() + "\n"), 1u) << log;
    }
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Moving the damaged index aside...", ""}));
    // A failed move replaces nothing, so the model keeps the damaged store and the file keeps its
    // bytes.
    EXPECT_EQ(replaced, 0);
    EXPECT_TRUE(model.storeDamaged());
    EXPECT_EQ(readFile(file), garbage);
    // The folder holds just the store file and Shots, so the failed move left no partial copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders_.path()), fs::directory_iterator()), 2) << "and Shots";
}

TEST_F(SettingsViewModelTest, ProgressReportsLandOnTheMainThread) {
    auto& model = makeModel();
    struct Case {
        int current, total;
        const char* file;
        double progress;
        QString status;
    };
    // Progress is current / total: 3 / 12 gives 0.25 and 1500 / 2000 gives 0.75. A total of 0
    // gives 0.0 instead of a division. The "%1" name shows the file name is shown literally and is
    // never treated as a placeholder.
    const Case cases[] = {
        {3, 12, "a.png", 0.25, "Indexing a.png (3/12)"},
        {12, 12, "last one.png", 1.0, "Indexing last one.png (12/12)"},
        {0, 0, "none.png", 0.0, "Indexing none.png (0/0)"},
        {1500, 2000, "%1.png", 0.75, "Indexing %1.png (1500/2000)"},
    };
    for (const Case& test : cases) {
        // Joining the thread ensures the report was posted before the check that nothing has
        // changed yet.
        std::thread([handler = model.progressHandler(), test] { handler(test.current, test.total, test.file); }).join();
        EXPECT_NE(model.indexingStatus(), test.status) << "nothing changes before the main thread runs";
        // The event loop runs inside qWaitFor, and the queued report is applied there.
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
    // Only vectors of the indexer's length count: one of an earlier model is
    // embedded again. Without a model any vector counts, the empty one too.
    const auto length = static_cast<std::size_t>(indexer_->embeddingDimension()) * sizeof(double);
    // Records 1 and 5 carry vectors, 5 being 8 bytes longer than the current length. Records 2 and
    // 3 carry no vector, record 3's text is a space, and record 4 has empty text and an empty
    // vector.
    db_->insert(record("/s/1.png", "hello", Blob(length, 1)));
    db_->insert(record("/s/2.png", "hello"));
    db_->insert(record("/s/3.png", " "));
    db_->insert(record("/s/4.png", "", Blob{}));
    db_->insert(record("/s/5.png", "hello", Blob(length + 8, 1)));
    auto& model = makeModel();
    model.refresh();
    EXPECT_EQ(model.totalCount(), 5);
    EXPECT_EQ(model.withTextCount(), 4) << "white space is text";
    // With a model, only record 1 counts. Without one the length is 0, so the vectors of records
    // 1, 4 and 5 all count, giving 3.
    EXPECT_EQ(model.withEmbeddingsCount(), length > 0 ? 1 : 3);

    Autostart::registerEntry();
    // Once the store fails, every count drops to 0, while the login item is still read back.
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

    // The first assignment registers and notifies once.
    model.setLaunchAtLogin(true);
    EXPECT_TRUE(Autostart::isRegistered());
    fs::remove(entry);
    // After the entry file is removed, an equal assignment registers it again but does not notify
    // a second time.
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
    // The refresh reads the real state back and shows the switch off.
    model.refresh();
    EXPECT_FALSE(model.launchAtLogin());
}

TEST_F(SettingsViewModelTest, SaveHotkeyReportsTheShortcutEvenWhenTheFileCannotBeWritten) {
    auto& model = makeModel();
    QSignalSpy changes(&model, &SettingsViewModel::hotkeyChanged);
    // Setting the shortcut it already has emits no hotkeyChanged.
    model.setHotkey(model.hotkey());
    EXPECT_EQ(changes.count(), 0) << "an equal shortcut notifies nobody";

    const HotkeyConfig first(40, HotkeyConfig::command | HotkeyConfig::shift);
    model.setHotkey(first);
    model.saveHotkey();
    EXPECT_EQ(AppConfig::load().hotkey, first);

    // From here config saves fail. The model still reports the new shortcut to the application and
    // keeps it as its own.
    blockConfigSaves();
    const HotkeyConfig second(1, HotkeyConfig::control);
    model.setHotkey(second);
    model.saveHotkey();
    // The fixture records both shortcuts, the failed save's one included.
    EXPECT_EQ(hotkeysSaved_, (std::vector<HotkeyConfig>{first, second}));
    EXPECT_EQ(model.hotkey(), second);
    EXPECT_EQ(changes.count(), 2);
}

// Another program writes config.json between the view model's load and its
// save: an editor adds a folder in place, or replaces the file with another
// shortcut. The save applies only the view model's own change, the rest
// becomes its configuration, and the application hears of both.
TEST_F(SettingsViewModelTest, ASaveKeepsWhatAnotherProgramWroteToConfigJson) {
    const QString a = folder("A"), b = folder("B"), c = folder("C");
    const HotkeyConfig loaded(41, HotkeyConfig::command | HotkeyConfig::shift), recorded(49, HotkeyConfig::control),
        byHand(40, HotkeyConfig::option);
    // Builds config.json's text. The folders are joined with "," between quoted entries.
    const auto document = [](const QStringList& folders, const HotkeyConfig& hotkey) {
        return QString(R"({"watchedDirectories":["%1"],"hotkey":{"keyCode":%2,"modifiers":%3}})")
            .arg(folders.join(R"(",")"))
            .arg(hotkey.keyCode)
            .arg(hotkey.modifiers);
    };
    // Run by another process, as "$0" with the file's new text as $1 and the file as $2.
    const QString inPlace = R"(printf '%s' "$1" >"$2")";
    // Writes a new file and renames it over the old one, so config.json becomes a different file.
    const QString replacing = R"(printf '%s' "$1" >"$2.new" && mv "$2.new" "$2")";
    struct Case {
        const char* name;
        QString writer;  // empty: nobody writes the file
        QString written;
        std::function<void(SettingsViewModel&)> act;
        QStringList directories;
        HotkeyConfig hotkey;
        int directoriesReported;
        std::vector<HotkeyConfig> hotkeysReported;
        const char* logged;  // the record of the kept changes, if any
    };
    const auto recordShortcut = [&](SettingsViewModel& model) {
        model.setHotkey(recorded);
        model.saveHotkey();
    };
    const auto addFolder = [&](SettingsViewModel& model) {
        dialogs_->chosenDirectories = {c};
        QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
        model.pickDirectory();
        EXPECT_TRUE(waitForTasks(indexing));
    };
    // In the replacement case the file now holds the shortcut byHand. The model adds C to the
    // folder list it reads from the file, and keeps byHand as its shortcut. The application hears
    // of byHand, not of the shortcut the model loaded.
    const Case cases[] = {
        {"unchanged file", {}, {}, recordShortcut, {a}, recorded, 0, {recorded}, nullptr},
        {"folder added in place, shortcut recorded",
         inPlace,
         document({a, b}, loaded),
         recordShortcut,
         {a, b},
         recorded,
         1,
         {recorded},
         "the shortcut was saved into it"},
        {"file replaced with another shortcut, folder added",
         replacing,
         document({a}, byHand),
         addFolder,
         {a, c},
         byHand,
         1,
         {byHand},
         "the folder list was saved into it"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto& model = makeModel({a.toStdString()});
        // Both counters are cleared per case, so they count only what this case's act reports.
        hotkeysSaved_.clear();
        directoriesSaved_ = 0;
        if (!test.writer.isEmpty()) {
            // The writer runs as a separate process before the act, so the change appears between
            // the model's load and its save.
            ASSERT_EQ(
                QProcess::execute("sh", {"-c", test.writer, "sh", test.written, QString::fromStdString(configFile())}),
                0);
        }
        QSignalSpy directoryChanges(&model, &SettingsViewModel::directoriesChanged);
        if (logsToStandardError())
            testing::internal::CaptureStderr();

        test.act(model);

        std::vector<std::string> folders;
        for (const QString& path : test.directories)
            folders.push_back(path.toStdString());
        // The file holds the other program's change plus the model's own change.
        EXPECT_EQ(AppConfig::load(), (AppConfig{folders, test.hotkey}));
        EXPECT_EQ(model.directories(), test.directories);
        // directoriesChanged fires only when the list ends up different from {A}.
        EXPECT_EQ(directoryChanges.count(), test.directories == QStringList{a} ? 0 : 1);
        EXPECT_EQ(model.hotkey(), test.hotkey);
        // A folder list that changed, from the file or from the pick, is reported once.
        EXPECT_EQ(directoriesSaved_, test.directoriesReported) << "watching restarts";
        EXPECT_EQ(hotkeysSaved_, test.hotkeysReported);
        EXPECT_EQ(model.problems(), QStringList());
        if (logsToStandardError()) {
            const std::string log = testing::internal::GetCapturedStderr();
            const std::string record =
                "kaviplex [Settings] notice: config.json was changed by another program; its changes were kept, and ";
            // The notice names what the model saved into the changed file. The unchanged case must
            // log no such notice.
            EXPECT_EQ(occurrences(log, record + (test.logged ? test.logged : "")), test.logged ? 1u : 0u) << log;
        }
    }
}

// A config.json that no longer decodes when the shortcut is saved is kept
// aside, and the window says where.
TEST_F(SettingsViewModelTest, ASaveKeepsADamagedConfigJsonAside) {
    const QString shots = folder("Shots");
    auto& model = makeModel({shots.toStdString()});
    // The JSON is cut off inside a string, so it no longer decodes.
    const std::string damaged = R"({"watchedDirectories":[")" + shots.toStdString() + R"(", "/x/half)";
    writeFile(configFile(), damaged);
    const HotkeyConfig recorded(49, HotkeyConfig::control);
    model.setHotkey(recorded);
    model.saveHotkey();

    // The save writes the model's folders and the new shortcut over the damaged text.
    EXPECT_EQ(AppConfig::load(), (AppConfig{{shots.toStdString()}, recorded}));
    std::vector<std::string> copies;
    // The damaged text is kept once, beside config.json in the data folder, under a
    // "config.json.damaged-" name.
    for (const auto& entry : fs::directory_iterator(dataDir()))
        if (entry.path().filename().string().starts_with("config.json.damaged-"))
            copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), damaged);
    const auto failure = AppConfig::loadFailure();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->reason.starts_with("cannot be decoded (not valid JSON")) << failure->reason;
    // The one problem line gives the load failure's reason and where the kept copy is.
    EXPECT_EQ(model.problems().join("\n").toStdString(),
              "config.json " + failure->reason + "; your copy is at " + copies[0]);
    EXPECT_EQ(model.directories(), QStringList{shots});
    // The folder list did not change, so only the shortcut is reported.
    EXPECT_EQ(directoriesSaved_, 0);
    EXPECT_EQ(hotkeysSaved_, std::vector<HotkeyConfig>{recorded});
}

// Each case makes one fault in a data folder of its own, builds the view
// model over it and returns the line the fault must show.
TEST_F(SettingsViewModelTest, EachFaultShowsItsLineAndIsLoggedOnce) {
    struct Case {
        const char* name;
        std::function<QString(const std::string& data)> fault;
        // What to do once the model exists; by default nothing.
        std::function<void(SettingsViewModel&)> act = [](SettingsViewModel&) {};
        // When false, the [Settings] tag must not appear in the log at all.
        bool loggedHere = true;  // else the store or the configuration wrote the record
        bool wholeLine = true;  // else the line starts with the text `fault` returns
    };
    // Replaces the fixture's store and indexer with ones on the given file.
    auto openStore = [this](const std::string& file) {
        db_ = std::make_shared<Database>(file);
        indexer_ = std::make_shared<Indexer>(db_);
    };
    // This path is never created.
    const QString missing = QString::fromStdString((folders_.path() / "gone").string());
    const Case cases[] = {
        {"damaged store",
         [&](const std::string& data) {
             writeFile(data + "/kaviplex.db", std::string(8192, 'x'));
             openStore(data + "/kaviplex.db");
             makeModel();
             EXPECT_NE(db_->status().reason.find(" is damaged: "), std::string::npos);
             return "The index cannot be read: " + QString::fromStdString(db_->status().reason);
         },
         [](SettingsViewModel&) {}, false},
        {"store whose table is gone",
         [&](const std::string& data) {
             openStore(data + "/kaviplex.db");
             sqlite3* other = nullptr;
             // A second connection drops the table after the store has opened the file normally.
             sqlite3_open((data + "/kaviplex.db").c_str(), &other);
             sqlite3_exec(other, "DROP TABLE screenshots", nullptr, nullptr, nullptr);
             sqlite3_close(other);
             makeModel();
             return QString("The index cannot be read: no such table: screenshots");
         }},
        {"store of a newer version",
         [&](const std::string& data) {
             writeNewerVersionStore(data + "/kaviplex.db");
             openStore(data + "/kaviplex.db");
             makeModel();
             return "New screenshots are not indexed: " + QString::fromStdString(db_->status().reason);
         },
         [](SettingsViewModel&) {}, false},
        {"config.json kept aside",
         [&](const std::string& data) {
             writeFile(data + "/config.json", "{ not json");
             fs::create_directories(home_ / "Desktop");  // the defaults' folder
             openStore(data + "/kaviplex.db");
             // Built directly rather than through makeModel, so the constructor loads the damaged
             // config.json and keeps it aside.
             model_ = std::make_unique<SettingsViewModel>(db_, indexer_, std::make_unique<ScriptedDialogs>());
             std::string copy;
             for (const auto& entry : fs::directory_iterator(data))
                 if (entry.path().filename().string().starts_with("config.json.damaged-"))
                     copy = entry.path().string();
             EXPECT_FALSE(copy.empty());
             return "config.json " + QString::fromStdString(AppConfig::loadFailure()->reason) + "; your copy is at " +
                    QString::fromStdString(copy);
         },
         [](SettingsViewModel&) {}, false},
        {"missing watched folder",
         [&](const std::string& data) {
             openStore(data + "/kaviplex.db");
             makeModel({missing.toStdString()});
             return missing + " is missing";
         }},
        {"folder list not saved",
         [&](const std::string& data) {
             openStore(data + "/kaviplex.db");
             makeModel();
             // blockConfigSaves returns the reason the save will fail with, and the line must
             // begin with it.
             return "The folder list could not be saved: " + QString::fromStdString(blockConfigSaves());
         },
         [&](SettingsViewModel& model) {
             dialogs_->chosenDirectories = {folder("added")};
             QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
             model.pickDirectory();
             EXPECT_TRUE(waitForTasks(indexing));
         },
         true, false},
        {"shortcut not saved",
         [&](const std::string& data) {
             openStore(data + "/kaviplex.db");
             makeModel();
             return "The shortcut could not be saved: " + QString::fromStdString(blockConfigSaves());
         },
         [](SettingsViewModel& model) { model.saveHotkey(); }, true, false},
    };
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own data folder under home_, numbered by n.
        const std::string data = home_ / ("case" + std::to_string(n++));
        // XDG_DATA_HOME points at the case's folder for the duration of the case.
        ScopedEnv dataHome("XDG_DATA_HOME", data);
        fs::create_directories(data + "/Kaviplex");
        if (logsToStandardError())
            testing::internal::CaptureStderr();
        // The fault builds the model into model_ and returns the line it expects.
        const QString line = test.fault(data + "/Kaviplex");
        test.act(*model_);
        // A second refresh must neither add the line again nor log it again.
        model_->refresh();
        model_->refresh();
        if (test.wholeLine) {
            EXPECT_EQ(model_->problems(), QStringList{line});
        } else {
            ASSERT_EQ(model_->problems().size(), 1) << model_->problems().join("\n").toStdString();
            EXPECT_TRUE(model_->problems()[0].startsWith(line)) << model_->problems()[0].toStdString();
        }
        if (logsToStandardError()) {
            const std::string log = testing::internal::GetCapturedStderr();
            const std::size_t records = test.loggedHere ? 1 : 0;
            EXPECT_EQ(
                occurrences(log, "kaviplex [Settings] error: " + line.toStdString() + (test.wholeLine ? "\n" : "")),
                records)
                << log;
            // No other [Settings] line is logged beyond the expected record.
            EXPECT_EQ(occurrences(log, "[Settings]"), records) << log;
        }
        // The model is released and saves are allowed again before the next case.
        model_.reset();
        unblockConfigSaves();
    }
}

TEST_F(SettingsViewModelTest, AFailedSaveStaysShownUntilASaveSucceedsAndIsLoggedEachTime) {
    auto& model = makeModel();
    blockConfigSaves();
    if (logsToStandardError())
        testing::internal::CaptureStderr();
    // Two failed saves show a single line but log two records.
    model.saveHotkey();
    model.saveHotkey();
    ASSERT_EQ(model.problems().size(), 1);
    EXPECT_TRUE(model.problems()[0].startsWith("The shortcut could not be saved: "))
        << model.problems()[0].toStdString();
    if (logsToStandardError()) {
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(log, "[Settings] error: The shortcut could not be saved: "), 2u) << log;
    }
    unblockConfigSaves();
    QSignalSpy changes(&model, &SettingsViewModel::problemsChanged);
    // A successful save clears the line, with one problemsChanged.
    model.saveHotkey();
    EXPECT_EQ(model.problems(), QStringList());
    EXPECT_EQ(changes.count(), 1);
}

// The folders where this desktop keeps screenshots may not be made yet: a
// missing one of them is waited for without a line, one added by hand is not.
TEST_F(SettingsViewModelTest, AMissingFolderOfTheDesktopIsWaitedForQuietly) {
    // With no config.json, the model falls back to the desktop's screenshot folders under home_.
    fs::remove(configFile());
    model_ = std::make_unique<SettingsViewModel>(db_, indexer_, std::make_unique<ScriptedDialogs>());
    model_->refresh();
    EXPECT_EQ(model_->directories(), (QStringList{QString::fromStdString(home_ / "Desktop"),
                                                  QString::fromStdString(home_ / "Pictures/Screenshots")}));
    // The test expects no missing-folder line for these defaults.
    EXPECT_EQ(model_->problems(), QStringList());

    const QString gone = QString::fromStdString((folders_.path() / "gone").string());
    // Only the folder added by hand is reported missing.
    auto& model = makeModel({home_ / "Pictures/Screenshots", gone.toStdString()});
    model.refresh();
    EXPECT_EQ(model.problems(), QStringList{gone + " is missing"});
}

// The file is as the view model last wrote it, so the next save writes the
// view model's configuration whole, the change that failed included.
TEST_F(SettingsViewModelTest, AChangeThatCouldNotBeSavedIsWrittenByTheNextSave) {
    const QString a = folder("A"), b = folder("B");
    auto& model = makeModel({a.toStdString()});
    blockConfigSaves();
    dialogs_->chosenDirectories = {b};
    QSignalSpy indexing(&model, &SettingsViewModel::isIndexingChanged);
    model.pickDirectory();
    ASSERT_TRUE(waitForTasks(indexing));
    unblockConfigSaves();
    // The failed save left the file at {A}, although the model holds {A, B}.
    EXPECT_EQ(AppConfig::load().watchedDirectories, std::vector<std::string>{a.toStdString()});

    const HotkeyConfig recorded(49, HotkeyConfig::control);
    model.setHotkey(recorded);
    model.saveHotkey();
    // The next save writes the model's whole configuration, B included.
    EXPECT_EQ(AppConfig::load(), (AppConfig{{a.toStdString(), b.toStdString()}, recorded}));
    EXPECT_EQ(model.directories(), (QStringList{a, b}));
}

TEST_F(SettingsViewModelTest, AnUnreadableWatchedFolderShowsWhy) {
    const QString locked = folder("locked");
    // Others may pass through folders_ but not list it, so nobody can reach locked's path.
    fs::permissions(folders_.path(), fs::perms::owner_all | fs::perms::others_exec);
    // locked grants nobody any access.
    fs::permissions(locked.toStdString(), fs::perms::none);
    // Root reads every folder: the model is built in a child as nobody, who
    // can reach the store (it only asks its state) but not the folder.
    auto& model = makeModel({locked.toStdString()});
    // The checks inside run in the child as nobody; runAsNobody's result tells whether they
    // passed.
    EXPECT_TRUE(runAsNobody([&] {
        model.refresh();
        EXPECT_TRUE(model.problems().contains(locked + " cannot be read: Permission denied"))
            << model.problems().join("\n").toStdString();
    }));
}

// The indexer writes through the same store as the counts are read from; a
// second store stands for another process.
TEST_F(SettingsViewModelTest, WhileFollowingTheCountsFollowEveryWriteToTheStore) {
    auto& model = makeModel();
    model.refresh();
    // From here the model watches the store and updates its counts without refresh().
    model.startFollowingStore();
    db_->insert(record("/s/1.png", "total"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.totalCount() == 1; }, 5000));
    EXPECT_EQ(model.withTextCount(), 1);
    // A write by a second connection is followed as well. The record has no text, so withTextCount
    // stays 1.
    Database(dbPath_).insert(record("/s/2.png"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.totalCount() == 2; }, 5000));
    EXPECT_EQ(model.withTextCount(), 1);

    model.stopFollowingStore();
    db_->insert(record("/s/3.png"));
    // Gives the follower several checks' time in which it must not update.
    waitSeveralLooks();
    EXPECT_EQ(model.totalCount(), 2) << "not while stopped";
    model.startFollowingStore();
    // Restarting picks up the write made while stopped.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.totalCount() == 3; }, 5000)) << "the write made meanwhile";
}

TEST_F(SettingsViewModelTest, WhileFollowingAMissingFoldersLineComesAndGoesWithTheFolder) {
    const std::string gone = (folders_.path() / "Shots").string();
    const QString line = QString::fromStdString(gone) + " is missing";
    auto& model = makeModel({gone});
    model.refresh();
    ASSERT_EQ(model.problems(), QStringList{line});
    model.startFollowingStore();
    // Creating the folder clears the line; removing it brings the line back.
    fs::create_directory(gone);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.problems().isEmpty(); }, 5000));
    fs::remove(gone);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.problems() == QStringList{line}; }, 5000));

    model.stopFollowingStore();
    fs::create_directory(gone);
    waitSeveralLooks();
    // While stopped, the created folder does not clear the line.
    EXPECT_EQ(model.problems(), QStringList{line}) << "not while stopped";
}

// A subfolder the scan could not list shows like a watched folder that
// cannot be read, until a scan lists it, or its folder is no longer watched.
// Root reads every folder, so all of it runs in a child as nobody, with a
// store, an indexer and a model of its own: the fixture's indexer keeps its
// threads on the other side of the fork.
TEST_F(SettingsViewModelTest, ASubfolderTheScanCouldNotReadShowsUntilAScanReadsIt) {
    TempDir home;
    // The folder is opened to everyone so that nobody can create files in it.
    fs::permissions(home.path(), fs::perms(0777));
    EXPECT_TRUE(runAsNobody([&] {
        // Home, data and config all point into the child's own folder, away from the fixture's.
        ScopedEnv homeEnv("HOME", home.path().string());
        ScopedEnv dataEnv("XDG_DATA_HOME", home / "data");
        ScopedEnv configEnv("XDG_CONFIG_HOME", home / "config");
        const std::string shots = home / "shots", closed = home / "shots/closed";
        fs::create_directories(closed);
        // The scan will find this subfolder but cannot list it.
        fs::permissions(closed, fs::perms::none);
        AppConfig{{shots}, HotkeyConfig()}.save();
        auto db = std::make_shared<Database>(std::nullopt);
        auto indexer = std::make_shared<Indexer>(db);
        SettingsViewModel model(db, indexer, std::make_unique<ScriptedDialogs>());
        auto scan = [&] {
            // The scan runs on the indexer's executor, and the future blocks until it ends.
            asio::co_spawn(indexer->executor(), indexer->indexAll({shots}), asio::use_future).get();
            model.refresh();
        };
        const QStringList closedLine{QString::fromStdString(closed) + " cannot be read: Permission denied"};

        scan();
        EXPECT_EQ(model.problems(), closedLine);
        // Once open again, the next scan lists it and the line goes.
        fs::permissions(closed, fs::perms(0755));
        scan();
        EXPECT_EQ(model.problems(), QStringList());
        fs::permissions(closed, fs::perms::none);
        scan();
        EXPECT_EQ(model.problems(), closedLine);
        // Once the parent folder is no longer watched, the subfolder's line goes without another
        // scan.
        model.removeDirectory(QString::fromStdString(shots));
        EXPECT_EQ(model.problems(), QStringList());
        // Access is restored so the temporary folder can be deleted.
        fs::permissions(closed, fs::perms(0755));
    }));
}

// A watched folder the system's watch limit leaves unwatched is named with
// the limit, in a user namespace of the test's own whose limit is one watch,
// and no longer once it is not a watched folder. The store, indexer and
// model are the child's own, as above.
TEST_F(SettingsViewModelTest, AFolderLeftUnwatchedByTheWatchLimitShowsWhy) {
    TempDir home;
    // The child's user namespace allows one folder watch. An empty result means no such namespace
    // could be made.
    const auto ran = runWithInotifyLimits(1, 128, [&] {
        ScopedEnv homeEnv("HOME", home.path().string());
        ScopedEnv dataEnv("XDG_DATA_HOME", home / "data");
        ScopedEnv configEnv("XDG_CONFIG_HOME", home / "config");
        const std::string watched = home / "watched", scanned = home / "scanned";
        fs::create_directories(watched);
        fs::create_directories(scanned);
        AppConfig{{watched, scanned}, HotkeyConfig()}.save();
        auto db = std::make_shared<Database>(std::nullopt);
        auto indexer = std::make_shared<Indexer>(db);
        SettingsViewModel model(db, indexer, std::make_unique<ScriptedDialogs>());
        // Two folders and one watch: watched takes it, and scanned is left to periodic checks.
        asio::co_spawn(indexer->executor(), indexer->watch({watched, scanned}), asio::use_future).get();
        model.refresh();
        EXPECT_EQ(model.problems(),
                  QStringList{QString::fromStdString(scanned) +
                              " is checked for new screenshots only every few minutes: the system's limit of "
                              "folder watches is reached: fs.inotify.max_user_watches"});
        // Removing the unwatched folder clears its line.
        model.removeDirectory(QString::fromStdString(scanned));
        EXPECT_EQ(model.problems(), QStringList());
    });
    if (!ran)
        GTEST_SKIP() << "this machine allows no user namespace whose inotify limits a test can set";
    // The child ran, and this checks that its expectations passed.
    EXPECT_TRUE(*ran);
}

}  // namespace
}  // namespace kaviplex::test
