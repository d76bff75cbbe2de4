#include "Indexer.h"

#include "GoneFiles.h"
#include "ImageFile.h"
#include "Log.h"
#include "OCREngine.h"
#include "Paths.h"
#include "Sqlite.h"
#include "ThumbnailGenerator.h"
#include "Watcher.h"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kaviplex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view logCategory = "Indexer";
constexpr double thumbnailMaxSize = 300;
// A file in the thumbnails folder younger than this may belong to an insert
// still under way in another process, so the clean-up leaves it alone.
constexpr auto thumbnailGracePeriod = std::chrono::minutes(5);
// Records embedded between two turns of other calls, side by side on the
// recognition pool: a long text takes about 20 ms on one core.
constexpr std::size_t backfillBatch = 64;
// A file the watcher reports new or written again is read once its writer
// has left it alone this long: a writer that appends in chunks and closes
// after each gets one reading, not one per chunk.
constexpr auto quietPeriod = std::chrono::milliseconds(300);

// Lines of the scan and the watcher go to standard output whole, whichever
// thread prints them.
void printLine(const std::string& line) {
    static std::mutex outputLock;
    std::lock_guard lock(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string newIdentifier() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

// The birth time of the entry itself (a link's own, not its target's) where
// the file system keeps one, else now.
Date creationDate(const std::string& path) {
    struct statx attributes {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &attributes) != 0)
        throw fs::filesystem_error("cannot read the file's attributes", path,
                                   std::error_code(errno, std::generic_category()));
    if (!(attributes.stx_mask & STATX_BTIME))
        return Clock::now();
    // A birth time the clock cannot hold (about 292 years either side of
    // 1970 in nanoseconds) would wrap around: such a file is dated now.
    using Seconds = std::chrono::seconds;
    constexpr auto earliest = std::chrono::duration_cast<Seconds>(Date::min().time_since_epoch()).count() + 1;
    constexpr auto latest = std::chrono::duration_cast<Seconds>(Date::max().time_since_epoch()).count() - 1;
    if (attributes.stx_btime.tv_sec < earliest || attributes.stx_btime.tv_sec > latest)
        return Clock::now();
    auto sinceEpoch = Seconds(attributes.stx_btime.tv_sec) + std::chrono::nanoseconds(attributes.stx_btime.tv_nsec);
    return Date(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

// The size and modification time of the file a path names (of its target,
// for a link), read before the file is: a write during its recognition
// shows as a change the next time.
FileStamp fileStamp(const std::string& path) {
    struct stat attributes {};
    if (stat(path.c_str(), &attributes) != 0)
        throw fs::filesystem_error("cannot read the file's attributes", path,
                                   std::error_code(errno, std::generic_category()));
    // Counted in unsigned arithmetic: a time beyond 2262 wraps around instead
    // of overflowing, and still tells one time from another.
    const auto nanoseconds = static_cast<std::uint64_t>(attributes.st_mtim.tv_sec) * 1'000'000'000u +
                             static_cast<std::uint64_t>(attributes.st_mtim.tv_nsec);
    return {static_cast<std::int64_t>(attributes.st_size), static_cast<std::int64_t>(nanoseconds)};
}

// Every image file below `folder`, subfolders included: the files of a
// folder first, then its subfolders, each in listing order. Links to
// folders are not followed (a link loop cannot hang the scan); folders with
// hidden names are entered, and the files in them judged by their own names.
// A subfolder that cannot be listed (no permission, deleted meanwhile, a
// stale mount) is skipped with a line that says why, and the scan goes on;
// so is a watched folder, unless it does not exist (a drive not mounted).
// The subfolders skipped for another reason than being gone go into
// `unreadable`, with the reason.
void collectImages(const std::string& folder, std::vector<std::string>& files,
                   std::map<std::string, std::string>& unreadable) {
    std::vector<fs::path> folders{folder};
    while (!folders.empty()) {
        const fs::path current = std::move(folders.back());
        folders.pop_back();
        std::vector<fs::path> subfolders;
        std::error_code ec;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_directory(typeError)) {  // a link to one is passed over, whatever its name
                if (!it->is_symlink(typeError))
                    subfolders.push_back(it->path());
                continue;
            }
            if (ImageFile::isImageName(it->path().filename().string()))
                files.push_back(it->path().string());
        }
        if (ec && !(current == folder && ec == std::errc::no_such_file_or_directory)) {
            const std::string line = "Skipped folder " + current.string() + ": " + ec.message();
            Log::error(logCategory, line);
            printLine(line);
            if (current != folder && ec != std::errc::no_such_file_or_directory)
                unreadable[current.string()] = ec.message();
        }
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
}

void removeThumbnail(const std::optional<std::string>& thumbnailPath) {
    std::error_code ignored;  // a thumbnail already gone is no failure
    if (thumbnailPath)
        fs::remove(*thumbnailPath, ignored);
}

void removeThumbnail(const Screenshot& screenshot) {
    removeThumbnail(screenshot.thumbnailPath);
}

// Each recognition thread keeps its own engine: loading the model is costly
// and an engine is not thread-safe.
OCREngine& threadRecognizer() {
    thread_local std::unique_ptr<OCREngine> engine;
    if (!engine)
        engine = std::make_unique<OCREngine>();
    return *engine;
}

// What a file gives its record, read off the strand: its stamp, taken
// before the file is read, its creation date, its text and its thumbnail,
// made under the id that its record is to have.
struct Reading {
    FileStamp stamp;
    Date createdAt;
    std::string text;
    std::string id;
    bool newRecord = false;  // a new id: its thumbnail belongs to no record yet
    std::optional<std::string> thumbnailPath;
    std::string thumbnailError;  // why the thumbnail could not be written, if it could not
};

// Each operation hops onto the strand, so it runs there whichever executor
// its caller awaits it from.
template <typename T>
asio::awaitable<T> onStrand(const Indexer::Executor& strand, asio::awaitable<T> operation) {
    co_return co_await asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
}

// Whether `path` is `folder` or lies inside it.
bool isWithin(const std::string& path, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

// The indexer whose strand runs on this thread, if any.
thread_local const void* strandThreadOwner = nullptr;

unsigned recognitionThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct Indexer::Impl {
    // What the watcher reported of a path; `from` is the old path of a rename.
    struct Report {
        enum Kind { added, deleted, renamed } kind;
        std::string from;
    };

    // Declared in this order so that the strand goes before its pool and the
    // recognition pool's pending work (which refers to the strand) goes
    // before the strand's pool.
    asio::thread_pool strandPool{1};
    asio::thread_pool recognitionPool{recognitionThreads()};
    Executor strand = asio::make_strand(strandPool.get_executor());

    std::shared_ptr<Database> db;
    ThumbnailGenerator thumbnails{thumbnailMaxSize};
    EmbeddingEngine embeddings;
    std::unique_ptr<Watcher> watcher;

    // Watcher reports per path still waiting for the one before them.
    std::map<std::string, std::deque<Report>> pendingReports;
    // Files reported new or written, each waiting for its quiet period.
    std::map<std::string, std::shared_ptr<asio::steady_timer>> settling;

    GoneFiles goneFiles;
    // Folders whose records were kept although their files could not be
    // found; each is logged once a run.
    std::set<std::string> keptFolders;
    // Set when the store reported a full disk; cleared once there is room.
    // Written on the strand, read by the program from its own thread.
    std::atomic<bool> storeFull = false;
    // The subfolders the latest scan of their watched folder could not list,
    // with the reason. Written on the strand, read from any thread.
    mutable std::mutex unreadableLock;
    std::map<std::string, std::string> unreadableSubfolders;
    // The watched folders the watcher scans instead of watching, with the
    // reason. Written on the watcher's thread and the strand, read from any.
    mutable std::mutex unwatchedLock;
    std::map<std::string, std::string> unwatchedFolders;
    std::chrono::milliseconds scanPeriod = Watcher::defaultScanPeriod;
    bool loggedUnwritable = false;
    // What a full disk stopped, kept on the strand until there is room.
    StoppedWork stopped;
    mutable std::mutex resumeLock;
    std::function<void(StoppedWork)> resume;
    std::atomic<std::chrono::milliseconds::rep> roomCheckPeriod = defaultRoomCheckPeriod.count();
    asio::steady_timer roomCheck{strand};
    bool checkingForRoom = false;

    // A store that its full disk let open for reading only is a full disk
    // from the start: new files wait for room, as after a write that found
    // none.
    Impl(std::shared_ptr<Database> database, EmbeddingEngine engine)
        : db(std::move(database)),
          embeddings(std::move(engine)),
          storeFull(db->status().state == Database::Status::State::full) {
        asio::post(strandPool, [this] { strandThreadOwner = this; });
    }

    // Operations still queued or waiting for recognition are dropped, not awaited.
    ~Impl() {
        strandPool.stop();
        strandPool.join();
        watcher.reset();
        recognitionPool.stop();
        recognitionPool.join();
    }

    bool isOnStrandThread() const { return strandThreadOwner == this; }

    std::optional<Blob> embed(const std::string& text) const {
        auto vector = embeddings.embed(text);
        if (!vector)
            return std::nullopt;
        return EmbeddingEngine::encode(*vector);
    }

    // False, after one record, while the store cannot take new records
    // (written by a newer version, or damaged). A full disk is
    // storeHasRoom()'s to judge: the store opens for writing at its next
    // call once there is room.
    bool storeWritable() {
        const Database::Status status = db->status();
        if (status.state == Database::Status::State::ready || status.state == Database::Status::State::full)
            return true;
        if (!std::exchange(loggedUnwritable, true))
            Log::error(logCategory, "Not indexing new files: " + status.reason);
        return false;
    }

    // False while the disk of the store is still full.
    bool storeHasRoom() {
        if (!storeFull)
            return true;
        struct statvfs disk {};
        if (statvfs(db->path().c_str(), &disk) != 0 ||
            static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < Database::roomToWrite)
            return false;
        storeFull = false;
        Log::notice(logCategory, "The disk holding the index has room again: indexing new files");
        StoppedWork work = std::exchange(stopped, {});
        std::function<void(StoppedWork)> handler;
        {
            std::lock_guard lock(resumeLock);
            handler = resume;
        }
        if (handler && !work.empty())
            handler(std::move(work));
        return true;
    }

    void noteStoreFull(const std::string& description) {
        if (storeFull.exchange(true))
            return;
        Log::error(logCategory, "The disk holding the index is full (" + description +
                                    "): new files are not indexed until there is room again");
        if (!std::exchange(checkingForRoom, true))
            asio::co_spawn(strand, lookForRoom(), asio::detached);
    }

    // While the disk is full, looks for room now and then, so that the work
    // it stopped is taken up again also when no new file comes to ask.
    asio::awaitable<void> lookForRoom() {
        while (storeFull) {
            roomCheck.expires_after(std::chrono::milliseconds(roomCheckPeriod.load()));
            asio::error_code cancelled;  // only at the indexer's end
            co_await roomCheck.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
            storeHasRoom();
        }
        checkingForRoom = false;
    }

    // Adds `undone` to the work to take up again once there is room.
    void remember(const StoppedWork& undone) {
        stopped.cleanup |= undone.cleanup;
        stopped.embeddings |= undone.embeddings;
        stopped.thumbnails |= undone.thumbnails;
        for (const auto& folder : undone.folders)
            if (std::ranges::count(stopped.folders, folder) == 0)
                stopped.folders.push_back(folder);
    }

    // A write that found the disk full notes it, and what it leaves undone.
    void noteIfFull(const std::exception_ptr& error, const StoppedWork& undone) {
        try {
            std::rethrow_exception(error);
        } catch (const SqliteError& e) {
            if (e.primaryCode() != SQLITE_FULL)
                return;
            noteStoreFull(e.what());
            remember(undone);
        } catch (...) {
        }
    }

    // Runs an operation whose failure on a full disk leaves `undone` to do.
    template <typename T>
    asio::awaitable<T> stoppable(asio::awaitable<T> operation, StoppedWork undone) {
        try {
            co_return co_await std::move(operation);
        } catch (...) {
            noteIfFull(std::current_exception(), undone);
            throw;
        }
    }

    // False, with `undone` left to do, while the disk is still full.
    bool roomFor(const StoppedWork& undone) {
        if (storeHasRoom())
            return true;
        remember(undone);
        return false;
    }

    // One error record per operation for thumbnails that could not be
    // written; the records are stored without one all the same.
    struct ThumbnailFailures {
        std::string first;
        void note(const std::string& error) {
            if (first.empty())
                first = error;
        }
        ~ThumbnailFailures() {
            if (!first.empty())
                Log::error(logCategory, "Thumbnails could not be written: " + first);
        }
    };

    std::optional<std::string> makeThumbnail(const std::string& path, const std::string& id,
                                             ThumbnailFailures& failures) const {
        std::string writeError;
        auto thumbnail = thumbnails.generate(path, id, &writeError);
        failures.note(writeError);
        return thumbnail;
    }

    // Records that stay although their files cannot be found: logged once
    // per folder per run. `count` is 0 for the watcher's reports.
    void keep(const std::string& folder, int count, const std::string& reason) {
        if (!keptFolders.insert(folder).second)
            return;
        Log::error(logCategory, count > 0 ? "Kept " + std::to_string(count) + " screenshot(s) of " + folder +
                                                " whose files cannot be found: " + reason
                                          : "Kept the screenshots of " + folder + " reported deleted: " + reason);
    }

    enum class Outcome { indexed, unchanged, indexedElsewhere };

    asio::awaitable<Outcome> index(std::string filePath) {
        if (ImageFile::isHiddenName(Paths::lastPathComponent(filePath)))
            co_return Outcome::unchanged;
        ThumbnailFailures thumbnailFailures;
        auto known = db->knownFile(filePath);
        co_return co_await bringUpToDate(std::move(filePath), std::move(known), thumbnailFailures);
    }

    // Brings the record of one file in step with the file. A new file is
    // recognised and stored. A known file whose size or modification time
    // changed (written over, or another file moved onto its name) is
    // recognised again and keeps its id and opens. A record of an earlier
    // version, which kept no stamp, takes the file's as it is now: reading
    // every file again after an upgrade would cost hours on a large index.
    asio::awaitable<Outcome> bringUpToDate(std::string filePath, std::optional<Database::KnownFile> known,
                                           ThumbnailFailures& thumbnailFailures) {
        if (const auto outcome = alreadyCurrent(known, fileStamp(filePath)))
            co_return *outcome;
        // Recognition runs on its own pool; the strand serves other calls meanwhile.
        Reading reading = co_await asio::co_spawn(recognitionPool, readingOf(filePath, known), asio::use_awaitable);
        co_return store(std::move(filePath), known, std::move(reading), thumbnailFailures);
    }

    // Reads a file on the recognition pool, with the thumbnail of the
    // record it is expected to have (the known one, else a new one).
    Reading readFile(const std::string& path, const std::optional<Database::KnownFile>& known) const {
        Reading reading{fileStamp(path), creationDate(path), {}, known ? known->id : newIdentifier(), !known, {}, {}};
        reading.text = threadRecognizer().extractText(path);
        reading.thumbnailPath = thumbnails.generate(path, reading.id, &reading.thumbnailError);
        return reading;
    }

    asio::awaitable<Reading> readingOf(std::string path, std::optional<Database::KnownFile> known) const {
        co_return readFile(path, known);
    }

    // A reading that will not be stored leaves no thumbnail of its own behind.
    static void discard(const Reading& reading) {
        if (reading.newRecord)
            removeThumbnail(reading.thumbnailPath);
    }

    // Unchanged when the record already has the file's stamp, or had none.
    std::optional<Outcome> alreadyCurrent(const std::optional<Database::KnownFile>& known, const FileStamp& stamp) {
        if (known && known->stamp == stamp)
            return Outcome::unchanged;
        if (known && !known->stamp) {
            db->updateFileStamps({{known->id, stamp}});
            return Outcome::unchanged;
        }
        return std::nullopt;
    }

    // Embeds and stores what was read of a file, unless its record (as it
    // is now) already has it. A record that came or went while the file was
    // read takes a thumbnail made anew under its own id.
    Outcome store(std::string filePath, const std::optional<Database::KnownFile>& known, Reading reading,
                  ThumbnailFailures& thumbnailFailures) {
        const bool sameRecord = known ? known->id == reading.id : reading.newRecord;
        if (!sameRecord)
            discard(reading);
        if (const auto outcome = alreadyCurrent(known, reading.stamp))
            return *outcome;
        Screenshot screenshot;
        screenshot.createdAt = reading.createdAt;
        screenshot.ocrText = std::move(reading.text);
        if (sameRecord) {
            screenshot.id = std::move(reading.id);
            screenshot.thumbnailPath = std::move(reading.thumbnailPath);
            thumbnailFailures.note(reading.thumbnailError);
        } else {
            screenshot.id = known ? known->id : newIdentifier();
            screenshot.thumbnailPath = makeThumbnail(filePath, screenshot.id, thumbnailFailures);
        }
        screenshot.embedding = embed(screenshot.ocrText);
        screenshot.path = std::move(filePath);
        try {
            if (!known) {
                db->insert(screenshot, reading.stamp);
                return Outcome::indexed;
            }
            if (db->replaceContent(screenshot, reading.stamp))
                return Outcome::indexed;
            // The record went meanwhile (its folder was removed from the list).
            removeThumbnail(screenshot);
            return Outcome::indexedElsewhere;
        } catch (const SqliteError& error) {
            // Nothing of a failed insert stays behind; a failed update keeps
            // the old record, whose thumbnail was already written over.
            if (!known)
                removeThumbnail(screenshot);
            // Another process (or call) stored the same path first.
            if (!known && error.primaryCode() == SQLITE_CONSTRAINT && db->screenshotByPath(screenshot.path))
                return Outcome::indexedElsewhere;
            if (error.primaryCode() == SQLITE_FULL)
                noteStoreFull(error.what());
            throw;
        } catch (...) {
            if (!known)
                removeThumbnail(screenshot);
            throw;
        }
    }

    // The files of one scan that are read ahead of their turn on the
    // recognition pool. Their readings come back to the strand in any order
    // and wait there to be taken in the files' order. Shared with the
    // readings under way, which may outlive a scan that ended early.
    struct ReadAhead {
        explicit ReadAhead(const Executor& strand) : arrived(strand, asio::steady_timer::time_point::max()) {}

        asio::steady_timer arrived;  // never expires: cancelled to wake the scan when a reading comes back
        std::map<int, std::pair<std::exception_ptr, Reading>> readings;  // by file number
        std::atomic<bool> abandoned = false;  // the scan has ended: readings not yet started are not made
    };

    // One file of a scan as compared with its record, ahead of its turn.
    struct Look {
        std::exception_ptr failure;  // gone since it was listed
        bool changed = true;  // new or changed: it is being read
        std::optional<std::pair<std::string, FileStamp>> stampToFill;
    };

    // Compares file number k with its record as the scan began; a new or
    // changed file starts being read on the recognition pool at once.
    Look lookAt(const std::shared_ptr<ReadAhead>& ahead, int k, const std::string& path,
                const std::map<std::string, Database::KnownFile>& known) {
        Look look;
        try {
            const auto stored = known.find(path);
            if (stored != known.end()) {
                const FileStamp stamp = fileStamp(path);
                look.changed = stored->second.stamp && *stored->second.stamp != stamp;
                if (!stored->second.stamp)
                    look.stampToFill.emplace(stored->second.id, stamp);
            }
        } catch (...) {
            look.failure = std::current_exception();
            look.changed = false;
        }
        if (look.changed) {
            std::optional<Database::KnownFile> record;
            if (const auto stored = known.find(path); stored != known.end())
                record = stored->second;
            asio::co_spawn(recognitionPool, readUnlessAbandoned(ahead, path, std::move(record)),
                           asio::bind_executor(strand, [ahead, k](std::exception_ptr failure, Reading reading) {
                               if (ahead->abandoned) {
                                   discard(reading);
                                   return;
                               }
                               ahead->readings.emplace(k, std::pair(failure, std::move(reading)));
                               ahead->arrived.cancel();
                           }));
        }
        return look;
    }

    asio::awaitable<Reading> readUnlessAbandoned(std::shared_ptr<ReadAhead> ahead, std::string path,
                                                 std::optional<Database::KnownFile> known) const {
        Reading reading;
        if (!ahead->abandoned)
            reading = readFile(path, known);
        co_return reading;
    }

    // The reading of file number k once it has come back. The scan gives
    // way to the strand's other work at least once for each file it reads.
    asio::awaitable<std::pair<std::exception_ptr, Reading>> take(ReadAhead& ahead, int k) {
        if (ahead.readings.contains(k))
            co_await asio::post(strand, asio::use_awaitable);
        while (!ahead.readings.contains(k)) {
            asio::error_code cancelled;  // how an arrival wakes the scan
            co_await ahead.arrived.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
        co_return std::move(ahead.readings.extract(k).mapped());
    }

    // What the scan of `directories` found unreadable takes the place of
    // what earlier scans found below them.
    void noteUnreadable(const std::vector<std::string>& directories, std::map<std::string, std::string> found) {
        std::lock_guard lock(unreadableLock);
        std::erase_if(unreadableSubfolders, [&](const auto& entry) {
            return std::any_of(directories.begin(), directories.end(),
                               [&](const std::string& folder) { return isWithin(entry.first, folder); });
        });
        unreadableSubfolders.merge(found);
    }

    // Files are reported, stored and counted one after another in the order
    // listed, while a window of the files after the current one are read
    // (recognised and thumbnailed) ahead on the recognition pool: twice as
    // many as it has threads, so that none of them waits for the next file
    // to be handed out. The window holds only file names and texts; the
    // images are decoded within the pixel budget, as the pool takes them.
    asio::awaitable<int> indexAll(std::vector<std::string> directories, ProgressCallback onProgress) {
        std::vector<std::string> files;
        std::map<std::string, std::string> unreadable;
        for (const auto& folder : directories)
            collectImages(folder, files, unreadable);
        noteUnreadable(directories, std::move(unreadable));
        // This scan takes up what a full disk stopped below these folders.
        std::erase_if(stopped.folders, [&](const std::string& folder) {
            return std::any_of(directories.begin(), directories.end(),
                               [&](const std::string& scanned) { return isWithin(folder, scanned); });
        });
        StoppedWork undone;
        undone.folders = directories;
        if (files.empty() || !storeWritable() || !roomFor(undone))
            co_return 0;

        // Read once, so that a scan of known unchanged files costs one stat
        // each; a file that needs work is looked up again, as the watcher may
        // have changed its record meanwhile. The stamps that records of an
        // earlier version lack are written a thousand to a transaction.
        std::map<std::string, Database::KnownFile> known;
        for (auto& file : db->knownFiles())
            known.emplace(file.path, std::move(file));
        std::vector<std::pair<std::string, FileStamp>> stampsToFill;
        auto fillStamps = [&] {
            if (!stampsToFill.empty())
                db->updateFileStamps(stampsToFill);
            stampsToFill.clear();
        };

        const auto ahead = std::make_shared<ReadAhead>(strand);
        // However the scan ends, the files left in its window are not read,
        // and what was read of them leaves nothing behind.
        struct Abandon {
            ReadAhead& ahead;
            ~Abandon() {
                ahead.abandoned = true;
                for (const auto& [k, reading] : ahead.readings)
                    discard(reading.second);
            }
        } abandon{*ahead};
        std::deque<Look> window;
        const std::size_t windowSize = 2 * recognitionThreads();
        int lookedAt = 0;

        const int total = static_cast<int>(files.size());
        printLine("Found " + std::to_string(total) + " images to process.");
        int indexed = 0, skipped = 0, failed = 0;
        ThumbnailFailures thumbnailFailures;
        for (int k = 1; k <= total; ++k) {
            for (; lookedAt < total && window.size() < windowSize; ++lookedAt)
                window.push_back(lookAt(ahead, lookedAt + 1, files[lookedAt], known));
            Look look = std::move(window.front());
            window.pop_front();
            const std::string& path = files[k - 1];
            const std::string name = Paths::lastPathComponent(path);
            const std::string label = "[" + std::to_string(k) + "/" + std::to_string(total) + "]";
            std::exception_ptr failure = look.failure;
            Outcome outcome = Outcome::unchanged;
            if (look.stampToFill)
                stampsToFill.push_back(std::move(*look.stampToFill));
            if (stampsToFill.size() >= 1000)
                fillStamps();
            if (look.changed) {
                auto current = db->knownFile(path);  // outside: a failing store ends the scan
                auto taken = co_await take(*ahead, k);
                try {
                    if (taken.first)
                        std::rethrow_exception(taken.first);
                    outcome = store(path, current, std::move(taken.second), thumbnailFailures);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (failure) {
                ++failed;
                printLine(label + " Failed: " + name + " \u2014 " + describe(failure));
            } else if (outcome != Outcome::indexed) {
                ++skipped;
            } else {
                ++indexed;
                printLine(label + " Indexed: " + name);
            }
            if (onProgress)
                onProgress(k, total, name);
            // Every file after it would be read only to fail the same way.
            if (failure && storeFull) {
                remember(undone);
                break;
            }
        }
        fillStamps();
        printLine("\nDone. Indexed: " + std::to_string(indexed) +
                  ", Skipped (already indexed): " + std::to_string(skipped) + ", Failed: " + std::to_string(failed));
        co_return indexed;
    }

    asio::awaitable<int> removeDirectory(std::string path) {
        auto removed = db->deleteByPathPrefix(path);
        for (const auto& screenshot : removed)
            removeThumbnail(screenshot);
        Log::notice(logCategory, "Removed " + std::to_string(removed.size()) + " screenshots for directory: " + path);
        co_return static_cast<int>(removed.size());
    }

    asio::awaitable<void> remove(std::string filePath) {
        auto screenshot = db->screenshotByPath(filePath);
        if (!screenshot)
            co_return;
        removeThumbnail(*screenshot);
        db->deleteById(screenshot->id);
    }

    asio::awaitable<void> watch(std::vector<std::string> directories) {
        // Only the watcher of the latest call may report.
        stopWatcher();
        for (const auto& folder : directories)
            goneFiles.observe(folder);
        auto next = std::make_unique<Watcher>(
            std::move(directories), [this](const std::string& path) { reported(path, Report::added); },
            [this](const std::string& path) { reported(path, Report::deleted); },
            [this](const std::string& from, const std::string& to) { renamed(from, to); });
        next->setScanPeriod(scanPeriod);
        next->setOnUnwatched([this](const std::string& path, const std::string& reason) {
            std::lock_guard lock(unwatchedLock);
            if (reason.empty())
                unwatchedFolders.erase(path);
            else
                unwatchedFolders[path] = reason;
        });
        next->start();
        watcher = std::move(next);
        co_return;
    }

    asio::awaitable<void> stopWatching() {
        stopWatcher();
        co_return;
    }

    void stopWatcher() {
        watcher.reset();
        std::lock_guard lock(unwatchedLock);
        unwatchedFolders.clear();
    }

    // Called on the watcher's thread. The indexer stops its watcher before it
    // goes away, so no report reaches an indexer that is gone. A folder named
    // like an image (or a link to one) is passed over, as the scan does.
    void reported(const std::string& path, Report::Kind kind) {
        std::error_code ec;
        if (kind == Report::added && fs::is_directory(path, ec))
            return;
        const std::string name = Paths::lastPathComponent(path);
        const std::string event = kind == Report::added ? "Detected new file: " : "Detected deleted file: ";
        Log::notice(logCategory, event + name);
        printLine("[Kaviplex] " + event + name);
        if (kind == Report::added)
            asio::co_spawn(strand, settle(path), asio::detached);
        else
            asio::co_spawn(strand, handleReport(path, Report{kind, {}}), asio::detached);
    }

    // Hands a new or written file on once no further report of it came for
    // the quiet period; a later report starts the period again.
    asio::awaitable<void> settle(std::string path) {
        if (const auto waiting = settling.find(path); waiting != settling.end()) {
            waiting->second->expires_after(quietPeriod);  // wakes its task, which waits again
            co_return;
        }
        const auto timer = std::make_shared<asio::steady_timer>(strand);
        settling[path] = timer;
        timer->expires_after(quietPeriod);
        for (;;) {
            asio::error_code woken;
            co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
            const auto waiting = settling.find(path);
            if (waiting == settling.end() || waiting->second != timer)
                co_return;  // a deletion or a rename took its place
            if (!woken)
                break;
        }
        settling.erase(path);
        Report added{Report::added, {}};
        co_await handleReport(path, std::move(added));
    }

    // A file deleted or renamed before it settled is not read under that name.
    void stopSettling(const std::string& path) {
        if (const auto node = settling.extract(path))
            node.mapped()->cancel();
    }

    void renamed(const std::string& from, const std::string& to) {
        const std::string event =
            "Detected renamed file: " + Paths::lastPathComponent(from) + " \u2192 " + Paths::lastPathComponent(to);
        Log::notice(logCategory, event);
        printLine("[Kaviplex] " + event);
        asio::co_spawn(strand, handleRename(from, to), asio::detached);
    }

    // A record still being made under the old name cannot move yet: that
    // rename is served as the deletion of one name and a new file under the
    // other.
    asio::awaitable<void> handleRename(std::string from, std::string to) {
        stopSettling(from);
        stopSettling(to);  // the rename reads it, if need be
        // Named, not temporaries: GCC 12 destroys a braced temporary in a
        // co_await expression twice.
        if (pendingReports.contains(from)) {
            asio::co_spawn(strand, handleReport(from, Report{Report::deleted, {}}), asio::detached);
            Report added{Report::added, {}};
            co_await handleReport(to, std::move(added));
            co_return;
        }
        Report rename{Report::renamed, std::move(from)};
        co_await handleReport(to, std::move(rename));
    }

    // The reports of one path are handled in the order they were made: a
    // deletion followed by a new file under the same name leaves a record.
    asio::awaitable<void> handleReport(std::string path, Report report) {
        if (report.kind == Report::deleted)
            stopSettling(path);
        auto& queue = pendingReports[path];
        queue.push_back(std::move(report));
        if (queue.size() > 1)
            co_return;  // the task serving this path takes it in turn
        while (!queue.empty()) {
            co_await serveReport(path, queue.front());
            queue.pop_front();
        }
        pendingReports.erase(path);
    }

    asio::awaitable<void> serveReport(const std::string& path, const Report& report) {
        if (report.kind == Report::deleted) {
            // A folder that vanished as a whole (renamed, unmounted) reports
            // every file deleted: only a file known to be gone loses its record.
            goneFiles.forgetListings();
            const auto finding = goneFiles.check(path, false);
            if (finding.verdict == GoneFiles::Verdict::outOfReach) {
                keep(fs::path(path).parent_path().string(), 0, finding.reason);
                co_return;
            }
            try {
                co_await remove(path);
            } catch (...) {
                // A failed removal is dropped: the next clean-up deletes the record.
            }
            co_return;
        }
        // While the store cannot take a record, recognising the file would
        // only fail. A damaged store's is picked up by the next launch's
        // scan, a full disk's by a scan of its folder once there is room.
        StoppedWork undone;
        undone.folders.push_back(fs::path(path).parent_path().string());
        if (!storeWritable() || !roomFor(undone))
            co_return;
        const std::string name = Paths::lastPathComponent(path);
        Outcome outcome = Outcome::unchanged;
        try {
            // A renamed file keeps its record, which then takes the new path;
            // a record under that name gives way. The file is still compared
            // with its record: it may have been written before it was renamed.
            if (report.kind == Report::renamed) {
                auto move = db->movePath(report.from, path);
                if (move.replaced)
                    removeThumbnail(*move.replaced);
                if (move.moved)
                    Log::notice(logCategory,
                                "Moved the record of " + Paths::lastPathComponent(report.from) + " to " + name);
                // Renamed again or deleted since: the reports that follow say what became of it.
                std::error_code ec;
                if (move.moved && !fs::exists(path, ec))
                    co_return;
            }
            outcome = co_await index(path);
        } catch (...) {
            noteIfFull(std::current_exception(), undone);
            const std::string description = describe(std::current_exception());
            Log::error(logCategory, "Failed to index " + name + ": " + description);
            printLine("[Kaviplex] Failed to index " + name + ": " + description);
            co_return;
        }
        // A moved record that did not need reading again was not indexed.
        if (report.kind == Report::renamed && outcome != Outcome::indexed)
            co_return;
        Log::notice(logCategory, "Indexed: " + name);
        printLine("[Kaviplex] Indexed: " + name);
    }

    // Embeds the records without a vector of the engine's length, a batch at
    // a time: the batch's texts are embedded side by side on the recognition
    // pool, and the calls queued on the strand meanwhile run before the next
    // batch is read. Only the texts of one batch are held at once.
    asio::awaitable<int> backfillEmbeddings(ProgressCallback onProgress) {
        if (!embeddings.isAvailable())
            co_return 0;
        stopped.embeddings = false;  // taken up by this call
        StoppedWork undone;
        undone.embeddings = true;
        if (!roomFor(undone))
            co_return 0;
        const std::vector<std::int64_t> rows = db->rowsToEmbed(static_cast<std::size_t>(embeddings.dimension()));
        const int total = static_cast<int>(rows.size());
        int count = 0;
        for (std::size_t begin = 0; begin < rows.size(); begin += backfillBatch) {
            if (begin > 0 && onProgress)
                onProgress(static_cast<int>(begin), total, "");
            const std::vector<std::int64_t> batchRows(
                rows.begin() + static_cast<std::ptrdiff_t>(begin),
                rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), begin + backfillBatch)));
            std::vector<Screenshot> batch = db->screenshotsByRows(batchRows);
            const std::vector<std::optional<Blob>> vectors = co_await embedSideBySide(batch);
            // Only the embedding is written, so an open counted meanwhile
            // stays; not when the file was read again meanwhile.
            for (std::size_t i = 0; i < batch.size(); ++i)
                if (vectors[i] && db->updateEmbedding(batch[i].id, *vectors[i], batch[i].ocrText))
                    ++count;
            co_await asio::post(strand, asio::use_awaitable);  // the calls queued meanwhile run first
        }
        if (onProgress && total > 0)
            onProgress(total, total, "");
        co_return count;
    }

    // The embeddings of the records' texts, made on the recognition pool,
    // one text a task; resumes on the strand once all are made.
    asio::awaitable<std::vector<std::optional<Blob>>> embedSideBySide(const std::vector<Screenshot>& records) {
        struct Gathered {
            explicit Gathered(const Executor& strand, std::size_t count)
                : done(strand, asio::steady_timer::time_point::max()), vectors(count), left(count) {}
            asio::steady_timer done;  // never expires: cancelled when the last vector comes back
            std::vector<std::optional<Blob>> vectors;
            std::exception_ptr failure;
            std::size_t left;
        };
        auto gathered = std::make_shared<Gathered>(strand, records.size());
        for (std::size_t i = 0; i < records.size(); ++i)
            asio::post(recognitionPool, [this, gathered, i, text = records[i].ocrText] {
                std::optional<Blob> vector;
                std::exception_ptr failure;
                try {
                    vector = embed(text);
                } catch (...) {
                    failure = std::current_exception();
                }
                asio::post(strand, [gathered, i, vector = std::move(vector), failure]() mutable {
                    gathered->vectors[i] = std::move(vector);
                    if (failure && !gathered->failure)
                        gathered->failure = failure;
                    if (--gathered->left == 0)
                        gathered->done.cancel();
                });
            });
        while (gathered->left > 0) {
            asio::error_code cancelled;
            co_await gathered->done.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
        if (gathered->failure)
            std::rethrow_exception(gathered->failure);
        co_return std::move(gathered->vectors);
    }

    asio::awaitable<int> backfillThumbnails() {
        stopped.thumbnails = false;  // taken up by this call
        StoppedWork undone;
        undone.thumbnails = true;
        if (!roomFor(undone))
            co_return 0;
        int count = 0;
        ThumbnailFailures thumbnailFailures;
        for (auto& screenshot : db->allScreenshots()) {
            if (screenshot.thumbnailPath)
                continue;
            screenshot.thumbnailPath = makeThumbnail(screenshot.path, screenshot.id, thumbnailFailures);
            if (!screenshot.thumbnailPath)
                continue;
            bool updated = false;
            try {
                updated = db->updateThumbnailPath(screenshot.id, *screenshot.thumbnailPath);
            } catch (...) {
                removeThumbnail(screenshot);
                throw;
            }
            if (updated)
                ++count;
            else
                removeThumbnail(screenshot);  // the record went meanwhile
        }
        co_return count;
    }

    asio::awaitable<int> cleanupStale(std::vector<std::string> watchedFolders) {
        if (!storeWritable())
            co_return 0;
        stopped.cleanup = false;  // taken up by this call
        StoppedWork undone;
        undone.cleanup = true;
        if (!roomFor(undone))
            co_return 0;
        // Ids, paths and thumbnails only: the texts and vectors of a large
        // index would cost hundreds of megabytes here.
        const auto all = db->knownFiles();
        goneFiles.forgetListings();
        std::set<std::string> folders;
        for (const auto& screenshot : all)
            folders.insert(fs::path(screenshot.path).parent_path().string());
        for (const auto& folder : folders)
            goneFiles.observe(folder);

        std::vector<const Database::KnownFile*> gone;
        std::map<std::string, std::vector<const Database::KnownFile*>> vanishedFolders;
        std::map<std::string, std::pair<int, std::string>> kept;  // folder: records kept and why
        for (const auto& screenshot : all) {
            // An empty folder may be the mount point of a drive that is not
            // mounted: its records stay until a listing shows otherwise.
            const auto finding =
                goneFiles.check(screenshot.path, true, watchedFolderOf(screenshot.path, watchedFolders));
            if (finding.verdict == GoneFiles::Verdict::present)
                continue;
            if (finding.verdict == GoneFiles::Verdict::outOfReach) {
                auto& [records, reason] = kept[fs::path(screenshot.path).parent_path().string()];
                ++records;
                reason = finding.reason;
                continue;
            }
            if (finding.vanished == screenshot.path)
                gone.push_back(&screenshot);
            else
                vanishedFolders[finding.vanished].push_back(&screenshot);
        }
        goneFiles.forgetListings();
        if (!vanishedFolders.empty()) {
            auto left = followRenamedFolders(vanishedFolders, all);
            gone.insert(gone.end(), left.begin(), left.end());
        }
        for (const auto* screenshot : gone) {
            removeThumbnail(screenshot->thumbnailPath);
            db->deleteById(screenshot->id);
        }
        for (const auto& [folder, records] : kept)
            keep(folder, records.first, records.second);
        sweepThumbnails(all);
        co_return static_cast<int>(gone.size());
    }

    // The innermost of the watched folders that holds `path`, or "".
    static std::string watchedFolderOf(const std::string& path, const std::vector<std::string>& watchedFolders) {
        std::string innermost;
        for (const auto& folder : watchedFolders)
            if (isWithin(path, folder) && folder.size() > innermost.size())
                innermost = folder;
        return innermost;
    }

    // Subfolders that went while nobody watched them (the watcher follows
    // the watched folders' own files only) may have been renamed: a folder
    // beside one, holding no record yet, that holds a file of it under the
    // same path within, of the size and modification time its record was
    // recognised from, is taken for its new name. Each record whose file is
    // found there so moves, keeping its id and opens; the records returned
    // did not move. A record of an earlier version, which kept no stamp,
    // never matches.
    std::vector<const Database::KnownFile*> followRenamedFolders(
        const std::map<std::string, std::vector<const Database::KnownFile*>>& vanishedFolders,
        const std::vector<Database::KnownFile>& all) {
        std::vector<std::string> paths;
        paths.reserve(all.size());
        for (const auto& record : all)
            paths.push_back(record.path);
        std::sort(paths.begin(), paths.end());
        auto holdsRecords = [&](const std::string& folder) {
            const auto next = std::lower_bound(paths.begin(), paths.end(), folder + "/");
            return next != paths.end() && next->starts_with(folder + "/");
        };

        std::vector<const Database::KnownFile*> left;
        std::set<std::string> taken;
        for (const auto& [from, records] : vanishedFolders) {
            const auto to = newNameOf(from, records, [&](const std::string& folder) {
                return !taken.contains(folder) && !holdsRecords(folder);
            });
            if (!to) {
                left.insert(left.end(), records.begin(), records.end());
                continue;
            }
            taken.insert(*to);
            int moved = 0;
            for (const auto* record : records) {
                const std::string target = *to + record->path.substr(from.size());
                if (!hasStamp(target, record->stamp)) {
                    left.push_back(record);
                    continue;
                }
                auto move = db->movePath(record->path, target);
                if (move.replaced)
                    removeThumbnail(*move.replaced);
                moved += move.moved ? 1 : 0;
            }
            Log::notice(logCategory, "Moved the records of " + std::to_string(moved) + " screenshot(s) of " + from +
                                         " to " + *to + ", the folder's new name");
        }
        return left;
    }

    // The first folder beside `from` that `free` accepts and that holds one
    // of the first few of its records' files as recognised.
    template <typename Free>
    static std::optional<std::string> newNameOf(const std::string& from,
                                                const std::vector<const Database::KnownFile*>& records, Free free) {
        constexpr int filesTried = 8;
        std::vector<std::string> candidates;
        std::error_code ec;
        for (fs::directory_iterator it(fs::path(from).parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_symlink(typeError) && it->is_directory(typeError) && free(it->path().string()))
                candidates.push_back(it->path().string());
        }
        std::sort(candidates.begin(), candidates.end());
        int tried = 0;
        for (const auto* record : records) {
            if (!record->stamp)
                continue;
            if (tried++ == filesTried)
                break;
            for (const auto& candidate : candidates)
                if (hasStamp(candidate + record->path.substr(from.size()), record->stamp))
                    return candidate;
        }
        return std::nullopt;
    }

    static bool hasStamp(const std::string& path, const std::optional<FileStamp>& stamp) {
        try {
            return stamp && fileStamp(path) == *stamp;
        } catch (const fs::filesystem_error&) {
            return false;  // not there, or not to be read: no match
        }
    }

    asio::awaitable<std::string> moveDamagedStoreAside() {
        std::string copy = db->moveDamagedAside();
        loggedUnwritable = false;  // a new store that cannot take records is logged anew
        co_return copy;
    }

    // Removes what an interrupted write or a failed insert left in the
    // thumbnails folder (temporary files, thumbnails of no record) and makes
    // the rest private to their owner, as an earlier version did not.
    void sweepThumbnails(const std::vector<Database::KnownFile>& all) {
        std::set<std::string> owned;
        for (const auto& screenshot : all) {
            owned.insert(screenshot.id + ".jpg");  // a backfill writes it again
            if (screenshot.thumbnailPath)
                owned.insert(Paths::lastPathComponent(*screenshot.thumbnailPath));
        }
        const auto oldEnough = fs::file_time_type::clock::now() - thumbnailGracePeriod;
        int removed = 0, tightened = 0;
        std::error_code ec;
        for (fs::directory_iterator it(thumbnails.thumbnailDir(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code entryError;
            if (!it->is_regular_file(entryError))
                continue;
            const bool orphan = name.starts_with('.') || !owned.contains(name);
            if (orphan && it->last_write_time(entryError) < oldEnough && !entryError) {
                removed += fs::remove(it->path(), entryError) ? 1 : 0;
                continue;
            }
            tightened += Paths::makePrivate(it->path().string()) ? 1 : 0;
        }
        if (removed > 0)
            Log::notice(logCategory,
                        "Removed " + std::to_string(removed) + " thumbnail file(s) that belonged to no screenshot");
        if (tightened > 0)
            Log::notice(logCategory, "Made " + std::to_string(tightened) + " thumbnail(s) private to their owner");
    }
};

Indexer::Indexer(std::shared_ptr<Database> db) : Indexer(std::move(db), EmbeddingEngine()) {}

Indexer::Indexer(std::shared_ptr<Database> db, EmbeddingEngine embeddings)
    : impl_(std::make_unique<Impl>(std::move(db), std::move(embeddings))) {}

Indexer::~Indexer() {
    // A task holding the indexer can let it go last, on the indexer's own
    // thread, which cannot wait for itself to end: another thread finishes
    // the work once this one has left.
    if (impl_->isOnStrandThread())
        std::thread([impl = std::move(impl_)]() mutable { impl.reset(); }).detach();
}

bool Indexer::storeIsFull() const {
    return impl_->storeFull;
}

void Indexer::onRoomAgain(std::function<void(StoppedWork)> resume) {
    std::lock_guard lock(impl_->resumeLock);
    impl_->resume = std::move(resume);
}

void Indexer::setRoomCheckPeriod(std::chrono::milliseconds period) {
    impl_->roomCheckPeriod = period.count();
}

std::vector<Indexer::UnreadableFolder> Indexer::unreadableSubfolders() const {
    std::lock_guard lock(impl_->unreadableLock);
    std::vector<UnreadableFolder> folders;
    for (const auto& [path, reason] : impl_->unreadableSubfolders)
        folders.push_back({path, reason});
    return folders;
}

std::vector<Indexer::UnwatchedFolder> Indexer::unwatchedFolders() const {
    std::lock_guard lock(impl_->unwatchedLock);
    std::vector<UnwatchedFolder> folders;
    for (const auto& [path, reason] : impl_->unwatchedFolders)
        folders.push_back({path, reason});
    return folders;
}

void Indexer::setScanPeriod(std::chrono::milliseconds period) {
    impl_->scanPeriod = period;
}

int Indexer::embeddingDimension() const {
    return impl_->embeddings.dimension();
}

Indexer::Executor Indexer::executor() const {
    return impl_->strand;
}

asio::awaitable<void> Indexer::index(std::string filePath) {
    co_await onStrand(impl_->strand, impl_->index(std::move(filePath)));
}

asio::awaitable<int> Indexer::indexAll(std::vector<std::string> directories, ProgressCallback onProgress) {
    StoppedWork undone;
    undone.folders = directories;
    co_return co_await onStrand(
        impl_->strand,
        impl_->stoppable(impl_->indexAll(std::move(directories), std::move(onProgress)), std::move(undone)));
}

asio::awaitable<int> Indexer::removeDirectory(std::string path) {
    co_return co_await onStrand(impl_->strand, impl_->removeDirectory(std::move(path)));
}

asio::awaitable<void> Indexer::remove(std::string filePath) {
    co_await onStrand(impl_->strand, impl_->remove(std::move(filePath)));
}

asio::awaitable<void> Indexer::watch(std::vector<std::string> directories) {
    co_await onStrand(impl_->strand, impl_->watch(std::move(directories)));
}

asio::awaitable<void> Indexer::stopWatching() {
    co_await onStrand(impl_->strand, impl_->stopWatching());
}

asio::awaitable<int> Indexer::backfillEmbeddings(ProgressCallback onProgress) {
    StoppedWork undone;
    undone.embeddings = true;
    co_return co_await onStrand(impl_->strand,
                                impl_->stoppable(impl_->backfillEmbeddings(std::move(onProgress)), std::move(undone)));
}

asio::awaitable<int> Indexer::backfillThumbnails() {
    StoppedWork undone;
    undone.thumbnails = true;
    co_return co_await onStrand(impl_->strand, impl_->stoppable(impl_->backfillThumbnails(), std::move(undone)));
}

asio::awaitable<int> Indexer::cleanupStale(std::vector<std::string> watchedFolders) {
    StoppedWork undone;
    undone.cleanup = true;
    co_return co_await onStrand(impl_->strand,
                                impl_->stoppable(impl_->cleanupStale(std::move(watchedFolders)), std::move(undone)));
}

asio::awaitable<std::string> Indexer::moveDamagedStoreAside() {
    co_return co_await onStrand(impl_->strand, impl_->moveDamagedStoreAside());
}

}  // namespace kaviplex
