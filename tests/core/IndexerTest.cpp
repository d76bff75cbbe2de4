/*
 * Tests the Indexer against a real store in a temporary home. It covers full scans (indexAll) with
 * their printed lines and progress calls, single-file indexing, removal, stale cleanup, thumbnail
 * and embedding backfills, and the live watcher. Each coroutine is run on the indexer's executor
 * through the fixture's run helper. The images are drawn with real text, so recognition gives
 * known words, and standard output and standard error are captured so the exact report lines can
 * be checked. Non-blocking inotify watches prove whether a file was opened, and a watcher is ended
 * with stopWatching or by destroying the indexer.
 */
#include "EmbeddingModel.h"
#include "IndexerSupport.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace kaviplex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::drawText;
using test::FileReads;
using test::IndexerTest;
using test::logsToStandardError;
using test::OutputCapture;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Holds one progress call's arguments; the defaulted equality lets whole sequences of calls be
// compared with EXPECT_EQ.
struct Progress {
    int current;
    int total;
    std::string name;
    bool operator==(const Progress&) const = default;
};

TEST_F(IndexerTest, ScanPrintsALinePerFileAndReportsProgressInOrder) {
    const std::string good = addImage(folder_ / "a.png", "Quarterly invoice summary");
    // A .png name with no image inside counts as found, but fails recognition, so it gets a Failed
    // line and no record.
    writeFile(folder_ / "b.png", "not an image at all");

    std::vector<Progress> progress;
    OutputCapture output(STDOUT_FILENO);
    int indexed = run(indexer_->indexAll({folder_.path().string()}, [&](int k, int n, const std::string& name) {
        progress.push_back({k, n, name});
    }));
    auto lines = output.lines();

    EXPECT_EQ(indexed, 1);
    // Five lines are expected: the Found header, one line per file, a blank line and the summary.
    ASSERT_EQ(lines.size(), 5u) << output.text();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(lines[0], "Found 2 images to process.");
    // The enumeration order is the file system's: the lines follow the callback's order.
    for (const auto& [k, n, name] : progress) {
        EXPECT_EQ(n, 2);
        const std::string& line = lines[k];
        if (name == "a.png")
            EXPECT_EQ(line, "[" + std::to_string(k) + "/2] Indexed: a.png");
        else
            EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d/2\] Failed: b\.png — .+)"))) << line;
    }
    // The callback's counter runs 1 and then 2, whichever file the file system lists first.
    EXPECT_EQ(progress[0].current, 1);
    EXPECT_EQ(progress[1].current, 2);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Done. Indexed: 1, Skipped (already indexed): 0, Failed: 1");

    const Screenshot screenshot = record(good);
    EXPECT_NE(screenshot.ocrText.find("invoice"), std::string::npos) << screenshot.ocrText;
    // The id must be an upper-case version-4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(screenshot.id,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << screenshot.id;
    EXPECT_EQ(screenshot.openCount, 0);
    EXPECT_FALSE(screenshot.lastOpenedAt);
    ASSERT_TRUE(screenshot.thumbnailPath);
    // The thumbnail is named after the record's id and stored under the data directory.
    EXPECT_EQ(*screenshot.thumbnailPath, dataDir() + "/thumbnails/" + screenshot.id + ".jpg");
    EXPECT_TRUE(fs::exists(*screenshot.thumbnailPath));
    // The record was made moments ago, so its date must lie within ten minutes of now.
    EXPECT_LT(std::chrono::abs(Clock::now() - screenshot.createdAt), 10min);
    const EmbeddingEngine installed;  // the engine the indexer made: the installed model, if any
    const auto vector = installed.embed(screenshot.ocrText);
    // An embedding is stored exactly when the engine can embed the recognised text, and only then.
    EXPECT_EQ(screenshot.embedding, vector ? std::optional(EmbeddingEngine::encode(*vector)) : std::nullopt);
    // The failed file leaves no record at all.
    EXPECT_FALSE(hasRecord(folder_ / "b.png"));
}

// The files after the current one are recognised meanwhile, so a long page
// first finishes last; still every line, progress call and record follows
// the files' order, each record holds its own file's text, and a file that
// fails in the middle stops nothing.
TEST_F(IndexerTest, ScanReportsAndStoresInFileOrderWhileLaterFilesAreRecognisedMeanwhile) {
    // With one pool thread, later files cannot be recognised while the first one is, so the test
    // has nothing to prove.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: the recognition pool has a single thread";
    // One file per folder, each folder inside the one before: the scan lists
    // a folder's files before its subfolders, so this is the files' order.
    std::string page;
    // The 40 long lines make the first page the slowest to recognise; storing results as they
    // finish would therefore put it last.
    for (int line = 1; line <= 40; ++line)
        page += "Line " + std::to_string(line) + " of the quarterly invoice with its payment details\n";
    const struct {
        const char* name;
        const char* text;  // none: not an image
        const char* word;  // found in its text alone
    } files[] = {
        {"1-page.png", page.c_str(), "invoice"},
        {"2-weather.png", "Weather forecast for Tuesday", "Tuesday"},
        {"3-broken.png", nullptr, nullptr},
        {"4-payment.png", "Payment received on Monday", "Monday"},
        {"5-meeting.png", "Meeting moved to Thursday", "Thursday"},
    };
    fs::path folder = folder_.path();
    std::vector<std::string> paths;
    // Each file sits one "more" folder deeper than the one before, so the folder-first listing
    // fixes the order 1 to 5.
    for (const auto& file : files) {
        paths.push_back(folder / file.name);
        fs::create_directories(folder);
        if (file.text)
            addImage(paths.back(), file.text);
        else
            writeFile(paths.back(), "not an image");
        folder /= "more";
    }

    // Watches for closed reads in the folder of the fourth file, 4-payment.png.
    FileReads reads(fs::path(paths[3]).parent_path().string());
    bool readMeanwhile = false;
    std::vector<Progress> progress;
    std::vector<std::string> lastLines;
    OutputCapture output(STDOUT_FILENO);
    const int indexed = run(indexer_->indexAll({folder_.path().string()}, [&](int k, int n, const std::string& name) {
        progress.push_back({k, n, name});
        // The output's last line at the time of each progress call shows which file line was
        // printed just before that call.
        lastLines.push_back(output.lines().back());
        // The scan is held inside the first file's callback until the fourth file has been read
        // and closed, which is only possible if reading ran ahead.
        if (k == 1)
            readMeanwhile = reads.waitForRead(files[3].name);
    }));

    // Four images are stored; the broken file is the one failure.
    EXPECT_EQ(indexed, 4);
    EXPECT_TRUE(readMeanwhile) << "the fourth file was not read while the first one was";
    std::vector<Progress> expectedProgress;
    for (int k = 1; k <= 5; ++k)
        expectedProgress.push_back({k, 5, files[k - 1].name});
    EXPECT_EQ(progress, expectedProgress);
    // Each progress call comes after its file's line.
    const std::vector<std::string> expectedLines = {"[1/5] Indexed: 1-page.png", "[2/5] Indexed: 2-weather.png",
                                                    "[3/5] Failed: 3-broken.png", "[4/5] Indexed: 4-payment.png",
                                                    "[5/5] Indexed: 5-meeting.png"};
    ASSERT_EQ(lastLines.size(), expectedLines.size());
    for (std::size_t i = 0; i < expectedLines.size(); ++i)
        EXPECT_TRUE(lastLines[i].starts_with(expectedLines[i])) << lastLines[i];
    const auto lines = output.lines();
    // Eight lines are expected: the header, five file lines, the blank line and the summary.
    ASSERT_EQ(lines.size(), 8u) << output.text();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6), lastLines);
    EXPECT_EQ(lines.back(), "Done. Indexed: 4, Skipped (already indexed): 0, Failed: 1");

    // Stored in the files' order (rows are listed in the order they were
    // written), each with the text of its own file.
    std::vector<std::string> stored;
    for (const auto& screenshot : db_->allScreenshots())
        stored.push_back(screenshot.path);
    // The broken third file has no row, and the others keep their order.
    EXPECT_EQ(stored, (std::vector<std::string>{paths[0], paths[1], paths[3], paths[4]}));
    // Record i must contain word j exactly when i equals j, so no file's text ended up in another
    // file's record.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!files[i].word)
            continue;
        for (std::size_t j = 0; j < paths.size(); ++j) {
            if (files[j].word) {
                EXPECT_EQ(record(paths[i]).ocrText.find(files[j].word) != std::string::npos, i == j)
                    << files[i].name << " and the text of " << files[j].name;
            }
        }
    }
}

// A scan tells a changed file by its size and modification time alone: an
// unchanged one is not read, a changed one is recognised again and keeps its
// record, and a record of an earlier version takes the file's stamp as it is.
TEST_F(IndexerTest, ScanRecognisesChangedFilesAgainAndSkipsTheRest) {
    const std::string same = addImage(folder_ / "same.png", "Quarterly invoice summary");
    const std::string inPlace = addImage(folder_ / "inplace.png", "Quarterly invoice summary");
    const std::string replaced = addImage(folder_ / "replaced.png", "Quarterly invoice summary");
    run(indexer_->indexAll({folder_.path().string()}));
    const std::string earlier = addImage(folder_ / "earlier.png", "Payment received on Monday");
    // A record without a size and time stamp, as an earlier version stored it.
    storeRecord(earlier, "kept as recognised", false);  // as an earlier version stored it: no stamp
    // One open is recorded on each file that will change, to check later that recognising it again
    // keeps the count.
    for (const std::string& path : {inPlace, replaced})
        db_->incrementOpenCount(record(path).id);
    std::map<std::string, Screenshot> before;
    for (const std::string& path : {same, inPlace, replaced, earlier})
        before[path] = record(path);
    // The old thumbnail's bytes are kept to show that the thumbnail is made again.
    const std::string oldThumbnail = readFile(*before[inPlace].thumbnailPath);

    std::this_thread::sleep_for(20ms);  // a new file's birth time differs from the old one's
    drawText(drawings_ / "new.png", "Payment received on Monday");
    // Writing over the path keeps the same file but changes its size and modification time.
    writeFile(inPlace, readFile(drawings_ / "new.png"));  // written over: same file, new content
    // A freshly drawn file is renamed onto the name, so it is a different file with a later birth
    // time.
    addImage(replaced, "Payment received on Monday");  // another file moved onto the name
    {
        // A non-blocking watch for opens of the unchanged file, read after the scan.
        const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(opens, same.c_str(), IN_OPEN);
        OutputCapture output(STDOUT_FILENO);
        // Four images are found; inplace and replaced are recognised again, while same (unchanged
        // stamp) and earlier (no stamp yet) are both skipped.
        EXPECT_EQ(run(indexer_->indexAll({folder_.path().string()})), 2);
        auto lines = output.lines();
        for (auto& line : lines)
            line =
                std::regex_replace(line, std::regex(R"(^\[\d/4\] )"), "");  // the listing's order is the file system's
        // Once the counters are stripped, sorting makes the check independent of listing order;
        // the blank line sorts first.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"", "Done. Indexed: 2, Skipped (already indexed): 2, Failed: 0",
                                                   "Found 4 images to process.", "Indexed: inplace.png",
                                                   "Indexed: replaced.png"}))
            << output.text();
        char event[4096];
        // Reading a non-blocking inotify descriptor with no queued event fails, so a negative
        // result means the unchanged file was never opened.
        EXPECT_LT(read(opens, event, sizeof event), 0) << "an unchanged file was opened";
        close(opens);
    }
    // Collects the ids that full-text search finds for a word, to check that the search index
    // follows the new text.
    auto matching = [&](const std::string& word) {
        std::set<std::string> ids;
        for (const auto& [screenshot, score] : db_->searchFTS(word, 10))
            ids.insert(screenshot.id);
        return ids;
    };
    for (const std::string& path : {inPlace, replaced}) {
        const Screenshot now = record(path);
        EXPECT_NE(now.ocrText.find("Monday"), std::string::npos) << path << ": " << now.ocrText;
        // Recognising a changed file again keeps the record's id, open count and last opening.
        EXPECT_EQ(now.id, before[path].id) << path;
        EXPECT_EQ(now.openCount, 1) << path;
        EXPECT_EQ(now.lastOpenedAt, before[path].lastOpenedAt) << path;
        EXPECT_TRUE(matching("Monday").contains(now.id)) << path;
        // The old words are gone from the search index, not just from the stored text.
        EXPECT_FALSE(matching("invoice").contains(now.id)) << path;
    }
    // The file that replaced the old one gives the record its own, later, creation date.
    EXPECT_GT(record(replaced).createdAt, before[replaced].createdAt);
    EXPECT_NE(readFile(*record(inPlace).thumbnailPath), oldThumbnail);
    EXPECT_EQ(record(same).ocrText, before[same].ocrText);
    // The record without a stamp was not read again; it only took the file's stamp.
    EXPECT_EQ(record(earlier).ocrText, "kept as recognised");

    // The earlier record now has a stamp: a change to its file is seen.
    writeFile(earlier, readFile(drawings_ / "new.png") + std::string(16, '\0'));
    // Adding 16 zero bytes changes the size, which the now-stamped record notices: exactly one
    // file is indexed.
    EXPECT_EQ(run(indexer_->indexAll({folder_.path().string()})), 1);
    EXPECT_NE(record(earlier).ocrText.find("Monday"), std::string::npos);
    // That file keeps the same record when it is recognised again.
    EXPECT_EQ(record(earlier).id, before[earlier].id);
}

TEST_F(IndexerTest, ScanCollectsByNameAcrossRepeatedHiddenAndMissingFolders) {
    addImage(folder_ / "a.PNG", "Quarterly invoice summary");
    addImage(folder_ / ".cache/c.png", "Payment received on Monday");
    writeFile(folder_ / ".hidden.png", "x");
    writeFile(folder_ / "notes.txt", "x");
    writeFile(folder_ / "README", "x");
    // A folder and a link to it, both with image names, must be treated as folders and not as
    // files.
    fs::create_directories(folder_ / "album.png");
    fs::create_directory_symlink(folder_ / "album.png", folder_ / "album-link.png");
    fs::create_directory_symlink(folder_.path(), folder_ / "loop");  // a link loop must not hang the scan
    const std::string root = folder_.path().string();

    OutputCapture output(STDOUT_FILENO);
    // The root appears twice and a missing folder sits between the two; the missing one must cause
    // no failure.
    int indexed = run(indexer_->indexAll({root, folder_ / "missing", root}));
    auto lines = output.lines();

    // Found 4 means the two images are counted once for each listing of the root, with nothing
    // reached through the loop or album links; on the second listing both are already indexed,
    // which gives Skipped 2.
    EXPECT_EQ(indexed, 2);
    ASSERT_FALSE(lines.empty());
    // A folder named like an image is a folder; a watched folder that does
    // not exist (a drive not mounted) is no failure.
    EXPECT_EQ(lines.front(), "Found 4 images to process.");
    EXPECT_EQ(lines.back(), "Done. Indexed: 2, Skipped (already indexed): 2, Failed: 0");
    EXPECT_NE(record(folder_ / "a.PNG").ocrText.find("invoice"), std::string::npos);
    // A file inside a hidden folder is indexed; only hidden file names are left out.
    EXPECT_NE(record(folder_ / ".cache/c.png").ocrText.find("Monday"), std::string::npos);
    // Listing the root twice still leaves one record per file.
    EXPECT_EQ(db_->allScreenshots().size(), 2u);
}

TEST_F(IndexerTest, ScanWithoutImagesPrintsNothing) {
    writeFile(folder_ / "notes.txt", "x");
    bool called = false;
    OutputCapture output(STDOUT_FILENO);
    // No folders, a folder with no image names, and a missing folder each give zero, with no
    // header, no summary and no callback.
    const std::vector<std::vector<std::string>> cases = {{}, {folder_.path().string()}, {folder_ / "missing"}};
    for (const auto& directories : cases)
        EXPECT_EQ(run(indexer_->indexAll(directories, [&](int, int, const std::string&) { called = true; })), 0);
    EXPECT_EQ(output.text(), "");
    EXPECT_FALSE(called);
}

TEST_F(IndexerTest, StoreErrorDuringScanEndsItWithoutSummary) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        writeFile(folder_ / name, "not an image");
    OutputCapture output(STDOUT_FILENO);
    // At the second file's callback, a separate connection to the store's file drops the
    // screenshots table; this makes the scan's next store access fail.
    auto scan = indexer_->indexAll({folder_.path().string()}, [&](int k, int, const std::string&) {
        if (k == 2)
            Sqlite(dataDir() + "/kaviplex.db").write([](SqliteConnection& c) { c.execute("DROP TABLE screenshots"); });
    });

    // The store error is thrown out of the scan and not counted as one file failing.
    EXPECT_THROW(run(std::move(scan)), SqliteError);
    auto lines = output.lines();
    // Three lines: the header and the first two file lines; the third file's line and the summary
    // never appear.
    ASSERT_EQ(lines.size(), 3u) << output.text();
    EXPECT_EQ(lines[0], "Found 3 images to process.");
    EXPECT_TRUE(lines[2].starts_with("[2/3] Failed: "));
}

TEST_F(IndexerTest, IndexSkipsHiddenAndIndexedPathsAndFailsOnMissingFiles) {
    run(indexer_->index(folder_ / ".secret.png"));  // never read, though it does not exist
    EXPECT_TRUE(db_->allScreenshots().empty());

    const std::string path = addImage(folder_ / "a.png", "Quarterly invoice summary");
    // Indexing the same path a second time keeps the first record, with the same id.
    run(indexer_->index(path));
    const std::string id = record(path).id;
    run(indexer_->index(path));
    EXPECT_EQ(record(path).id, id);

    // A missing file that is not hidden reaches the file system and throws, leaving no record.
    EXPECT_THROW(run(indexer_->index(folder_ / "gone.png")), fs::filesystem_error);
    EXPECT_FALSE(hasRecord(folder_ / "gone.png"));
}

// The creation date is the one of the entry indexed: a link's own, not its target's.
TEST_F(IndexerTest, RecordIsDatedByTheCreationOfItsOwnEntry) {
    const std::string target = addImage(drawings_ / "target.png", "Quarterly invoice summary");
    // The pause gives the link a creation time different from its target's.
    std::this_thread::sleep_for(50ms);
    const std::string link = folder_ / "link.png";
    fs::create_symlink(target, link);
    // AT_SYMLINK_NOFOLLOW makes statx read the link's own creation time, not its target's.
    struct statx entry {};
    ASSERT_EQ(statx(AT_FDCWD, link.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &entry), 0);
    if (!(entry.stx_mask & STATX_BTIME))
        GTEST_SKIP() << "the file system keeps no creation dates";
    // The creation time is floored to milliseconds, the precision at which it is compared with the
    // record's date.
    const auto born = std::chrono::floor<std::chrono::milliseconds>(Date(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(entry.stx_btime.tv_sec) + std::chrono::nanoseconds(entry.stx_btime.tv_nsec))));

    run(indexer_->index(link));

    EXPECT_EQ(record(link).createdAt, born);
}

// The second insert finds the path taken: the file counts as indexed, and
// the thumbnail made for the losing attempt goes with it.
TEST_F(IndexerTest, TwoIndexCallsForOnePathStoreItOnceAndLeaveOneThumbnail) {
    const std::string path = addImage(folder_ / "a.png", "Quarterly invoice summary");

    // Both calls find no record before either has recognised the text.
    auto first = asio::co_spawn(indexer_->executor(), indexer_->index(path), asio::use_future);
    auto second = asio::co_spawn(indexer_->executor(), indexer_->index(path), asio::use_future);
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(second.get());

    ASSERT_EQ(db_->allScreenshots().size(), 1u);
    // Exactly one thumbnail file remains: the one belonging to the stored record.
    const auto thumbnails = std::distance(fs::directory_iterator(dataDir() + "/thumbnails"), fs::directory_iterator());
    EXPECT_EQ(thumbnails, 1);
    EXPECT_TRUE(fs::exists(*record(path).thumbnailPath));
}

TEST_F(IndexerTest, RemovesRecordsOfAFolderOrAFileWithTheirThumbnails) {
    const auto inside = storeRecord(folder_ / "a.png", "one", true);
    const auto nested = storeRecord(folder_ / "sub/b.png", "two", false);
    // A record outside the removed folder, which must survive the folder removal.
    const auto outside = storeRecord("/elsewhere/c.png", "three", true);
    OutputCapture errors(STDERR_FILENO);

    // Removing the folder counts the record of its subfolder too, which gives 2; a folder with no
    // records gives 0.
    EXPECT_EQ(run(indexer_->removeDirectory(folder_.path().string())), 2);
    EXPECT_EQ(run(indexer_->removeDirectory("/no/records/here")), 0);

    EXPECT_FALSE(hasRecord(inside.path));
    EXPECT_FALSE(hasRecord(nested.path));
    // The thumbnail file is deleted along with its record.
    EXPECT_FALSE(fs::exists(*inside.thumbnailPath));
    EXPECT_TRUE(hasRecord(outside.path));
    // Log lines can only be checked when logging goes to standard error.
    if (logsToStandardError()) {
        EXPECT_NE(
            errors.text().find("[Indexer] notice: Removed 2 screenshots for directory: " + folder_.path().string()),
            std::string::npos);
        EXPECT_NE(errors.text().find("[Indexer] notice: Removed 0 screenshots for directory: /no/records/here"),
                  std::string::npos);
    }

    // Removing a path that has no record changes nothing.
    run(indexer_->remove("/elsewhere/unknown.png"));
    EXPECT_TRUE(hasRecord(outside.path));
    run(indexer_->remove(outside.path));
    EXPECT_FALSE(hasRecord(outside.path));
    EXPECT_FALSE(fs::exists(*outside.thumbnailPath));
}

TEST_F(IndexerTest, CleanupDeletesRecordsWhoseFileIsGone) {
    // The file only needs to exist; its content is never read by the cleanup.
    writeFile(folder_ / "kept.png", "x");
    const auto kept = storeRecord(folder_ / "kept.png", "one", true);
    const auto gone = storeRecord(folder_ / "gone.png", "two", true);
    const auto goneBare = storeRecord(folder_ / "bare.png", "three", false);

    // Two records point at missing files; a second run finds none left to remove.
    EXPECT_EQ(run(indexer_->cleanupStale()), 2);
    EXPECT_EQ(run(indexer_->cleanupStale()), 0);

    EXPECT_TRUE(hasRecord(kept.path));
    EXPECT_TRUE(fs::exists(*kept.thumbnailPath));
    EXPECT_FALSE(hasRecord(gone.path));
    EXPECT_FALSE(hasRecord(goneBare.path));
    // The removed record's thumbnail file goes too.
    EXPECT_FALSE(fs::exists(*gone.thumbnailPath));
}

TEST_F(IndexerTest, BackfillsThumbnailsThatCanBeMade) {
    // A readable image with no thumbnail recorded: the only one the backfill can fill in.
    const auto missing = storeRecord(addImage(folder_ / "a.png", "Quarterly invoice"), "Quarterly invoice", false);
    // The file is gone, so no thumbnail can be made.
    const auto fileGone = storeRecord(folder_ / "gone.png", "gone", false);
    auto lost = storeRecord(addImage(folder_ / "b.png", "Payment received"), "Payment received", true);
    fs::remove(*lost.thumbnailPath);

    // Only the first record gets a thumbnail.
    EXPECT_EQ(run(indexer_->backfillThumbnails()), 1);

    ASSERT_TRUE(record(missing.path).thumbnailPath);
    EXPECT_TRUE(fs::exists(*record(missing.path).thumbnailPath));
    EXPECT_FALSE(record(fileGone.path).thumbnailPath);
    EXPECT_EQ(record(lost.path).thumbnailPath, lost.thumbnailPath);  // set, though its file is missing: left alone
    // A second run finds nothing more to do.
    EXPECT_EQ(run(indexer_->backfillThumbnails()), 0);
}

TEST_F(IndexerTest, BackfillsEmbeddingsOfTextsTheModelKnows) {
    // A small model whose vectors have three numbers each, written into the home and loaded into
    // the engine that the new indexer uses.
    EmbeddingModel::write(home_ / "model.kvm", {{"alpha", 1, {1, 0, 0}}, {"beta", 2, {0, 1, 0}}}, 1000,
                          {{0, 0, 0}, {0, 0, 1}});
    const EmbeddingEngine engine(EmbeddingModel::load(home_ / "model.kvm"));
    indexer_ = std::make_unique<Indexer>(db_, engine);
    // Texts the model can embed, an empty text and a word it does not know test the three
    // outcomes.
    const auto known = storeRecord("/shots/a.png", "alpha beta", false);
    const auto empty = storeRecord("/shots/b.png", "", false);
    const auto unknown = storeRecord("/shots/c.png", "zebra", false);
    auto embedded = storeRecord("/shots/d.png", "alpha", false);
    // A vector of the model's own length counts as current, so the backfill leaves it as it is.
    embedded.embedding = EmbeddingEngine::encode({0, 0, 1});
    db_->update(embedded);

    // Only the record with known words is embedded.
    EXPECT_EQ(run(indexer_->backfillEmbeddings()), 1);
    EXPECT_EQ(record(known.path).embedding, EmbeddingEngine::encode(*engine.embed("alpha beta")));
    EXPECT_FALSE(record(empty.path).embedding);
    EXPECT_FALSE(record(unknown.path).embedding);
    EXPECT_EQ(record(embedded.path).embedding, embedded.embedding);
    EXPECT_EQ(run(indexer_->backfillEmbeddings()), 0);

    // Without a model, nothing is embedded and the backfill reports 0.
    indexer_ = std::make_unique<Indexer>(db_, EmbeddingEngine(nullptr));
    storeRecord("/shots/e.png", "alpha", false);
    EXPECT_EQ(run(indexer_->backfillEmbeddings()), 0);
    EXPECT_FALSE(record("/shots/e.png").embedding);
}

// After a model change the stored vectors have another length: each is
// embedded again, in batches with a report after each.
TEST_F(IndexerTest, BackfillEmbedsVectorsOfAnotherLengthAgain) {
    EmbeddingModel::write(home_ / "model.kvm", {{"alpha", 1, {1, 0, 0}}, {"beta", 2, {0, 1, 0}}}, 1000,
                          {{0, 0, 0}, {0, 0, 1}});
    const EmbeddingEngine engine(EmbeddingModel::load(home_ / "model.kvm"));
    indexer_ = std::make_unique<Indexer>(db_, engine);
    EXPECT_EQ(indexer_->embeddingDimension(), 3);
    // 140 records hold vectors of length 100, where the model's vectors have length 3.
    constexpr int outdated = 140;
    for (int i = 0; i < outdated; ++i) {
        auto old = storeRecord("/shots/" + std::to_string(i) + ".png", "alpha", false);
        old.embedding = EmbeddingEngine::encode(std::vector<double>(100, 0.5));  // the earlier model's length
        db_->update(old);
    }
    auto unknown = storeRecord("/shots/unknown.png", "zebra", false);
    unknown.embedding = EmbeddingEngine::encode(std::vector<double>(100, 0.5));
    db_->update(unknown);
    // Counted against length 3, none of the old vectors count as embedded.
    EXPECT_EQ(db_->counts(3).withEmbedding, 0);

    std::vector<std::pair<int, int>> reports;
    const int updated = run(indexer_->backfillEmbeddings([&](int current, int total, const std::string& name) {
        reports.emplace_back(current, total);
        // Backfill reports carry no file name.
        EXPECT_EQ(name, "");
    }));
    EXPECT_EQ(updated, outdated);
    // The unknown record brings the total to 141; reports come after each batch of 64, so 64 and
    // 128, and then 141 after the last 13.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{64, 141}, {128, 141}, {141, 141}}));
    EXPECT_EQ(record("/shots/7.png").embedding, EmbeddingEngine::encode(*engine.embed("alpha")));
    EXPECT_EQ(db_->counts(3).withEmbedding, outdated);
    // A text the model cannot embed keeps its old vector, never compared.
    EXPECT_EQ(record(unknown.path).embedding, unknown.embedding);
    // The unknown text still cannot be embedded, so a second run updates nothing.
    EXPECT_EQ(run(indexer_->backfillEmbeddings()), 0);
}

TEST_F(IndexerTest, WatchIndexesAddedFilesAndRemovesDeletedOnes) {
    OutputCapture output(STDOUT_FILENO);
    OutputCapture errors(STDERR_FILENO);
    // The watch call returns once watching has started.
    run(indexer_->watch({folder_.path().string()}));

    const std::string path = addImage(folder_ / "a.png", "Quarterly invoice summary");
    // waitFor checks the captured output every 10 ms for up to 20 seconds.
    ASSERT_TRUE(output.waitFor("[Kaviplex] Indexed: a.png\n")) << output.text();
    EXPECT_NE(record(path).ocrText.find("invoice"), std::string::npos);

    fs::remove(path);
    ASSERT_TRUE(output.waitFor("[Kaviplex] Detected deleted file: a.png\n")) << output.text();
    run(indexer_->stopWatching());  // runs after the removal the report started
    EXPECT_FALSE(hasRecord(path));
    // Stopping a watcher that has already stopped is harmless.
    run(indexer_->stopWatching());
    if (logsToStandardError()) {
        for (const char* record : {"[Indexer] notice: Detected new file: a.png\n", "[Indexer] notice: Indexed: a.png\n",
                                   "[Indexer] notice: Detected deleted file: a.png\n"})
            EXPECT_NE(errors.text().find(record), std::string::npos) << errors.text();
    }

    addImage(folder_ / "b.png", "Payment received on Monday");
    // After stopping, a new file is not reported, even after 300 ms.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(output.text().find("b.png"), std::string::npos);
}

// A folder the desktop has not made yet (the pictures folder's Screenshots
// before the first screenshot) is indexed once it appears.
TEST_F(IndexerTest, WatchIndexesAFolderMadeAfterWatchingStarted) {
    OutputCapture output(STDOUT_FILENO);
    const std::string folder = folder_ / "Pictures/Screenshots";
    // The watched folder does not exist yet when watching starts.
    run(indexer_->watch({folder}));

    fs::create_directories(folder);
    const std::string path = addImage(folder + "/a.png", "Quarterly invoice summary");
    ASSERT_TRUE(output.waitFor("[Kaviplex] Indexed: a.png\n")) << output.text();
    EXPECT_NE(record(path).ocrText.find("invoice"), std::string::npos);
    run(indexer_->stopWatching());
}

// An edited screenshot, written over where it is, takes its new text and
// keeps its record; one that failed to be read is tried again once written whole.
TEST_F(IndexerTest, WatchRecognisesAFileWrittenAgain) {
    const std::string path = addImage(folder_ / "a.png", "Quarterly invoice summary");
    run(indexer_->indexAll({folder_.path().string()}));
    const Screenshot before = record(path);
    // The open count lets the test show that the record survives the edit.
    db_->incrementOpenCount(before.id);
    OutputCapture output(STDOUT_FILENO);
    run(indexer_->watch({folder_.path().string()}));

    drawText(drawings_ / "edited.png", "Payment received on Monday");
    // Writing over the file keeps its name and changes its content.
    writeFile(path, readFile(drawings_ / "edited.png"));
    ASSERT_TRUE(test::eventually([&] { return record(path).ocrText.find("Monday") != std::string::npos; }))
        << output.text();
    EXPECT_EQ(record(path).id, before.id);
    EXPECT_EQ(record(path).openCount, 1);

    // Written in two goes: empty first (a failure), then whole.
    const std::string later = folder_ / "later.png";
    // The empty first write cannot be read, so its failure must not stop the later retry.
    writeFile(later, "");
    writeFile(later, readFile(drawings_ / "edited.png"));
    ASSERT_TRUE(test::eventually([&] { return hasRecord(later); })) << output.text();
    run(indexer_->stopWatching());
}

// A renamed file keeps its record, opens included, without being read
// again; moved onto another file's name, it takes that name's place.
TEST_F(IndexerTest, WatchMovesTheRecordOfARenamedFile) {
    const std::string a = addImage(folder_ / "a.png", "Quarterly invoice summary");
    const std::string c = addImage(folder_ / "c.png", "Payment received on Monday");
    run(indexer_->indexAll({folder_.path().string()}));
    const Screenshot first = record(a), replaced = record(c);
    db_->incrementOpenCount(first.id);
    OutputCapture output(STDOUT_FILENO);
    run(indexer_->watch({folder_.path().string()}));
    // The watch follows the file's inode, so any reading of it under a later name is caught.
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(opens, a.c_str(), IN_OPEN);  // follows the file through its renames

    const std::string b = folder_ / "b.png";
    // A rename inside the watched folder moves the record to the new name.
    fs::rename(a, b);
    ASSERT_TRUE(test::eventually([&] { return hasRecord(b); })) << output.text();
    EXPECT_FALSE(hasRecord(a));
    // Moving onto c.png takes that name's place and replaces c's old record.
    fs::rename(b, c);
    ASSERT_TRUE(test::eventually([&] { return !hasRecord(b); })) << output.text();
    run(indexer_->stopWatching());

    const Screenshot moved = record(c);
    EXPECT_EQ(moved.id, first.id);
    EXPECT_EQ(moved.openCount, 1);
    EXPECT_EQ(moved.ocrText, first.ocrText);
    EXPECT_EQ(db_->allScreenshots().size(), 1u);
    // The replaced record's thumbnail is deleted; the moved record keeps its own.
    EXPECT_FALSE(fs::exists(*replaced.thumbnailPath));
    EXPECT_TRUE(fs::exists(*moved.thumbnailPath));
    char event[4096];
    // No open event: the file was never read again while it was renamed.
    EXPECT_LT(read(opens, event, sizeof event), 0) << "the renamed file was read again";
    close(opens);
    // The rename is reported with both names, old and new.
    EXPECT_NE(output.text().find("[Kaviplex] Detected renamed file: a.png \u2192 b.png\n"), std::string::npos)
        << output.text();
    EXPECT_EQ(output.text().find("Indexed: b.png"), std::string::npos) << output.text();
}

TEST_F(IndexerTest, WatchReportsAnAlreadyIndexedFileAsIndexed) {
    const std::string path = addImage(folder_ / "a.png", "Quarterly invoice summary");
    run(indexer_->indexAll({folder_.path().string()}));
    const std::string id = record(path).id;
    // Moved out while nothing is watching, the file keeps its record.
    fs::rename(path, drawings_ / "away.png");
    OutputCapture output(STDOUT_FILENO);
    run(indexer_->watch({folder_.path().string()}));

    // Moving the file back looks to the watcher like a new file, which is already indexed.
    fs::rename(drawings_ / "away.png", path);

    ASSERT_TRUE(output.waitFor("[Kaviplex] Indexed: a.png\n")) << output.text();
    EXPECT_EQ(record(path).id, id);  // nothing was written
    run(indexer_->stopWatching());
}

TEST_F(IndexerTest, WatchReportsFailuresAndReplacesAHeldWatcher) {
    TempDir second;
    OutputCapture output(STDOUT_FILENO);
    run(indexer_->watch({folder_.path().string()}));
    // The second watch replaces the first, so the first folder is no longer watched.
    run(indexer_->watch({second.path().string()}));  // without stopping the first

    // Errors are captured only from here on, after both watch calls.
    OutputCapture errors(STDERR_FILENO);

    writeFile(folder_ / "ignored.png", "not an image");
    writeFile(second / "broken.png", "not an image");
    ASSERT_TRUE(output.waitFor("[Kaviplex] Failed to index broken.png: ")) << output.text();
    // A file in the folder that is no longer watched is never reported.
    EXPECT_EQ(output.text().find("ignored.png"), std::string::npos);
    EXPECT_NE(output.text().find("[Kaviplex] Detected new file: broken.png\n"), std::string::npos);
    if (logsToStandardError()) {
        EXPECT_NE(errors.text().find("[Indexer] notice: Detected new file: broken.png"), std::string::npos)
            << errors.text();
        EXPECT_NE(errors.text().find("[Indexer] error: Failed to index broken.png: "), std::string::npos)
            << errors.text();
    }
}

// A writer that appends in chunks, closing the file after each, gets one
// reading once it is done; a folder or a link to one named like an image is
// passed over without a word.
TEST_F(IndexerTest, WatchReadsAFileOnceItsWriterIsQuietAndPassesOverFolders) {
    OutputCapture output(STDOUT_FILENO);
    run(indexer_->watch({folder_.path().string()}));
    fs::create_directory(folder_ / "album.png");
    fs::create_directory_symlink(folder_ / "album.png", folder_ / "album-link.png");

    drawText(drawings_ / "drawn.png", "Quarterly invoice summary");
    const std::string image = readFile(drawings_ / "drawn.png");
    const std::string path = folder_ / "chunked.png";
    constexpr std::size_t chunks = 5;
    // Each chunk is appended, closed and followed by a pause, so the watcher sees five
    // write-and-close events.
    for (std::size_t i = 0; i < chunks; ++i) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // The chunk bounds i*size/5 and (i+1)*size/5 cover every byte once, whatever the size.
        const std::size_t begin = image.size() * i / chunks, end = image.size() * (i + 1) / chunks;
        out.write(image.data() + begin, static_cast<std::streamsize>(end - begin));
        out.close();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(output.waitFor("[Kaviplex] Indexed: chunked.png\n")) << output.text();
    // A second reading would show up during this pause.
    std::this_thread::sleep_for(500ms);
    run(indexer_->stopWatching());
    // Exactly one reading, after the writer has gone quiet.
    EXPECT_EQ(OutputCapture::count(output.text(), "Indexed: chunked.png"), 1) << output.text();
    EXPECT_EQ(output.text().find("Failed"), std::string::npos) << output.text();
    // The folder named like an image and its link were never mentioned.
    EXPECT_EQ(output.text().find("album"), std::string::npos) << output.text();
    EXPECT_NE(record(path).ocrText.find("invoice"), std::string::npos);
}

TEST_F(IndexerTest, WatcherReportsOfOnePathAreHandledInOrder) {
    OutputCapture output(STDOUT_FILENO);
    run(indexer_->watch({folder_.path().string()}));

    // Added, then deleted while its text is being recognised: no record may
    // stay. The page is long, so recognition goes on well after the file was
    // read; the file is deleted once the recogniser has opened it.
    std::string page;
    for (int line = 1; line <= 30; ++line)
        page += "Line " + std::to_string(line) + " of the quarterly invoice with its payment details\n";
    FileReads reads(folder_.path().string());
    const std::string path = addImage(folder_ / "a.png", page);
    // A closed read means the recogniser has opened the file.
    ASSERT_TRUE(reads.waitForRead("a.png")) << "the file was never read";
    std::this_thread::sleep_for(300ms);  // the rest of the read
    fs::remove(path);
    ASSERT_TRUE(output.waitFor("[Kaviplex] Detected deleted file: a.png\n"));
    // Waiting for the add's outcome before checking: the deletion, reported while recognition ran,
    // must still win.
    ASSERT_TRUE(output.waitForAny({"[Kaviplex] Indexed: a.png\n", "[Kaviplex] Failed to index a.png"}));
    run(indexer_->stopWatching());
    EXPECT_FALSE(hasRecord(path)) << output.text();

    // Deleted, then added again: the record stays.
    run(indexer_->watch({folder_.path().string()}));
    const std::string again = addImage(folder_ / "b.png", "Payment received on Monday");
    ASSERT_TRUE(output.waitFor("[Kaviplex] Indexed: b.png\n")) << output.text();
    fs::remove(again);
    ASSERT_TRUE(output.waitFor("[Kaviplex] Detected deleted file: b.png\n")) << output.text();
    addImage(again, "Payment received on Monday");
    // The second "Indexed: b.png" belongs to the file added again after its deletion.
    ASSERT_TRUE(output.waitFor("[Kaviplex] Indexed: b.png\n", 2)) << output.text();
    run(indexer_->stopWatching());
    EXPECT_TRUE(hasRecord(again)) << output.text();
}

TEST_F(IndexerTest, ServesOtherCallsWhileAScanAwaitsRecognition) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        addImage(folder_ / name, "Quarterly invoice summary");
    // A record with no file, for the cleanup to remove while the scan runs.
    storeRecord(folder_ / "gone.png", "gone", false);

    // The scan is only started here, not awaited, so the cleanup can run alongside it.
    auto scan = asio::co_spawn(indexer_->executor(), indexer_->indexAll({folder_.path().string()}), asio::use_future);
    EXPECT_EQ(run(indexer_->cleanupStale()), 1);

    // The scan has not finished by the time the cleanup returns, so the cleanup ran while the scan
    // was waiting on recognition.
    EXPECT_EQ(scan.wait_for(0s), std::future_status::timeout) << "the scan held the executor";
    // All three images are still indexed in the end.
    EXPECT_EQ(scan.get(), 3);
}

TEST_F(IndexerTest, DestructionStopsWatchingAndDropsRunningOperations) {
    run(indexer_->stopWatching());  // without a watcher: nothing to do, twice
    run(indexer_->stopWatching());
    for (const char* name : {"a.png", "b.png", "c.png"})
        addImage(folder_ / name, "Quarterly invoice summary");
    run(indexer_->watch({folder_.path().string()}));

    std::promise<void> started;
    auto scan = asio::co_spawn(indexer_->executor(),
                               indexer_->indexAll({folder_.path().string()},
                                                  [&](int k, int, const std::string&) {
                                                      if (k == 1) {
                                                          started.set_value();
                                                          // The later files are read ahead meanwhile: the scan goes on
                                                          // only once the test has begun to destroy the indexer.
                                                          std::this_thread::sleep_for(200ms);
                                                      }
                                                  }),
                               asio::use_future);
    // The indexer is destroyed only once the first file's callback is running.
    started.get_future().wait();
    indexer_.reset();

    // The scan is dropped and never completes its future, so get throws future_error.
    EXPECT_THROW(scan.get(), std::future_error);
    // Fewer than three records: the scan stopped before storing every file.
    EXPECT_LT(db_->allScreenshots().size(), 3u);
}

TEST_F(IndexerTest, ATaskOnItsExecutorMayReleaseItLast) {
    // The number of store holders before the extra indexer exists.
    const long holders = db_.use_count();
    auto shared = std::make_shared<Indexer>(db_);
    const auto executor = shared->executor();
    std::promise<int> removed;
    const std::vector<std::string> folders{folder_.path().string()};
    // The coroutine holds the only shared_ptr to the indexer and releases it on the indexer's own
    // executor.
    asio::co_spawn(
        executor,
        [indexer = std::move(shared), &removed, folders]() mutable -> asio::awaitable<void> {
            co_await indexer->watch(folders);
            const int count = co_await indexer->cleanupStale();
            indexer.reset();
            removed.set_value(count);
        },
        asio::detached);

    // The folder has no records, so cleanupStale removes none.
    EXPECT_EQ(removed.get_future().get(), 0);
    // The indexer lets the store go once it has wound down.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         db_.use_count() > holders && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    // The count returns to its baseline, so the indexer was freed and let go of the store.
    EXPECT_EQ(db_.use_count(), holders);
}

}  // namespace
}  // namespace kaviplex
