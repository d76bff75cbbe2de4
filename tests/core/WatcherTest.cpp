#include "Watcher.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kaviplex {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeFile;

struct Report {
    char kind;  // '+' added, '-' deleted
    std::string path;
    std::uintmax_t size = 0;  // of an added file, when it was reported
    bool operator==(const Report& other) const { return kind == other.kind && path == other.path; }
};

void PrintTo(const Report& report, std::ostream* out) {
    *out << report.kind << report.path;
}

const std::set<std::string> imageExtensions{"png", "jpg", "jpeg", "tiff", "bmp", "gif", "webp"};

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

    void watch(std::vector<std::string> folders) {
        watcher_ = std::make_unique<Watcher>(
            std::move(folders), imageExtensions,
            [this](const std::string& path) {
                std::error_code ec;
                record({'+', path, std::filesystem::file_size(path, ec)});
            },
            [this](const std::string& path) { record({'-', path}); });
        watcher_->start();
    }

    void record(Report report) {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        arrived_.notify_all();
    }

    // Waits (at most long enough to mean "never") until `count` reports came.
    std::vector<Report> waitForReports(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
        return reports_;
    }

    // Adds a marker image to the first folder, waits for its report, and does
    // it again: a look reports its adds before its deletes, so only once the
    // second marker is reported has every report of the first one's look come.
    // Returns every report so far but the markers'.
    std::vector<Report> reportsUntilMarker() {
        for (int round = 0; round < 2; ++round) {
            std::string marker = first_ / ("marker" + std::to_string(++markers_) + ".png");
            writeFile(marker, "m");
            std::unique_lock lock(mutex_);
            arrived_.wait_for(lock, 10s, [&] {
                return std::find(reports_.begin(), reports_.end(), Report{'+', marker}) != reports_.end();
            });
        }
        std::lock_guard lock(mutex_);
        std::vector<Report> before;
        for (const auto& report : reports_)
            if (report.path.find("/marker") == std::string::npos)
                before.push_back(report);
        EXPECT_EQ(before.size() + markers_, reports_.size()) << "marker not reported";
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
    EXPECT_EQ(reports, (std::vector<Report>{{'+', first_ / "B.PNG"}, {'+', first_ / "a.png"}, {'+', first_ / "folder.jpg"}}));
}

TEST_F(WatcherTest, DoesNotReportAFileModifiedInPlace) {
    writeFile(first_ / "a.png", "x");
    watch({first_.path().string()});

    writeFile(first_ / "a.png", "changed");
    std::ofstream(first_ / "a.png", std::ios::app) << "more";

    EXPECT_TRUE(reportsUntilMarker().empty());
}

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
    EXPECT_TRUE(reportsUntilMarker().size() == 1) << "reported more than once";
}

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
    EXPECT_EQ(reports[2], (Report{'+', first_ / "renamed.png"}));  // adds come before deletes
    EXPECT_EQ(reports[3], (Report{'-', first_ / "stays.png"}));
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
    { Watcher unstarted({first_.path().string()}, imageExtensions, {}, {}); }
    watch({first_.path().string()});
    writeFile(first_ / "a.png", "x");
    waitForReports(1);
    watcher_.reset();
    writeFile(first_ / "b.png", "x");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waitForReports(1).size(), 1u);
}

}  // namespace
}  // namespace kaviplex
