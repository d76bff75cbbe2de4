#include "TestSupport.h"
#include "Watcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kaviplex {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeFile;

struct Report {
    char kind;  // '+' added, '-' deleted, '>' renamed
    std::string path;
    std::string to = "";  // of a rename
    std::uintmax_t size = 0;  // of an added file, when it was reported
    bool operator==(const Report& other) const { return kind == other.kind && path == other.path && to == other.to; }
};

void PrintTo(const Report& report, std::ostream* out) {
    *out << report.kind << report.path;
    if (!report.to.empty())
        *out << " " << report.to;
}

// A watcher over the given folders that records its reports. A change that
// must not be reported is followed by a marker file: once the marker's report
// arrives, every earlier change has been looked at.
class WatcherTest : public ::testing::Test {
protected:
    TempDir first_;
    TempDir second_;
    TempDir outside_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Report> reports_;
    std::unique_ptr<Watcher> watcher_;
    int markers_ = 0;

    std::shared_future<void> gate_;  // when set, the reports wait for it

    // With `renames`, a rename is one report; else a delete and an add.
    void makeWatcher(std::vector<std::string> folders, bool renames = false) {
        Watcher::RenameCallback onRename;
        if (renames)
            onRename = [this](const std::string& from, const std::string& to) { record({'>', from, to}); };
        watcher_ = std::make_unique<Watcher>(
            std::move(folders),
            [this](const std::string& path) {
                std::error_code ec;
                record({'+', path, {}, std::filesystem::file_size(path, ec)});
            },
            [this](const std::string& path) {
                record({'-', path});
            },
            std::move(onRename));
    }

    void watch(std::vector<std::string> folders, bool renames = false) {
        makeWatcher(std::move(folders), renames);
        watcher_->start();
    }

    void record(Report report) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
            arrived_.notify_all();
        }
        if (gate_.valid())
            gate_.wait_for(10s);
    }

    // The reports of one path, in order.
    std::vector<Report> reportsOf(const std::vector<Report>& reports, const std::string& path) {
        std::vector<Report> of;
        std::copy_if(reports.begin(), reports.end(), std::back_inserter(of), [&](auto& r) { return r.path == path; });
        return of;
    }

    // Waits (at most long enough to mean "never") until `count` reports came.
    std::vector<Report> waitForReports(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
        return reports_;
    }

    // Adds a marker image to the first folder, waits for its report, and does
    // it again after longer than the watcher waits to tell a file linked in
    // (O_TMPFILE) from one still to be opened by its writer: reports come in
    // the order of the changes, so once the second marker is reported every
    // earlier change has been looked at. Returns every report so far but the
    // markers'.
    std::vector<Report> reportsUntilMarker() {
        for (int round = 0; round < 2; ++round) {
            std::string marker = first_ / ("marker" + std::to_string(++markers_) + ".png");
            writeFile(marker, "m");
            std::unique_lock lock(mutex_);
            EXPECT_TRUE(arrived_.wait_for(lock, 10s, [&] {
                return std::find(reports_.begin(), reports_.end(), Report{'+', marker}) != reports_.end();
            })) << "marker not reported";
            lock.unlock();
            if (round == 0)
                std::this_thread::sleep_for(150ms);
        }
        std::lock_guard lock(mutex_);
        std::vector<Report> before;
        for (const auto& report : reports_)
            if (report.path.find("/marker") == std::string::npos)
                before.push_back(report);
        return before;
    }
};

TEST_F(WatcherTest, ReportsNewImageFilesByTheirRules) {
    writeFile(first_ / "old.png", "x");
    watch({first_.path().string()});

    writeFile(first_ / "a.png", "x");
    writeFile(first_ / "B.PNG", "x");
    writeFile(first_ / "notes.txt", "x");
    writeFile(first_ / "noextension", "x");
    writeFile(first_ / ".hidden.png", "x");
    std::filesystem::create_directory(first_ / "folder.jpg");
    std::filesystem::create_directory(first_ / "sub");
    writeFile(first_ / "sub/deep.png", "x");

    auto reports = reportsUntilMarker();
    std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(reports,
              (std::vector<Report>{{'+', first_ / "B.PNG"}, {'+', first_ / "a.png"}, {'+', first_ / "folder.jpg"}}));
}

// How one kind of writer makes "a.png" in the watched folder (`in`), with
// `outside` as its scratch folder, and the reports it must cause: how many
// adds of a.png, the size at the last, and no delete. `lookedAt` returns once
// the watcher has seen every change made so far.
struct WriterCase {
    const char* name;
    bool existsBefore;  // a.png holds "x" when watching starts
    std::function<void(const std::string& in, const std::string& outside, const std::function<void()>& lookedAt)> write;
    std::size_t adds;
    std::uintmax_t finalSize;
};

void PrintTo(const WriterCase& writer, std::ostream* out) {
    *out << writer.name;
}

void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

const WriterCase writerCases[] = {
    {"plain", false, [](auto& in, auto&, auto&) { writeFile(in + "/a.png", "xyz"); }, 1, 3},
    {"emptyThenWritten", false,
     [](auto& in, auto&, auto& lookedAt) {
         writeFile(in + "/a.png", "");
         lookedAt();
         writeFile(in + "/a.png", "content");
     },
     1, 7},
    {"appendedAfterReopen", false,
     [](auto& in, auto&, auto& lookedAt) {
         writeFile(in + "/a.png", "ab");
         lookedAt();
         append(in + "/a.png", "cd");
     },
     2, 4},
    {"writtenOverInPlace", true, [](auto& in, auto&, auto&) { writeFile(in + "/a.png", "changed"); }, 1, 7},
    {"movedIn", false,
     [](auto& in, auto& outside, auto&) {
         writeFile(outside + "/b.png", "moved");
         std::filesystem::rename(outside + "/b.png", in + "/a.png");
     },
     1, 5},
    {"movedOntoKnownName", true,
     [](auto& in, auto& outside, auto&) {
         writeFile(outside + "/b.png", "newer");
         std::filesystem::rename(outside + "/b.png", in + "/a.png");
     },
     1, 5},
    {"temporaryFileLinkedIn", false,
     [](auto& in, auto&, auto&) {
         int fd = open(in.c_str(), O_TMPFILE | O_WRONLY, 0600);
         ASSERT_GE(fd, 0) << "O_TMPFILE";
         ASSERT_EQ(write(fd, "tmpdata", 7), 7);
         std::string self = "/proc/self/fd/" + std::to_string(fd);
         ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (in + "/a.png").c_str(), AT_SYMLINK_FOLLOW), 0);
         close(fd);
     },
     1, 7},
    // Reported at the link with what it holds, and again once its writer,
    // who knows it by another name, closed it.
    {"hardLinkBeforeTargetComplete", false,
     [](auto& in, auto& outside, auto& lookedAt) {
         FILE* target = std::fopen((outside + "/t.png").c_str(), "wb");
         ASSERT_NE(target, nullptr);
         std::fputs("pa", target);
         std::fflush(target);
         std::filesystem::create_hard_link(outside + "/t.png", in + "/a.png");
         lookedAt();
         std::fputs("rt", target);
         std::fclose(target);
     },
     2, 4},
};

class WriterKinds : public WatcherTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(WriterKinds, ReportEachFileOnceItIsComplete) {
    const WriterCase& writer = GetParam();
    const std::string path = first_ / "a.png";
    if (writer.existsBefore)
        writeFile(path, "x");
    watch({first_.path().string()});

    writer.write(first_.path().string(), outside_.path().string(), [this] { reportsUntilMarker(); });

    auto reports = reportsUntilMarker();
    ASSERT_EQ(reports.size(), writer.adds) << testing::PrintToString(reports);
    for (const auto& report : reports)
        EXPECT_EQ(report, (Report{'+', path}));
    EXPECT_EQ(reports.back().size, writer.finalSize);
}

INSTANTIATE_TEST_SUITE_P(WatcherTest, WriterKinds, ::testing::ValuesIn(writerCases),
                         [](const auto& writer) { return std::string(writer.param.name); });

TEST_F(WatcherTest, ReportsASlowlyWrittenFileOnceItsWriterClosedIt) {
    watch({first_.path().string()});
    const std::string path = first_ / "slow.png";
    const std::string chunk(4096, 'p');

    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 5; ++i) {
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fflush(file);
        std::this_thread::sleep_for(20ms);
    }
    // Other changes in the folder while the file is still open do not report it.
    EXPECT_TRUE(reportsUntilMarker().empty());
    for (int i = 0; i < 5; ++i) {
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fflush(file);
        std::this_thread::sleep_for(20ms);
    }
    std::fclose(file);

    auto reports = waitForReports(markers_ + 1);
    ASSERT_EQ(reports.size(), markers_ + 1u);
    EXPECT_EQ(reports.back(), (Report{'+', path}));
    EXPECT_EQ(reports.back().size, 10 * chunk.size());
    EXPECT_EQ(reportsUntilMarker(), (std::vector<Report>{{'+', path}})) << "reported more than once, or deleted";
}

// Without onRename, a rename is a delete and an add.
TEST_F(WatcherTest, ReportsFilesMovedInAwayAndRenamed) {
    writeFile(first_ / "stays.png", "x");
    writeFile(first_ / "leaves.png", "x");
    writeFile(outside_ / "arrives.png", "x");
    watch({first_.path().string()});

    std::filesystem::rename(outside_ / "arrives.png", first_ / "arrives.png");
    EXPECT_EQ(waitForReports(1), (std::vector<Report>{{'+', first_ / "arrives.png"}}));

    std::filesystem::rename(first_ / "leaves.png", outside_ / "leaves.png");
    EXPECT_EQ(waitForReports(2).back(), (Report{'-', first_ / "leaves.png"}));

    std::filesystem::rename(first_ / "stays.png", first_ / "renamed.png");
    auto reports = waitForReports(4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2], (Report{'-', first_ / "stays.png"}));  // in the order of the events
    EXPECT_EQ(reports[3], (Report{'+', first_ / "renamed.png"}));
}

// One move with renames reported, between the watched folders "first" and
// "second" and the folder "outside"; paths are written "folder/name".
// `before` is what is there, with its content, when watching starts; a path
// ending in "/" is a folder.
struct MoveCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> before;
    const char* from;
    const char* to;
    std::vector<Report> reports;
};

void PrintTo(const MoveCase& move, std::ostream* out) {
    *out << move.name;
}

const MoveCase moveCases[] = {
    {"renamedInAFolder", {{"first/a.png", "x"}}, "first/a.png", "first/b.png", {{'>', "first/a.png", "first/b.png"}}},
    {"movedToAnotherWatchedFolder",
     {{"first/a.png", "x"}},
     "first/a.png",
     "second/a.png",
     {{'>', "first/a.png", "second/a.png"}}},
    // The caller replaces what it knew of b.png.
    {"movedOntoAKnownName",
     {{"first/a.png", "x"}, {"second/b.png", "x"}},
     "first/a.png",
     "second/b.png",
     {{'>', "first/a.png", "second/b.png"}}},
    {"movedOut", {{"first/a.png", "x"}}, "first/a.png", "outside/a.png", {{'-', "first/a.png"}}},
    {"movedIn", {{"outside/a.png", "x"}}, "outside/a.png", "first/a.png", {{'+', "first/a.png"}}},
    {"renamedToANameNotAnImage", {{"first/a.png", "x"}}, "first/a.png", "first/a.txt", {{'-', "first/a.png"}}},
    {"renamedToAHiddenName", {{"first/a.png", "x"}}, "first/a.png", "first/.a.png", {{'-', "first/a.png"}}},
    {"hiddenRenamedToAnImageName", {{"first/.a.png", "x"}}, "first/.a.png", "first/a.png", {{'+', "first/a.png"}}},
    // Known from the first listing, but nothing to report under its new name.
    {"emptyFileRenamed", {{"first/a.png", ""}}, "first/a.png", "first/b.png", {{'-', "first/a.png"}}},
    {"folderNamedLikeAnImage",
     {{"first/d.png/", nullptr}},
     "first/d.png",
     "first/e.png",
     {{'-', "first/d.png"}, {'+', "first/e.png"}}},
};

class Moves : public WatcherTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    std::string at(const std::string& place) {
        const auto slash = place.find('/');
        const std::string folder = place.substr(0, slash);
        const TempDir& root = folder == "first" ? first_ : folder == "second" ? second_ : outside_;
        return root / place.substr(slash + 1);
    }
};

TEST_P(Moves, AreReportedAsOneRenameOnlyBetweenKnownImages) {
    const MoveCase& move = GetParam();
    for (const auto& [path, content] : move.before) {
        if (std::string(path).ends_with('/'))
            std::filesystem::create_directory(at(path));
        else
            writeFile(at(path), content);
    }
    watch({first_.path().string(), second_.path().string()}, true);

    std::filesystem::rename(at(move.from), at(move.to));

    std::vector<Report> expected;
    for (const auto& report : move.reports)
        expected.push_back({report.kind, at(report.path), report.to.empty() ? "" : at(report.to)});
    EXPECT_EQ(reportsUntilMarker(), expected);
}

INSTANTIATE_TEST_SUITE_P(WatcherTest, Moves, ::testing::ValuesIn(moveCases),
                         [](const auto& move) { return std::string(move.param.name); });

// The new name is known: its next rename and its delete are reported.
TEST_F(WatcherTest, FollowsAFileThroughRenames) {
    writeFile(first_ / "a.png", "x");
    watch({first_.path().string(), second_.path().string()}, true);

    std::filesystem::rename(first_ / "a.png", first_ / "b.png");
    std::filesystem::rename(first_ / "b.png", second_ / "c.png");
    std::filesystem::remove(second_ / "c.png");

    EXPECT_EQ(reportsUntilMarker(), (std::vector<Report>{{'>', first_ / "a.png", first_ / "b.png"},
                                                         {'>', first_ / "b.png", second_ / "c.png"},
                                                         {'-', second_ / "c.png"}}));
}

// The watcher waits for the other half of a rename only briefly: a move out
// is reported without a later change in the folder.
TEST_F(WatcherTest, ReportsAMoveOutWithNoChangeAfterIt) {
    writeFile(first_ / "a.png", "x");
    watch({first_.path().string()}, true);

    std::filesystem::rename(first_ / "a.png", outside_ / "a.png");

    EXPECT_EQ(waitForReports(1), (std::vector<Report>{{'-', first_ / "a.png"}}));
}

// A file renamed while its writer still has it open was never known: its new
// name is reported as added, and complete once closed.
TEST_F(WatcherTest, ReportsAFileRenamedBeforeItsWriterClosedItOnceComplete) {
    watch({first_.path().string()}, true);
    const std::string shot = first_ / "shot.png";

    FILE* file = std::fopen((first_ / "part.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("part", file);
    std::fflush(file);
    std::filesystem::rename(first_ / "part.png", shot);
    std::fputs("rest", file);
    std::fclose(file);

    auto reports = reportsUntilMarker();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Report{'+', shot}));
    EXPECT_EQ(reports[0].size, 8u);
}

// Many renames, queued while the reader is held in a report, take several
// reads. Names of 17 to 31 bytes make each event 48 bytes long, so a read of
// 64 KiB ends between the halves of a rename; each pair still meets.
TEST_F(WatcherTest, ReportsABurstOfRenamesEachOnceInOrder) {
    constexpr int count = 2000;
    auto numbered = [](const TempDir& folder, const char* stem, int i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s %04d.png", stem, i);
        return folder / name;
    };
    for (int i = 0; i < count; ++i)
        writeFile(numbered(first_, "screenshot", i), "x");
    std::promise<void> release;
    gate_ = release.get_future().share();
    watch({first_.path().string(), second_.path().string()}, true);
    writeFile(first_ / "holder.png", "x");
    waitForReports(1);

    std::vector<Report> expected{{'+', first_ / "holder.png"}};
    for (int i = 0; i < count; ++i) {
        const std::string from = numbered(first_, "screenshot", i);
        const std::string to = numbered(i % 2 ? first_ : second_, "renamed shot", i);
        std::filesystem::rename(from, to);
        expected.push_back({'>', from, to});
    }
    release.set_value();

    EXPECT_EQ(reportsUntilMarker(), expected);
}

// A link has no writer to wait for: it is complete as soon as it appears.
TEST_F(WatcherTest, ReportsLinksMadeInTheFolder) {
    writeFile(outside_ / "target.png", "x");
    watch({first_.path().string()});

    std::filesystem::create_symlink(outside_ / "target.png", first_ / "symbolic.png");
    std::filesystem::create_hard_link(outside_ / "target.png", first_ / "hard.png");

    auto reports = reportsUntilMarker();
    std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(reports, (std::vector<Report>{{'+', first_ / "hard.png"}, {'+', first_ / "symbolic.png"}}));
}

TEST_F(WatcherTest, ReportsDeletedFilesButNeverHiddenOnes) {
    writeFile(first_ / "a.png", "x");
    writeFile(first_ / ".a.png", "x");
    writeFile(first_ / "a.txt", "x");
    watch({first_.path().string()});

    std::filesystem::remove(first_ / ".a.png");
    std::filesystem::remove(first_ / "a.txt");
    std::filesystem::remove(first_ / "a.png");

    EXPECT_EQ(reportsUntilMarker(), (std::vector<Report>{{'-', first_ / "a.png"}}));
}

TEST_F(WatcherTest, WatchesEveryFolderOfTheList) {
    watch({first_.path().string(), second_.path().string()});

    writeFile(second_ / "b.png", "x");
    EXPECT_EQ(waitForReports(1), (std::vector<Report>{{'+', second_ / "b.png"}}));
    std::filesystem::remove(second_ / "b.png");
    EXPECT_EQ(waitForReports(2).back(), (Report{'-', second_ / "b.png"}));
}

TEST_F(WatcherTest, ReportsAFolderGivenTwiceOnceAndSkipsAMissingOne) {
    watch({first_.path().string(), (outside_ / "missing"), first_.path().string()});

    writeFile(first_ / "a.png", "x");

    EXPECT_EQ(reportsUntilMarker(), (std::vector<Report>{{'+', first_ / "a.png"}}));
}

TEST_F(WatcherTest, FollowsAWatchedFolderThatIsDeletedAndMadeAgain) {
    const std::string folder = first_ / "shots";
    std::filesystem::create_directory(folder);
    writeFile(folder + "/a.png", "x");
    watch({folder, first_.path().string()});

    std::filesystem::remove_all(folder);
    EXPECT_EQ(waitForReports(1), (std::vector<Report>{{'-', folder + "/a.png"}}));

    // Made again whole, with a file in it, then written to.
    std::filesystem::create_directory(outside_ / "shots");
    writeFile(outside_ / "shots/b.png", "x");
    std::filesystem::rename(outside_ / "shots", folder);
    EXPECT_EQ(waitForReports(2).back(), (Report{'+', folder + "/b.png"}));
    writeFile(folder + "/c.png", "x");
    EXPECT_EQ(waitForReports(3).back(), (Report{'+', folder + "/c.png"}));
    EXPECT_EQ(reportsUntilMarker().size(), 3u);
}

TEST_F(WatcherTest, WatchesAFolderMissingAtStartOnceItAppears) {
    const std::string folder = first_ / "not/yet/here";
    watch({folder, first_.path().string()});

    std::filesystem::create_directories(folder);
    writeFile(folder + "/a.png", "x");

    // Twice when the folder's first listing came while a.png was written.
    auto reports = reportsUntilMarker();
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports)
        EXPECT_EQ(report, (Report{'+', folder + "/a.png"}));
}

// Lowers the kernel's queue of inotify events for the instances made while
// it lives, and puts the old length back.
class SmallEventQueue {
public:
    SmallEventQueue() {
        std::ifstream(file_) >> old_;
        std::ofstream out(file_);
        out << 16 << std::flush;
        lowered_ = old_ > 0 && out.good();
    }
    ~SmallEventQueue() {
        if (lowered_)
            std::ofstream(file_) << old_;
    }
    bool lowered() const { return lowered_; }

private:
    static constexpr const char* file_ = "/proc/sys/fs/inotify/max_queued_events";
    long old_ = 0;
    bool lowered_ = false;
};

// While the reader is held in a report, more changes come than its queue
// holds. What it learns afterwards from the folder: a file whose close was
// lost is reported complete, a file deleted unseen is reported deleted, and
// every new file is reported.
TEST_F(WatcherTest, CatchesUpAfterLostEvents) {
    writeFile(first_ / "old.png", "x");
    std::promise<void> release;
    gate_ = release.get_future().share();
    {
        SmallEventQueue queue;
        if (!queue.lowered())
            GTEST_SKIP() << "the inotify queue length cannot be changed here";
        makeWatcher({first_.path().string()});
    }
    watcher_->start();

    writeFile(first_ / "holder.png", "x");
    waitForReports(1);  // the reader now waits in its report
    const std::string open = first_ / "open.png";
    FILE* file = std::fopen(open.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("part", file);
    std::fflush(file);
    for (int i = 0; i < 100; ++i)
        writeFile(first_ / ("f" + std::to_string(i) + ".png"), "x");
    std::filesystem::remove(first_ / "old.png");
    std::fputs("rest", file);
    std::fclose(file);
    release.set_value();

    auto reports = reportsUntilMarker();
    std::set<std::pair<char, std::string>> seen;
    for (const auto& report : reports)
        seen.insert({report.kind, report.path});
    std::set<std::pair<char, std::string>> expected{
        {'+', first_ / "holder.png"}, {'+', open}, {'-', first_ / "old.png"}};
    for (int i = 0; i < 100; ++i)
        expected.insert({'+', first_ / ("f" + std::to_string(i) + ".png")});
    EXPECT_EQ(seen, expected);
    auto opened = reportsOf(reports, open);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().size, 8u);
}

TEST_F(WatcherTest, ReportsNothingAfterStop) {
    watch({first_.path().string()});
    watcher_->stop();

    writeFile(first_ / "a.png", "x");
    std::this_thread::sleep_for(200ms);

    EXPECT_TRUE(waitForReports(0).empty());
    watcher_->stop();  // a second stop is harmless
    watcher_.reset();
}

TEST_F(WatcherTest, StopsWhenDestroyedAndWithoutStart) {
    { Watcher unstarted({first_.path().string()}, {}, {}); }
    watch({first_.path().string()});
    writeFile(first_ / "a.png", "x");
    waitForReports(1);
    watcher_.reset();
    writeFile(first_ / "b.png", "x");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waitForReports(1).size(), 1u);
}

// Folders another user keeps closed. Root reads every folder, so these run
// as nobody (see runAsNobody); a watcher whose start() never returns ends the
// child with an alarm, which fails the test.
class WatcherAsAnotherUser : public ::testing::Test {
protected:
    TempDir base_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> added_;

    void SetUp() override { std::filesystem::permissions(base_.path(), std::filesystem::perms(0777)); }

    std::unique_ptr<Watcher> makeWatcher(std::vector<std::string> folders) {
        return std::make_unique<Watcher>(
            std::move(folders),
            [this](const std::string& path) {
                std::lock_guard lock(mutex_);
                added_.push_back(path);
                arrived_.notify_all();
            },
            [](const std::string&) {});
    }

    bool waitForAdded(const std::string& path) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s, [&] { return std::count(added_.begin(), added_.end(), path) > 0; });
    }

    static std::chrono::nanoseconds processTime() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
};

// A folder of mode 000 beside a readable one: start() returns, the watcher
// waits without using the processor, the other folder's files are reported,
// and once the folder is opened (a change its parent sees) its files are.
TEST_F(WatcherAsAnotherUser, WaitsQuietlyForAClosedFolderAndWatchesTheOthers) {
    EXPECT_TRUE(test::runAsNobody([&] {
        alarm(30);
        const std::string closed = base_ / "closed", open = base_ / "open";
        std::filesystem::create_directory(closed);
        std::filesystem::create_directory(open);
        writeFile(closed + "/old.png", "x");
        std::filesystem::permissions(closed, std::filesystem::perms::none);
        auto watcher = makeWatcher({closed, open});
        watcher->start();

        // A loop over the closed folder takes a whole core; waiting takes next to nothing.
        const auto before = processTime();
        std::this_thread::sleep_for(1500ms);
        const auto used = processTime() - before;
        EXPECT_LT(used, 150ms) << "processor time in 1.5 s of waiting";

        writeFile(open + "/a.png", "x");
        EXPECT_TRUE(waitForAdded(open + "/a.png"));

        std::filesystem::permissions(closed, std::filesystem::perms(0755));
        EXPECT_TRUE(waitForAdded(closed + "/old.png"));
        writeFile(closed + "/new.png", "x");
        EXPECT_TRUE(waitForAdded(closed + "/new.png"));
    }));
}

// The folder's parent can be entered but not read, so no event tells when
// the folder opens: the retry finds it. Its failure is logged once, however
// often it is tried.
TEST_F(WatcherAsAnotherUser, TriesAFolderNoEventAnnouncesAgainInTime) {
    EXPECT_TRUE(test::runAsNobody([&] {
        alarm(30);
        const std::string parent = base_ / "parent", closed = base_ / "parent/closed";
        std::filesystem::create_directories(closed);
        writeFile(closed + "/old.png", "x");
        std::filesystem::permissions(closed, std::filesystem::perms::none);
        std::filesystem::permissions(parent, std::filesystem::perms(0311));
        TempDir logDir;
        const std::string log = logDir / "stderr";
        std::fflush(stderr);
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(logFile, STDERR_FILENO);

        auto watcher = makeWatcher({closed});
        watcher->setRetryPeriod(50ms);
        watcher->start();
        std::this_thread::sleep_for(500ms);  // tried about ten times
        std::filesystem::permissions(closed, std::filesystem::perms(0755));
        EXPECT_TRUE(waitForAdded(closed + "/old.png"));
        watcher.reset();

        if (test::logsToStandardError()) {
            EXPECT_EQ(test::occurrences(test::readFile(log), "Cannot watch " + closed + ": Permission denied"), 1u)
                << test::readFile(log);
        }
        std::filesystem::permissions(parent, std::filesystem::perms(0755));
    }));
}

// Folders the system's limits leave unwatched, in a user namespace whose
// limits the test sets (see runWithInotifyLimits): they are scanned every
// scan period, their changes reported as files added and deleted, until a
// watch is free.
class WatcherUnderLimits : public ::testing::Test {
protected:
    TempDir base_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Report> reports_;
    std::map<std::string, std::string> unwatched_;  // as onUnwatched last told

    std::unique_ptr<Watcher> makeWatcher(std::vector<std::string> folders) {
        auto watcher = std::make_unique<Watcher>(
            std::move(folders), [this](const std::string& path) { record({'+', path}); },
            [this](const std::string& path) { record({'-', path}); });
        watcher->setRetryPeriod(50ms);
        watcher->setScanPeriod(100ms);
        watcher->setOnUnwatched([this](const std::string& path, const std::string& reason) {
            std::lock_guard lock(mutex_);
            if (reason.empty())
                unwatched_.erase(path);
            else
                unwatched_[path] = reason;
            arrived_.notify_all();
        });
        return watcher;
    }

    void record(Report report) {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        arrived_.notify_all();
    }

    // True once `report` came `times` times in all.
    bool waitFor(const Report& report, long times = 1) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s, [&] { return std::count(reports_.begin(), reports_.end(), report) >= times; });
    }

    bool waitForUnwatched(const std::map<std::string, std::string>& expected) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s, [&] { return unwatched_ == expected; });
    }

    std::map<std::string, std::string> unwatched() {
        std::lock_guard lock(mutex_);
        return unwatched_;
    }

    long count(const Report& report) {
        std::lock_guard lock(mutex_);
        return std::count(reports_.begin(), reports_.end(), report);
    }

    // Sends standard error to a file for the guard's lifetime.
    struct StandardErrorTo {
        explicit StandardErrorTo(const std::string& file) {
            std::fflush(stderr);
            saved = dup(STDERR_FILENO);
            const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDERR_FILENO);
            close(out);
        }
        ~StandardErrorTo() {
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        int saved = -1;
    };
};

constexpr const char* watchLimit = "the system's limit of folder watches is reached: fs.inotify.max_user_watches";
constexpr const char* instanceLimit =
    "the system's limit of inotify instances is reached: fs.inotify.max_user_instances";

// One watch for three folders: the first is watched, the other two are
// scanned. A scan reports a new file, one written again and one deleted;
// the folders are logged once however often they are tried. Once watches
// are free, they are watched, and what changed since the last scan is
// reported.
TEST_F(WatcherUnderLimits, ScansTheFoldersNoWatchIsLeftForUntilOneIs) {
    const std::string a = base_ / "a", b = base_ / "b", c = base_ / "c";
    for (const auto& folder : {a, b, c})
        std::filesystem::create_directory(folder);
    writeFile(c + "/old.png", "x");
    writeFile(c + "/gone.png", "x");
    const auto ran = test::runWithInotifyLimits(1, 128, [&] {
        alarm(60);
        TempDir logDir;
        const std::string log = logDir / "stderr";
        {
            StandardErrorTo redirect(log);
            auto watcher = makeWatcher({a, b, c});
            watcher->start();
            EXPECT_EQ(unwatched(), (std::map<std::string, std::string>{{b, watchLimit}, {c, watchLimit}}));

            writeFile(a + "/watched.png", "x");
            EXPECT_TRUE(waitFor({'+', a + "/watched.png"}));
            writeFile(c + "/new.png", "x");
            writeFile(c + "/old.png", "written again");
            std::filesystem::remove(c + "/gone.png");
            EXPECT_TRUE(waitFor({'+', c + "/new.png"}));
            EXPECT_TRUE(waitFor({'+', c + "/old.png"}));
            EXPECT_TRUE(waitFor({'-', c + "/gone.png"}));
            std::this_thread::sleep_for(300ms);  // scanned and tried a few times more
            EXPECT_EQ(count({'+', c + "/new.png"}), 1);

            writeFile(b + "/meanwhile.png", "x");
            EXPECT_TRUE(test::setInotifyLimit("max_inotify_watches", 10));
            EXPECT_TRUE(waitForUnwatched({}));
            EXPECT_TRUE(waitFor({'+', b + "/meanwhile.png"}));
            writeFile(b + "/watched.png", "x");
            EXPECT_TRUE(waitFor({'+', b + "/watched.png"}));
        }
        if (test::logsToStandardError()) {
            const std::string logged = test::readFile(log);
            for (const auto& folder : {b, c}) {
                EXPECT_EQ(test::occurrences(logged, "Not watching " + folder + ": " + watchLimit), 1u) << logged;
                EXPECT_EQ(test::occurrences(logged, "Watching " + folder + " now"), 1u) << logged;
            }
            EXPECT_EQ(test::occurrences(logged, a), 0u) << logged;
        }
    });
    if (!ran)
        GTEST_SKIP() << "this machine allows no user namespace whose inotify limits a test can set";
    EXPECT_TRUE(*ran);
}

// No inotify instance left: every folder is scanned, a folder that appears
// included, until an instance is free; then all are watched.
TEST_F(WatcherUnderLimits, ScansEveryFolderWhileNoInotifyInstanceIsLeft) {
    const std::string a = base_ / "a", later = base_ / "later";
    std::filesystem::create_directory(a);
    const auto ran = test::runWithInotifyLimits(100, 0, [&] {
        alarm(60);
        auto watcher = makeWatcher({a, later});
        watcher->start();
        EXPECT_EQ(unwatched(), (std::map<std::string, std::string>{{a, instanceLimit}}));

        writeFile(a + "/new.png", "x");
        EXPECT_TRUE(waitFor({'+', a + "/new.png"}));
        std::filesystem::create_directory(later);
        writeFile(later + "/first.png", "x");
        EXPECT_TRUE(waitFor({'+', later + "/first.png"}));
        EXPECT_EQ(unwatched(), (std::map<std::string, std::string>{{a, instanceLimit}, {later, instanceLimit}}));

        EXPECT_TRUE(test::setInotifyLimit("max_inotify_instances", 10));
        EXPECT_TRUE(waitForUnwatched({}));
        std::filesystem::remove(a + "/new.png");
        EXPECT_TRUE(waitFor({'-', a + "/new.png"}));
        writeFile(later + "/second.png", "x");
        EXPECT_TRUE(waitFor({'+', later + "/second.png"}));
    });
    if (!ran)
        GTEST_SKIP() << "this machine allows no user namespace whose inotify limits a test can set";
    EXPECT_TRUE(*ran);
}

}  // namespace
}  // namespace kaviplex
