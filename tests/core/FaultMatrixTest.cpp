// What the indexer does when the world around it goes wrong: folders that
// vanish or stop being readable, drives that leave, inserts that fail,
// thumbnails that cannot be written, processes killed mid-write, full disks,
// other processes on the same store. One table per theme; each row names the
// fault it shows.
#include "Config.h"
#include "IndexerSupport.h"

#include <asio/detached.hpp>

#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>

namespace kaviplex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::IndexerTest;
using test::logsToStandardError;
using test::OutputCapture;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A tmpfs of `size` mounted on `folder` for the guard's lifetime, where this
// machine lets the test mount (as root); mounted() tells.
class TmpfsMount {
public:
    TmpfsMount(const std::string& folder, const std::string& size) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
    }
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    void unmount() {
        if (std::exchange(mounted_, false))
            umount2(folder_.c_str(), MNT_DETACH);
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

#define SKIP_UNLESS_MOUNTED(guard) \
    if (!(guard).mounted())        \
    GTEST_SKIP() << "this machine does not let the test mount a tmpfs (needs root)"

// Sets every file's modification time in `folder` back by `age`, as if the
// files had been left there long ago.
void age(const std::string& folder, std::chrono::seconds age) {
    for (const auto& entry : fs::directory_iterator(folder))
        fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - age);
}

long countFiles(const std::string& folder) {
    std::error_code ec;
    return std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator());
}

// ---------------------------------------------------------------------------
// Records whose files may still exist stay; records of files known to be gone
// go, whether the launch clean-up or the watcher finds them missing.

struct ReachCase {
    const char* fault;
    std::function<void(const std::string& folder)> apply;  // the folder holds a.png and b.png
    bool keptByCleanup;
    bool keptByWatcher;
    int deletionsReported;  // by the watcher
};

const std::vector<ReachCase>& reachCases() {
    static const std::vector<ReachCase> cases = {
        {"one file deleted, the folder still there", [](const std::string& f) { fs::remove(f + "/a.png"); }, false,
         false, 1},
        // At launch an empty folder may be the mount point of a drive that
        // is not mounted; the watcher saw each file go.
        {"every file deleted, the folder left empty",
         [](const std::string& f) { fs::remove(f + "/a.png"), fs::remove(f + "/b.png"); }, true, false, 2},
        {"the folder renamed", [](const std::string& f) { fs::rename(f, f + "-renamed"); }, true, true, 2},
        // Moved away whole first: deleted file by file in place, each file
        // would be known to be gone as the watcher saw it go.
        {"the folder deleted",
         [](const std::string& f) { fs::rename(f, f + "-doomed"), fs::remove_all(f + "-doomed"); }, true, true, 2},
        // The link replaces the file in one rename: the name is listed throughout.
        {"the target of a link gone",
         [](const std::string& f) {
             fs::create_symlink("/nowhere/at/all.png", f + "/.link");
             fs::rename(f + "/.link", f + "/a.png");
         },
         true, true, 0},
    };
    return cases;
}

class RecordsOutOfReach : public IndexerTest {
protected:
    // A folder holding a.png and b.png with a record each.
    std::string prepare(const std::string& name) {
        const std::string folder = folder_ / name;
        fs::create_directories(folder);
        for (const char* file : {"a.png", "b.png"}) {
            writeFile(folder + "/" + file, "x");
            storeRecord(folder + "/" + file, "text", true);
        }
        return folder;
    }

    // Lets the watcher deliver a change of `trigger` and waits until the
    // indexer has served what it reported.
    void settleWatcher(const OutputCapture& output, const std::string& trigger, int reports) {
        writeFile(trigger + "/poke.txt", "x");
        output.waitFor("[Kaviplex] Detected deleted file: ", reports);
        std::this_thread::sleep_for(200ms);
        run(indexer_->stopWatching());  // queued behind the reports' tasks
    }
};

TEST_F(RecordsOutOfReach, LaunchCleanupDeletesOnlyRecordsOfFilesKnownToBeGone) {
    for (std::size_t i = 0; i < reachCases().size(); ++i) {
        const ReachCase& c = reachCases()[i];
        const std::string folder = prepare("cleanup-" + std::to_string(i));
        c.apply(folder);
        run(indexer_->cleanupStale());
        EXPECT_EQ(hasRecord(folder + "/a.png"), c.keptByCleanup) << c.fault;
    }
}

TEST_F(RecordsOutOfReach, WatcherDeletesOnlyRecordsOfFilesKnownToBeGone) {
    TempDir trigger;
    for (std::size_t i = 0; i < reachCases().size(); ++i) {
        const ReachCase& c = reachCases()[i];
        const std::string folder = prepare("watch-" + std::to_string(i));
        run(indexer_->watch({folder, trigger.path().string()}));
        std::string printed;
        {
            OutputCapture output(STDOUT_FILENO);
            c.apply(folder);
            settleWatcher(output, trigger.path().string(), c.deletionsReported);
            printed = output.text();
        }
        EXPECT_EQ(hasRecord(folder + "/a.png"), c.keptByWatcher) << c.fault << "\n" << printed;
    }
}

TEST_F(RecordsOutOfReach, ADriveThatIsNotMountedKeepsItsRecords) {
    const std::string drive = folder_ / "drive";
    TmpfsMount mount(drive, "4m");
    SKIP_UNLESS_MOUNTED(mount);
    for (const char* file : {"a.png", "b.png"}) {
        writeFile(drive + "/" + file, "x");
        storeRecord(drive + "/" + file, "text", true);
    }
    TempDir trigger;
    EXPECT_EQ(run(indexer_->cleanupStale()), 0);  // sees the drive mounted
    run(indexer_->watch({drive, trigger.path().string()}));

    // Unmounted while running: the watcher lists an empty mount point.
    OutputCapture output(STDOUT_FILENO);
    mount.unmount();
    settleWatcher(output, trigger.path().string(), 2);
    EXPECT_TRUE(hasRecord(drive + "/a.png")) << output.text();
    EXPECT_EQ(run(indexer_->cleanupStale()), 0);

    // The next launch knows nothing of the drive: its empty mount point keeps them too.
    indexer_ = std::make_unique<Indexer>(db_);
    EXPECT_EQ(run(indexer_->cleanupStale()), 0);
    EXPECT_TRUE(hasRecord(drive + "/b.png"));
}

// Root reads every folder, so the unreadable folder is tried as "nobody".
TEST(RecordsOutOfReachAsAnotherUser, AnUnreadableFolderKeepsItsRecords) {
    TempDir home;
    fs::permissions(home.path(), fs::perms(0777));
    EXPECT_TRUE(test::runAsNobody([&] {
        test::ScopedEnv homeEnv("HOME", home.path().string());
        test::ScopedEnv dataEnv("XDG_DATA_HOME", (home.path() / "data").string());
        const std::string folder = home / "shots";
        fs::create_directories(folder);
        writeFile(folder + "/a.png", "x");
        auto db = std::make_shared<Database>(std::nullopt);
        db->insert(Screenshot{"A", folder + "/a.png", Clock::now(), "text", 0});
        fs::permissions(folder, fs::perms::none);
        Indexer indexer(db);
        EXPECT_EQ(asio::co_spawn(indexer.executor(), indexer.cleanupStale(), asio::use_future).get(), 0);
        EXPECT_TRUE(db->screenshotByPath(folder + "/a.png"));
    }));
}

// A subfolder closed to the user stays among the unreadable ones (which the
// settings window shows) until a scan of its watched folder reads it; a scan
// of another folder leaves it be, and a closed watched folder, which the
// window names by itself, is not among them.
TEST(RecordsOutOfReachAsAnotherUser, TheScanKeepsTheSubfoldersItCannotReadUntilItReadsThem) {
    TempDir home;
    fs::permissions(home.path(), fs::perms(0777));
    EXPECT_TRUE(test::runAsNobody([&] {
        test::ScopedEnv homeEnv("HOME", home.path().string());
        test::ScopedEnv dataEnv("XDG_DATA_HOME", (home.path() / "data").string());
        const std::string shots = home / "shots", closed = home / "shots/closed", other = home / "other";
        fs::create_directories(closed);
        fs::create_directories(other);
        fs::permissions(closed, fs::perms::none);
        fs::permissions(other, fs::perms::none);
        Indexer indexer(std::make_shared<Database>(std::nullopt));
        auto scan = [&](const std::string& folder) {
            asio::co_spawn(indexer.executor(), indexer.indexAll({folder}), asio::use_future).get();
        };
        const std::vector<Indexer::UnreadableFolder> closedOnly{{closed, "Permission denied"}};

        scan(shots);
        EXPECT_EQ(indexer.unreadableSubfolders(), closedOnly);
        fs::permissions(closed, fs::perms(0755));
        scan(other);
        EXPECT_EQ(indexer.unreadableSubfolders(), closedOnly);
        scan(shots);
        EXPECT_TRUE(indexer.unreadableSubfolders().empty());
        fs::permissions(other, fs::perms(0755));
    }));
}

// A watched folder closed to the user holds nothing up: watch() returns, and
// a new file in the other watched folder is indexed. A watch that never
// returns ends the child at its alarm, which fails the test.
TEST(RecordsOutOfReachAsAnotherUser, AClosedWatchedFolderHoldsUpNoOtherFolder) {
    TempDir home;
    fs::permissions(home.path(), fs::perms(0777));
    EXPECT_TRUE(test::runAsNobody([&] {
        alarm(60);
        test::ScopedEnv homeEnv("HOME", home.path().string());
        test::ScopedEnv dataEnv("XDG_DATA_HOME", (home.path() / "data").string());
        const std::string closed = home / "closed", open = home / "open";
        fs::create_directories(closed);
        fs::create_directories(open);
        fs::permissions(closed, fs::perms::none);
        auto db = std::make_shared<Database>(std::nullopt);
        Indexer indexer(db);
        auto watching = asio::co_spawn(indexer.executor(), indexer.watch({closed, open}), asio::use_future);
        ASSERT_EQ(watching.wait_for(10s), std::future_status::ready);

        test::drawText(home / "drawn.png", "Quarterly invoice");
        fs::rename(home / "drawn.png", open + "/a.png");
        EXPECT_TRUE(test::eventually([&] { return db->screenshotByPath(open + "/a.png").has_value(); }));
        fs::permissions(closed, fs::perms(0755));
    }));
}

// ---------------------------------------------------------------------------
// A subfolder of a watched folder changed while the program was not running,
// as the next launch finds it: its clean-up, then its scan. A subfolder gone
// loses its records; one renamed takes them along where its files are as
// they were recognised; the watched folder itself missing keeps them.

class SubfolderBetweenLaunches : public IndexerTest {
protected:
    // The watched folder holds top.png and the subfolder "old" with x.png
    // and deep/y.png, indexed, x.png opened once.
    void SetUp() override {
        addImage(watched_ + "/top.png", "Quarterly invoice");
        addImage(watched_ + "/old/x.png", "Meeting notes");
        addImage(watched_ + "/old/deep/y.png", "Boarding pass");
        ASSERT_EQ(run(indexer_->indexAll({watched_})), 3);
        db_->incrementOpenCount(record(watched_ + "/old/x.png").id);
        for (const char* file : {"/old/x.png", "/old/deep/y.png"})
            before_[file] = record(watched_ + file);
    }

    // The next launch, with a new indexer over the same store.
    int launch() {
        indexer_ = std::make_unique<Indexer>(db_);
        const int removed = run(indexer_->cleanupStale({watched_}));
        run(indexer_->indexAll({watched_}));
        return removed;
    }

    std::string watched_ = folder_ / "A";
    std::map<std::string, Screenshot> before_;  // by path within the watched folder
};

TEST_F(SubfolderBetweenLaunches, ADeletedSubfolderLosesItsRecordsAndThumbnails) {
    fs::remove_all(watched_ + "/old");
    EXPECT_EQ(launch(), 2);
    for (const auto& [file, screenshot] : before_) {
        EXPECT_FALSE(hasRecord(watched_ + file)) << file;
        EXPECT_FALSE(fs::exists(*screenshot.thumbnailPath)) << file;
    }
    EXPECT_EQ(db_->counts().total, 1);
}

// A file written after it was recognised does not match its record: that
// record goes, and the scan recognises the file as a new one.
TEST_F(SubfolderBetweenLaunches, ARenamedSubfolderKeepsTheIdsAndOpensOfFilesAsTheyWere) {
    fs::rename(watched_ + "/old", watched_ + "/new");
    fs::last_write_time(watched_ + "/new/deep/y.png", fs::last_write_time(watched_ + "/new/deep/y.png") + 1s);
    EXPECT_EQ(launch(), 1);

    const Screenshot x = record(watched_ + "/new/x.png");
    EXPECT_EQ(x.id, before_["/old/x.png"].id);
    EXPECT_EQ(x.openCount, 1);
    EXPECT_TRUE(fs::exists(*x.thumbnailPath));
    const Screenshot y = record(watched_ + "/new/deep/y.png");
    EXPECT_NE(y.id, before_["/old/deep/y.png"].id);
    EXPECT_FALSE(fs::exists(*before_["/old/deep/y.png"].thumbnailPath));
    EXPECT_FALSE(hasRecord(watched_ + "/old/x.png"));
    EXPECT_EQ(db_->counts().total, 3);
}

TEST_F(SubfolderBetweenLaunches, TheWatchedFolderMissingKeepsEveryRecord) {
    fs::rename(watched_, watched_ + "-elsewhere");
    EXPECT_EQ(launch(), 0);
    for (const auto& [file, screenshot] : before_)
        EXPECT_EQ(record(watched_ + file).id, screenshot.id) << file;
    EXPECT_TRUE(hasRecord(watched_ + "/top.png"));
}

// A subfolder missing on a drive mounted inside the watched folder may be a
// drive of its own that left: its records stay. So do those of the drive's
// own folder once it is unmounted, an empty folder left behind.
TEST_F(SubfolderBetweenLaunches, ASubfolderMissingOnAnotherDriveKeepsItsRecords) {
    const std::string drive = watched_ + "/drive";
    TmpfsMount mount(drive, "4m");
    SKIP_UNLESS_MOUNTED(mount);
    fs::create_directories(drive + "/sub");
    writeFile(drive + "/sub/a.png", "x");
    writeFile(drive + "/b.png", "x");
    storeRecord(drive + "/sub/a.png", "text", false);
    storeRecord(drive + "/b.png", "text", false);
    fs::remove_all(drive + "/sub");
    EXPECT_EQ(run(indexer_->cleanupStale({watched_})), 0);
    mount.unmount();
    EXPECT_EQ(launch(), 0);
    EXPECT_TRUE(hasRecord(drive + "/sub/a.png"));
    EXPECT_TRUE(hasRecord(drive + "/b.png"));
}

// Root reads every folder, so the closed subfolder is tried as "nobody"; a
// deleted one beside it goes in the same clean-up.
TEST(SubfolderBetweenLaunchesAsAnotherUser, AnUnreadableSubfolderKeepsItsRecords) {
    TempDir home;
    fs::permissions(home.path(), fs::perms(0777));
    EXPECT_TRUE(test::runAsNobody([&] {
        test::ScopedEnv homeEnv("HOME", home.path().string());
        test::ScopedEnv dataEnv("XDG_DATA_HOME", (home.path() / "data").string());
        const std::string shots = home / "shots";
        auto db = std::make_shared<Database>(std::nullopt);
        for (const char* file : {"top.png", "closed/a.png", "gone/b.png"}) {
            fs::create_directories(fs::path(shots + "/" + file).parent_path());
            writeFile(shots + "/" + file, "x");
            db->insert(Screenshot{file, shots + "/" + file, Clock::now(), "text", 0});
        }
        fs::permissions(shots + "/closed", fs::perms::none);
        fs::remove_all(shots + "/gone");
        Indexer indexer(db);
        EXPECT_EQ(asio::co_spawn(indexer.executor(), indexer.cleanupStale({shots}), asio::use_future).get(), 1);
        EXPECT_TRUE(db->screenshotByPath(shots + "/closed/a.png"));
        EXPECT_FALSE(db->screenshotByPath(shots + "/gone/b.png"));
        fs::permissions(shots + "/closed", fs::perms(0755));
    }));
}

// ---------------------------------------------------------------------------
// The data folder holds the text and a picture of every screenshot: private
// to its owner whatever the umask, and tightened where an earlier version
// left it open.

class PrivateFiles : public test::HomeTest {
protected:
    static fs::perms mode(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }
};

TEST_F(PrivateFiles, EveryFileIsTheOwnersAloneWhateverTheUmask) {
    const mode_t saved = umask(0);
    {
        AppConfig::defaults().save();
        auto db = std::make_shared<Database>(std::nullopt);
        db->insert(Screenshot{"A", "/x/a.png", Clock::now(), "text", 0});
        Indexer indexer(db);
        TempDir folder;
        test::drawText(folder / "a.png", "Quarterly invoice summary");
        asio::co_spawn(indexer.executor(), indexer.index(folder / "a.png"), asio::use_future).get();
        const std::string thumbnail = *db->screenshotByPath(folder / "a.png")->thumbnailPath;

        const std::pair<std::string, fs::perms> expected[] = {
            {dataDir(), fs::perms(0700)},
            {dataDir() + "/config.json", fs::perms(0600)},
            {dataDir() + "/kaviplex.db", fs::perms(0600)},
            {dataDir() + "/kaviplex.db-wal", fs::perms(0600)},
            {dataDir() + "/kaviplex.db-shm", fs::perms(0600)},
            {dataDir() + "/thumbnails", fs::perms(0700)},
            {thumbnail, fs::perms(0600)},
        };
        for (const auto& [path, perms] : expected)
            EXPECT_EQ(mode(path), perms) << path;
    }
    umask(saved);
}

TEST_F(PrivateFiles, WhatAnEarlierVersionLeftOpenIsTightened) {
    fs::create_directories(dataDir() + "/thumbnails");
    writeFile(dataDir() + "/config.json", "{}");
    writeFile(dataDir() + "/thumbnails/A.jpg", "jpeg");
    for (const char* path : {"", "/thumbnails"})
        fs::permissions(dataDir() + path, fs::perms(0755));
    for (const char* path : {"/config.json", "/thumbnails/A.jpg"})
        fs::permissions(dataDir() + path, fs::perms(0644));

    auto db = std::make_shared<Database>(std::nullopt);
    db->insert(Screenshot{"A", "/x/a.png", Clock::now(), "text", 0, std::nullopt, std::nullopt,
                          dataDir() + "/thumbnails/A.jpg"});
    Indexer indexer(db);
    asio::co_spawn(indexer.executor(), indexer.cleanupStale(), asio::use_future).get();

    EXPECT_EQ(mode(dataDir()), fs::perms(0700));
    EXPECT_EQ(mode(dataDir() + "/thumbnails"), fs::perms(0700));
    EXPECT_EQ(mode(dataDir() + "/config.json"), fs::perms(0600));
    EXPECT_EQ(mode(dataDir() + "/thumbnails/A.jpg"), fs::perms(0600));
}

// ---------------------------------------------------------------------------
// Failures are seen, and nothing is left behind.

using FailuresTest = IndexerTest;

TEST_F(FailuresTest, AFailedInsertLeavesNoThumbnail) {
    addImage(folder_ / "a.png", "Quarterly invoice summary");
    Sqlite(dataDir() + "/kaviplex.db").write([](SqliteConnection& db) {
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON screenshots BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    OutputCapture output(STDOUT_FILENO);

    EXPECT_EQ(run(indexer_->indexAll({folder_.path().string()})), 0);

    EXPECT_NE(output.text().find("[1/1] Failed: a.png \u2014 refused"), std::string::npos) << output.text();
    EXPECT_EQ(countFiles(dataDir() + "/thumbnails"), 0);
}

// A scan reads the files after the current one ahead, thumbnails included: a
// store error that ends it leaves no thumbnail of a file it did not store,
// whether that file's reading was back or still under way.
TEST_F(FailuresTest, AScanEndedByAStoreErrorLeavesNoThumbnailOfFilesReadAhead) {
    for (int i = 0; i < 6; ++i)
        addImage(folder_ / ("shot" + std::to_string(i) + ".png"), "Invoice number " + std::to_string(1000 + i));
    auto scan = indexer_->indexAll({folder_.path().string()}, [&](int k, int, const std::string&) {
        if (k == 1)
            Sqlite(dataDir() + "/kaviplex.db").write([](SqliteConnection& c) { c.execute("DROP TABLE screenshots"); });
    });
    {
        OutputCapture output(STDOUT_FILENO);
        EXPECT_THROW(run(std::move(scan)), SqliteError);
    }

    // Only the first file's thumbnail stays, once the readings under way are back.
    const std::string thumbnails = dataDir() + "/thumbnails";
    auto settled = [&] {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(10ms))
            if (countFiles(thumbnails) == 1)
                return true;
        return false;
    };
    EXPECT_TRUE(settled()) << countFiles(thumbnails) << " thumbnails";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(countFiles(thumbnails), 1);
}

TEST_F(FailuresTest, LaunchCleanupRemovesLeftoversAndMakesThumbnailsPrivate) {
    writeFile(folder_ / "a.png", "x");
    writeFile(folder_ / "b.png", "x");
    const auto kept = storeRecord(folder_ / "a.png", "one", true);
    const auto bare = storeRecord(folder_ / "b.png", "two", false);
    const std::string thumbnails = dataDir() + "/thumbnails";
    const struct {
        const char* fault;
        const char* name;
        bool old;
        bool stays;
    } files[] = {
        {"a write killed before its rename", ".ABC.jpg.x1Y2z3", true, false},
        {"an insert that failed after its thumbnail", "ORPHAN.jpg", true, false},
        {"another process's thumbnail before its insert", "YOUNG.jpg", false, true},
        {"a backfill's thumbnail whose record was not updated", "ID1.jpg", true, true},
    };
    for (const auto& file : files)
        writeFile(thumbnails + "/" + file.name, "jpeg");
    fs::permissions(*kept.thumbnailPath, fs::perms(0644));
    age(thumbnails, 1h);
    for (const auto& file : files)
        if (!file.old)
            fs::last_write_time(thumbnails + "/" + file.name, fs::file_time_type::clock::now());

    run(indexer_->cleanupStale());

    ASSERT_EQ(bare.id, "ID1");
    for (const auto& file : files)
        EXPECT_EQ(fs::exists(thumbnails + "/" + file.name), file.stays) << file.fault;
    EXPECT_EQ(fs::status(*kept.thumbnailPath).permissions(), fs::perms(0600));
}

TEST_F(FailuresTest, ThumbnailsThatCannotBeWrittenAreLoggedOnceAndCountNoFailure) {
    addImage(folder_ / "a.png", "Quarterly invoice summary");
    addImage(folder_ / "b.png", "Weather forecast for Tuesday");
    fs::remove_all(dataDir() + "/thumbnails");
    writeFile(dataDir() + "/thumbnails", "a file where the folder was");
    OutputCapture output(STDOUT_FILENO);
    OutputCapture errors(STDERR_FILENO);

    EXPECT_EQ(run(indexer_->indexAll({folder_.path().string()})), 2);

    EXPECT_NE(output.text().find("Done. Indexed: 2, Skipped (already indexed): 0, Failed: 0"), std::string::npos);
    EXPECT_FALSE(record(folder_ / "a.png").thumbnailPath);
    EXPECT_FALSE(record(folder_ / "b.png").thumbnailPath);
    if (logsToStandardError()) {
        EXPECT_EQ(test::occurrences(errors.text(), "Thumbnails could not be written: "), 1u) << errors.text();
    }
}

TEST_F(FailuresTest, AStoreOfANewerVersionIsNeitherWrittenNorCleanedUp) {
    writeFile(folder_ / "a.png", "x");
    storeRecord(folder_ / "gone.png", "text", false);
    Sqlite(dataDir() + "/kaviplex.db").write([](SqliteConnection& db) {
        db.execute("INSERT INTO applied_migrations (identifier) VALUES ('v99')");
    });
    db_ = std::make_shared<Database>(std::nullopt);
    indexer_ = std::make_unique<Indexer>(db_);
    ASSERT_EQ(db_->status().state, Database::Status::State::readOnly);

    EXPECT_EQ(run(indexer_->indexAll({folder_.path().string()})), 0);
    EXPECT_EQ(run(indexer_->cleanupStale()), 0);
    EXPECT_TRUE(hasRecord(folder_ / "gone.png"));
    EXPECT_FALSE(hasRecord(folder_ / "a.png"));
}

// Two indexers on one store (as two processes would be) scanning one folder
// at once: every file is stored once, nobody reports a failure, and no
// thumbnail of a lost race stays behind.
// A subfolder that fails to list with something other than "permission
// denied" (here the folder of a process that has ended, as a stale network
// mount fails) is skipped with a line, and the scan goes on past it.
TEST_F(FailuresTest, AScanGoesOnPastASubfolderThatCannotBeListed) {
    for (const char* name : {"a/1.png", "a/2.png", "b/1.png", "c/1.png", "d/e/1.png", "top.png"}) {
        fs::create_directories(fs::path(folder_ / name).parent_path());
        writeFile(folder_ / name, "not an image");
    }
    const std::string stale = folder_ / "stale";
    fs::create_directories(stale);
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    const bool mounted =
        mount(("/proc/" + std::to_string(child)).c_str(), stale.c_str(), nullptr, MS_BIND, nullptr) == 0;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (!mounted)
        GTEST_SKIP() << "this machine does not let the test bind-mount a folder (needs root)";

    OutputCapture output(STDOUT_FILENO);
    run(indexer_->indexAll({folder_.path().string()}));
    umount2(stale.c_str(), MNT_DETACH);
    const auto lines = output.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Skipped folder " + stale + ": No such process"), lines.end())
        << output.text();
    EXPECT_EQ(indexer_->unreadableSubfolders(), (std::vector<Indexer::UnreadableFolder>{{stale, "No such process"}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Found 6 images to process."), lines.end()) << output.text();
    EXPECT_EQ(lines.back(), "Done. Indexed: 0, Skipped (already indexed): 0, Failed: 6") << output.text();
}

TEST_F(FailuresTest, TwoIndexersOnOneFolderStoreEachFileOnce) {
    for (int i = 0; i < 6; ++i)
        addImage(folder_ / ("shot" + std::to_string(i) + ".png"), "Invoice number " + std::to_string(1000 + i));
    auto otherDb = std::make_shared<Database>(dataDir() + "/kaviplex.db");
    Indexer other(otherDb);
    OutputCapture output(STDOUT_FILENO);

    auto first = asio::co_spawn(indexer_->executor(), indexer_->indexAll({folder_.path().string()}), asio::use_future);
    auto second = asio::co_spawn(other.executor(), other.indexAll({folder_.path().string()}), asio::use_future);
    EXPECT_EQ(first.get() + second.get(), 6);

    EXPECT_EQ(output.text().find("Failed: shot"), std::string::npos) << output.text();
    EXPECT_EQ(db_->allScreenshots().size(), 6u);
    EXPECT_EQ(countFiles(dataDir() + "/thumbnails"), 6);
}

// An open counted while a re-index fills in thumbnails stays counted: the
// backfill writes only the column it fills.
TEST_F(FailuresTest, BackfillKeepsOpensCountedMeanwhile) {
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        const std::string path = addImage(folder_ / ("s" + std::to_string(i) + ".png"), "Invoice " + std::to_string(i));
        ids.push_back(storeRecord(path, "Invoice", false).id);
    }
    std::atomic<bool> done{false};
    int opens = 0;
    std::thread opener([&] {
        Database other(dataDir() + "/kaviplex.db");
        while (!done) {
            other.incrementOpenCount(ids[static_cast<std::size_t>(opens) % ids.size()]);
            ++opens;
            std::this_thread::sleep_for(1ms);
        }
    });
    const int filled = run(indexer_->backfillThumbnails());
    done = true;
    opener.join();

    EXPECT_EQ(filled, 8);
    std::int64_t counted = 0;
    for (const auto& screenshot : db_->allScreenshots())
        counted += screenshot.openCount;
    EXPECT_EQ(counted, opens);
}

// ---------------------------------------------------------------------------
// A full disk ends a scan at once and pauses the watcher until there is room.

class FullDiskTest : public ::testing::Test {
protected:
    TempDir home_;
    test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    test::ScopedEnv dataEnv_{"XDG_DATA_HOME", (home_.path() / "data").string()};
    TmpfsMount disk_{home_ / "data", "4m"};
    TempDir folder_;

    // Leaves the disk without a byte of room; removing `filler` gives it back.
    std::string fill() {
        const std::string filler = home_ / "data/filler";
        std::ofstream out(filler, std::ios::binary);
        std::vector<char> block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
        return filler;
    }
};

TEST_F(FullDiskTest, AScanEndsAtTheFirstFullDiskAndTheWatcherWaitsForRoom) {
    SKIP_UNLESS_MOUNTED(disk_);
    auto db = std::make_shared<Database>(std::nullopt);
    Indexer indexer(db);
    for (int i = 0; i < 4; ++i)
        test::drawText(folder_ / ("shot" + std::to_string(i) + ".png"), "Invoice number " + std::to_string(1000 + i));
    const std::string filler = fill();
    auto runOn = [&](auto operation) {
        return asio::co_spawn(indexer.executor(), std::move(operation), asio::use_future).get();
    };
    OutputCapture output(STDOUT_FILENO);

    EXPECT_EQ(runOn(indexer.indexAll({folder_.path().string()})), 0);
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 4u) << output.text();  // found, one failure, empty, summary
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[1/4\] Failed: shot\d\.png — .*full.*)"))) << lines[1];
    EXPECT_EQ(lines[3], "Done. Indexed: 0, Skipped (already indexed): 0, Failed: 1");
    EXPECT_TRUE(indexer.storeIsFull());

    // While full, a new file is not even recognised; with room again the next one is indexed.
    TempDir watched;
    runOn(indexer.watch({watched.path().string()}));
    test::drawText(watched / "while-full.png", "Quarterly invoice summary");
    output.waitFor("Detected new file: while-full.png");
    std::this_thread::sleep_for(1s);  // its quiet period passes while the disk is full
    fs::remove(filler);
    test::drawText(watched / "with-room.png", "Weather forecast for Tuesday");
    EXPECT_TRUE(output.waitFor("[Kaviplex] Indexed: with-room.png")) << output.text();
    EXPECT_FALSE(indexer.storeIsFull());
    runOn(indexer.stopWatching());
    EXPECT_EQ(output.text().find("Failed to index while-full.png"), std::string::npos) << output.text();
    EXPECT_FALSE(db->screenshotByPath(watched / "while-full.png"));
    EXPECT_TRUE(db->screenshotByPath(watched / "with-room.png"));
}

// Launched on a disk that is already full, the store cannot make its -wal
// and -shm files: both connections read what is indexed, a write fails as
// on a full disk, and the first call that finds room opens the file for
// writing again, in each connection. The folder's name holds what a URI
// would take for its own syntax.
TEST_F(FullDiskTest, AStoreOpenedOnAFullDiskIsReadAndWrittenOnceThereIsRoom) {
    SKIP_UNLESS_MOUNTED(disk_);
    const fs::path folder = home_ / "data/odd ?#%41 name";
    fs::create_directories(folder);
    const std::string file = folder / "kaviplex.db";
    auto shot = [&](const std::string& id, int number) {
        return Screenshot{id, folder_ / (id + ".png"), Clock::now(),
                          "Invoice number " + std::to_string(number), 0};
    };
    {
        Database earlier(file);
        for (int i = 0; i < 3; ++i)
            earlier.insert(shot("shot" + std::to_string(i), 1000 + i));
    }
    const std::string filler = fill();
    auto db = std::make_shared<Database>(file);
    Database search(file);
    for (const Database* store : {db.get(), &search}) {
        const Database::Status status = store->status();
        EXPECT_EQ(status.state, Database::Status::State::full);
        EXPECT_NE(status.reason.find("is full"), std::string::npos) << status.reason;
    }
    EXPECT_EQ(search.searchFTS("invoice", 10).size(), 3u);
    EXPECT_EQ(db->counts().total, 3);
    try {
        db->insert(shot("later", 2000));
        ADD_FAILURE() << "wrote on a full disk";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_FULL) << e.what();
    }
    EXPECT_TRUE(Indexer(db).storeIsFull()) << "the settings window's line";

    fs::remove(filler);
    db->insert(shot("later", 2000));
    EXPECT_EQ(db->status().state, Database::Status::State::ready);
    EXPECT_EQ(search.searchFTS("invoice", 10).size(), 4u);
    EXPECT_EQ(search.status().state, Database::Status::State::ready);
    EXPECT_FALSE(Indexer(db).storeIsFull());
}

// A store that was never written holds nothing to read: on a full disk its
// opening fails with the disk's error.
TEST_F(FullDiskTest, ANewStoreOnAFullDiskIsNotOpened) {
    SKIP_UNLESS_MOUNTED(disk_);
    fill();
    try {
        Database store(std::nullopt);
        ADD_FAILURE() << "opened: " << store.status().reason;
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.primaryCode() == SQLITE_IOERR || e.primaryCode() == SQLITE_FULL) << e.what();
    }
}

// ---------------------------------------------------------------------------
// The system's inotify limits reached, in a user namespace whose limits the
// test lowers: the folders left unwatched are named with the reason while
// they are watched, and a new file in one of them is indexed all the same.

struct LimitCase {
    const char* fault;
    long watches;
    long instances;
    std::size_t firstUnwatched;  // of the five folders
    const char* reason;
};

const LimitCase limitCases[] = {
    {"watches for two of five folders", 2, 128, 2,
     "the system's limit of folder watches is reached: fs.inotify.max_user_watches"},
    {"no inotify instance left", 100, 0, 0,
     "the system's limit of inotify instances is reached: fs.inotify.max_user_instances"},
};

TEST(InotifyLimits, TheFoldersLeftUnwatchedAreNamedAndScanned) {
    for (const LimitCase& limits : limitCases) {
        SCOPED_TRACE(limits.fault);
        TempDir home;
        std::vector<std::string> folders;
        for (int i = 0; i < 5; ++i) {
            folders.push_back(home / ("f" + std::to_string(i)));
            fs::create_directory(folders.back());
        }
        const auto ran = test::runWithInotifyLimits(limits.watches, limits.instances, [&] {
            alarm(60);
            test::ScopedEnv homeEnv("HOME", home.path().string());
            test::ScopedEnv dataEnv("XDG_DATA_HOME", home / "data");
            auto db = std::make_shared<Database>(std::nullopt);
            Indexer indexer(db);
            indexer.setScanPeriod(100ms);
            auto runOn = [&](auto operation) {
                return asio::co_spawn(indexer.executor(), std::move(operation), asio::use_future).get();
            };
            runOn(indexer.watch(folders));
            std::vector<Indexer::UnwatchedFolder> expected;
            for (std::size_t i = limits.firstUnwatched; i < folders.size(); ++i)
                expected.push_back({folders[i], limits.reason});
            EXPECT_EQ(indexer.unwatchedFolders(), expected);

            test::drawText(home / "drawn.png", "Quarterly invoice");
            fs::rename(home / "drawn.png", folders.back() + "/new.png");
            EXPECT_TRUE(test::eventually([&] { return db->screenshotByPath(folders.back() + "/new.png").has_value(); }));
            runOn(indexer.stopWatching());
            EXPECT_TRUE(indexer.unwatchedFolders().empty());
        });
        if (!ran)
            GTEST_SKIP() << "this machine allows no user namespace whose inotify limits a test can set";
        EXPECT_TRUE(*ran);
    }
}

// The re-embedding, a scan and a backfill that a full disk stopped are handed
// back once the indexer finds room, with no new file to prompt it.
TEST_F(FullDiskTest, WorkStoppedForTheDiskIsHandedBackOnceThereIsRoom) {
    SKIP_UNLESS_MOUNTED(disk_);
    auto db = std::make_shared<Database>(std::nullopt);
    Indexer indexer(db);
    ASSERT_GT(indexer.embeddingDimension(), 0);
    indexer.setRoomCheckPeriod(50ms);
    constexpr int records = 20;
    for (int i = 0; i < records; ++i) {
        Screenshot screenshot;
        screenshot.id = "ID" + std::to_string(i);
        screenshot.path = folder_ / ("gone" + std::to_string(i) + ".png");
        screenshot.createdAt = Clock::now();
        screenshot.ocrText = "Quarterly invoice summary for the northern region, number " + std::to_string(i);
        db->insert(screenshot);
    }
    test::drawText(folder_ / "shot.png", "Invoice number 1000");
    std::promise<Indexer::StoppedWork> handedBack;
    indexer.onRoomAgain([&](Indexer::StoppedWork work) { handedBack.set_value(std::move(work)); });
    auto runOn = [&](auto operation) {
        return asio::co_spawn(indexer.executor(), std::move(operation), asio::use_future).get();
    };
    const std::string filler = fill();

    EXPECT_THROW(runOn(indexer.backfillEmbeddings()), SqliteError);
    EXPECT_TRUE(indexer.storeIsFull());  // what the settings window's line shows
    EXPECT_EQ(runOn(indexer.indexAll({folder_.path().string()})), 0);
    EXPECT_EQ(runOn(indexer.backfillThumbnails()), 0);

    fs::remove(filler);
    auto handed = handedBack.get_future();
    ASSERT_EQ(handed.wait_for(10s), std::future_status::ready);
    Indexer::StoppedWork expected;
    expected.folders = {folder_.path().string()};
    expected.embeddings = true;
    expected.thumbnails = true;
    EXPECT_EQ(handed.get(), expected);
    EXPECT_FALSE(indexer.storeIsFull());
    EXPECT_EQ(runOn(indexer.backfillEmbeddings()), records);
    EXPECT_EQ(runOn(indexer.indexAll({folder_.path().string()})), 1);
}

// ---------------------------------------------------------------------------
// A process killed at any moment of a scan loses no committed record and
// leaves nothing that the next launch does not clear up.

TEST(KilledWhileIndexing, TheStoreStaysWholeAndTheNextLaunchFinishesTheWork) {
    TempDir home, folder;
    test::ScopedEnv homeEnv("HOME", home.path().string());
    test::ScopedEnv dataEnv("XDG_DATA_HOME", (home.path() / "data").string());
    constexpr int files = 10;
    for (int i = 0; i < files; ++i)
        test::drawText(folder / ("shot" + std::to_string(i) + ".png"), "Invoice number " + std::to_string(1000 + i));
    const std::string data = home / "data/Kaviplex";

    std::size_t before = 0;
    for (auto delay : {150ms, 600ms, 1200ms, 1800ms, 2500ms}) {
        const pid_t child = fork();
        if (child == 0) {
            try {
                auto db = std::make_shared<Database>(std::nullopt);
                Indexer indexer(db);
                asio::co_spawn(indexer.executor(), indexer.indexAll({folder.path().string()}), asio::use_future).get();
            } catch (...) {
            }
            _exit(0);
        }
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        Database db(std::nullopt);
        std::string integrity;
        Sqlite(data + "/kaviplex.db").read([&](SqliteConnection& c) {
            c.query("PRAGMA integrity_check", {},
                    [&](const SqliteRow& row) { integrity = *row.value("integrity_check").get<std::string>(); });
        });
        EXPECT_EQ(integrity, "ok") << "killed after " << delay.count() << " ms";
        const auto records = db.allScreenshots();
        EXPECT_GE(records.size(), before) << "a committed record was lost";
        before = records.size();
        for (const auto& screenshot : records) {
            if (screenshot.thumbnailPath) {
                EXPECT_TRUE(fs::exists(*screenshot.thumbnailPath)) << screenshot.path;
            }
        }
    }

    // The next launch: its clean-up clears what the kills left, its scan does the rest.
    age(data + "/thumbnails", 1h);
    auto db = std::make_shared<Database>(std::nullopt);
    Indexer indexer(db);
    auto runOn = [&](auto operation) {
        return asio::co_spawn(indexer.executor(), std::move(operation), asio::use_future).get();
    };
    runOn(indexer.cleanupStale());
    OutputCapture output(STDOUT_FILENO);
    runOn(indexer.indexAll({folder.path().string()}));
    EXPECT_NE(output.text().find("Failed: 0"), std::string::npos) << output.text();
    EXPECT_EQ(db->allScreenshots().size(), static_cast<std::size_t>(files));
    EXPECT_EQ(countFiles(data + "/thumbnails"), files);
}

}  // namespace
}  // namespace kaviplex
