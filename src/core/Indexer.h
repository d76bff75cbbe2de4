#pragma once
// The indexer: recognises, embeds, thumbnails and stores image files, removes
// and maintains their records, and keeps watched folders current. Every
// operation runs on its own serial executor (an Asio strand); text recognition
// runs on a thread pool off it, so other operations are served meanwhile.
// Start an operation with asio::co_spawn(indexer.executor(), indexer.op(...), handler).
#include "Database.h"
#include "EmbeddingEngine.h"

#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kaviplex {

class Indexer {
public:
    using Executor = asio::strand<asio::thread_pool::executor_type>;
    using ProgressCallback = std::function<void(int current, int total, const std::string& fileName)>;

    explicit Indexer(std::shared_ptr<Database> db);  // with the installed embedding model, if any
    Indexer(std::shared_ptr<Database> db, EmbeddingEngine embeddings);
    // Stops watching and drops the operations still running: their completion
    // handlers are destroyed uncalled. A task on the indexer's own executor
    // may hold the last reference: the rest then finishes on another thread.
    ~Indexer();
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    Executor executor() const;

    // True from a write that found the disk holding the store full until the
    // indexer sees room there again, which it looks for before each
    // operation and each new file, and every room check period meanwhile.
    // Any thread may ask.
    bool storeIsFull() const;

    // The work a full disk stopped: the folders whose scan ended early or
    // whose new files were passed over, and the clean-up and backfills that
    // ended on a write that found no room.
    struct StoppedWork {
        std::vector<std::string> folders;
        bool cleanup = false;
        bool embeddings = false;
        bool thumbnails = false;
        bool empty() const { return folders.empty() && !cleanup && !embeddings && !thumbnails; }
        bool operator==(const StoppedWork&) const = default;
    };
    // Called on the indexer's executor once the disk has room again, with
    // the work that stopped for it, which the indexer then forgets: the
    // program takes it up again. Without one, that work waits for the next
    // launch. Any thread may set it.
    void onRoomAgain(std::function<void(StoppedWork)> resume);

    static constexpr std::chrono::milliseconds defaultRoomCheckPeriod{std::chrono::seconds(30)};
    // How often the indexer looks for room while nothing else asks it to
    // write; before the disk fills.
    void setRoomCheckPeriod(std::chrono::milliseconds period);

    struct UnreadableFolder {
        std::string path;
        std::string reason;  // the system's words ("Permission denied")
        bool operator==(const UnreadableFolder&) const = default;
    };
    // The subfolders of scanned folders that the latest scan of each could
    // not list, by path; a scan that lists one again leaves it out. A
    // scanned folder itself is never among them. Any thread may ask.
    std::vector<UnreadableFolder> unreadableSubfolders() const;

    struct UnwatchedFolder {
        std::string path;
        std::string reason;  // which of the system's limits is reached
        bool operator==(const UnwatchedFolder&) const = default;
    };
    // The watched folders that the system's limits on watching leave
    // unwatched, so that they are scanned every scan period instead, until
    // they can be watched (see Watcher). Any thread may ask.
    std::vector<UnwatchedFolder> unwatchedFolders() const;
    // How often those folders are scanned (Watcher::defaultScanPeriod);
    // before watch().
    void setScanPeriod(std::chrono::milliseconds period);

    // The length of the vectors the indexer stores (its engine's dimension),
    // 0 without an embedding model. Any thread may ask.
    int embeddingDimension() const;

    asio::awaitable<void> index(std::string filePath);
    asio::awaitable<int> indexAll(std::vector<std::string> directories, ProgressCallback onProgress = {});
    asio::awaitable<int> removeDirectory(std::string path);
    asio::awaitable<void> remove(std::string filePath);
    asio::awaitable<void> watch(std::vector<std::string> directories);
    asio::awaitable<void> stopWatching();
    // Embeds the records that have text and no vector, or a vector of
    // another length than the engine's (written by an earlier model, never
    // compared with the engine's queries), in batches: between two batches
    // the indexer serves the calls that came in meanwhile, so new files are
    // indexed while a large store is embedded again. Reports after each batch.
    asio::awaitable<int> backfillEmbeddings(ProgressCallback onProgress = {});
    asio::awaitable<int> backfillThumbnails();
    // Deletes the records of files known to be gone (GoneFiles.h) with their
    // thumbnails, keeps those out of reach (logged once per folder a run)
    // and returns how many went. `watchedFolders` are the folders the
    // records were found in: a subfolder of one renamed since its files were
    // indexed is followed, its records moved to the new name where the files
    // there have their records' size and modification time; records of no
    // watched folder are judged by their own folder alone.
    asio::awaitable<int> cleanupStale(std::vector<std::string> watchedFolders = {});
    // Moves a damaged store aside and opens a new, empty one in its place
    // (Database::moveDamagedAside()) between two operations; returns the
    // damaged file's new name. Nothing of the old store is carried over: a
    // re-index fills the new one, and its clean-up sweeps the old records'
    // thumbnails away.
    asio::awaitable<std::string> moveDamagedStoreAside();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaviplex
