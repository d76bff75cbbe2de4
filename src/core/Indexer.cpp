#include "Indexer.h"

#include "Log.h"
#include "OCREngine.h"
#include "Paths.h"
#include "Text.h"
#include "ThumbnailGenerator.h"
#include "Watcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <algorithm>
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

std::set<std::string> imageExtensions() {
    return {"png", "jpg", "jpeg", "tiff", "bmp", "gif", "webp"};
}

bool meetsImageRule(const std::string& path, const std::set<std::string>& extensions) {
    return extensions.contains(Text::lowercased(Paths::pathExtension(path)));
}

bool isHidden(const std::string& path) {
    return Paths::lastPathComponent(path).starts_with('.');
}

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
        throw fs::filesystem_error("cannot read the file's attributes", path, std::error_code(errno, std::generic_category()));
    if (!(attributes.stx_mask & STATX_BTIME))
        return Clock::now();
    auto sinceEpoch = std::chrono::seconds(attributes.stx_btime.tv_sec) + std::chrono::nanoseconds(attributes.stx_btime.tv_nsec);
    return Date(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

// Every image file below `folder`, subfolders included. Links to folders are
// not followed (a link loop cannot hang the scan) and folders that cannot be
// read are skipped; folders with hidden names are entered, and the files in
// them judged by their own names.
void collectImages(const std::string& folder, const std::set<std::string>& extensions, std::vector<std::string>& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with('.') && meetsImageRule(name, extensions))
            files.push_back(it->path().string());
    }
}

void removeThumbnail(const Screenshot& screenshot) {
    std::error_code ignored;  // a thumbnail already gone is no failure
    if (screenshot.thumbnailPath)
        fs::remove(*screenshot.thumbnailPath, ignored);
}

// Each recognition thread keeps its own engine: loading the model is costly
// and an engine is not thread-safe.
OCREngine& threadRecognizer() {
    thread_local std::unique_ptr<OCREngine> engine;
    if (!engine)
        engine = std::make_unique<OCREngine>();
    return *engine;
}

asio::awaitable<std::string> recognize(std::string path) {
    co_return threadRecognizer().extractText(path);
}

// Each operation hops onto the strand, so it runs there whichever executor
// its caller awaits it from.
template <typename T>
asio::awaitable<T> onStrand(const Indexer::Executor& strand, asio::awaitable<T> operation) {
    co_return co_await asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
}

// The indexer whose strand runs on this thread, if any.
thread_local const void* strandThreadOwner = nullptr;

unsigned recognitionThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct Indexer::Impl {
    enum class Report { added, deleted };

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

    Impl(std::shared_ptr<Database> database, EmbeddingEngine engine)
        : db(std::move(database)), embeddings(std::move(engine)) {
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

    asio::awaitable<void> index(std::string filePath) {
        if (isHidden(filePath))
            co_return;
        if (db->screenshotByPath(filePath))
            co_return;
        co_await indexNew(std::move(filePath));
    }

    asio::awaitable<void> indexNew(std::string filePath) {
        Screenshot screenshot;
        screenshot.createdAt = creationDate(filePath);
        // Recognition runs on its own pool; the strand serves other calls meanwhile.
        screenshot.ocrText = co_await asio::co_spawn(recognitionPool, recognize(filePath), asio::use_awaitable);
        screenshot.id = newIdentifier();
        screenshot.thumbnailPath = thumbnails.generate(filePath, screenshot.id);
        screenshot.embedding = embed(screenshot.ocrText);
        screenshot.path = std::move(filePath);
        db->insert(screenshot);
    }

    asio::awaitable<int> indexAll(std::vector<std::string> directories, ProgressCallback onProgress) {
        const auto extensions = imageExtensions();
        std::vector<std::string> files;
        for (const auto& folder : directories)
            collectImages(folder, extensions, files);
        if (files.empty())
            co_return 0;

        const int total = static_cast<int>(files.size());
        printLine("Found " + std::to_string(total) + " images to process.");
        int indexed = 0, skipped = 0, failed = 0;
        for (int k = 1; k <= total; ++k) {
            const std::string path = files[k - 1];
            const std::string name = Paths::lastPathComponent(path);
            const std::string label = "[" + std::to_string(k) + "/" + std::to_string(total) + "]";
            if (db->screenshotByPath(path)) {
                ++skipped;
            } else {
                std::exception_ptr failure;
                try {
                    co_await indexNew(path);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure) {
                    ++indexed;
                    printLine(label + " Indexed: " + name);
                } else {
                    ++failed;
                    printLine(label + " Failed: " + name + " \u2014 " + describe(failure));
                }
            }
            if (onProgress)
                onProgress(k, total, name);
        }
        printLine("\nDone. Indexed: " + std::to_string(indexed) + ", Skipped (already indexed): " + std::to_string(skipped) +
                  ", Failed: " + std::to_string(failed));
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
        watcher.reset();
        auto next = std::make_unique<Watcher>(
            std::move(directories), imageExtensions(),
            [this](const std::string& path) { reported(path, Report::added); },
            [this](const std::string& path) { reported(path, Report::deleted); });
        next->start();
        watcher = std::move(next);
        co_return;
    }

    asio::awaitable<void> stopWatching() {
        watcher.reset();
        co_return;
    }

    // Called on the watcher's thread. The indexer stops its watcher before it
    // goes away, so no report reaches an indexer that is gone.
    void reported(const std::string& path, Report report) {
        const std::string name = Paths::lastPathComponent(path);
        const std::string event = report == Report::added ? "Detected new file: " : "Detected deleted file: ";
        Log::notice(logCategory, event + name);
        printLine("[Kaviplex] " + event + name);
        asio::co_spawn(strand, handleReport(path, report), asio::detached);
    }

    // The reports of one path are handled in the order they were made: a
    // deletion followed by a new file under the same name leaves a record.
    asio::awaitable<void> handleReport(std::string path, Report report) {
        auto& queue = pendingReports[path];
        queue.push_back(report);
        if (queue.size() > 1)
            co_return;  // the task serving this path takes it in turn
        while (!queue.empty()) {
            co_await serveReport(path, queue.front());
            queue.pop_front();
        }
        pendingReports.erase(path);
    }

    asio::awaitable<void> serveReport(const std::string& path, Report report) {
        const std::string name = Paths::lastPathComponent(path);
        std::exception_ptr failure;
        try {
            if (report == Report::added)
                co_await index(path);
            else
                co_await remove(path);
        } catch (...) {
            failure = std::current_exception();
        }
        if (report == Report::deleted)
            co_return;  // a failed removal is dropped: the next clean-up deletes the record
        if (!failure) {
            Log::notice(logCategory, "Indexed: " + name);
            printLine("[Kaviplex] Indexed: " + name);
        } else {
            const std::string description = describe(failure);
            Log::error(logCategory, "Failed to index " + name + ": " + description);
            printLine("[Kaviplex] Failed to index " + name + ": " + description);
        }
    }

    // Writes every record to which `fill` gave its missing part, each in a
    // transaction of its own; the number written.
    template <typename Fill>
    int backfill(Fill fill) {
        int count = 0;
        for (auto& screenshot : db->allScreenshots()) {
            if (!fill(screenshot))
                continue;
            db->update(screenshot);
            ++count;
        }
        return count;
    }

    asio::awaitable<int> backfillEmbeddings() {
        co_return backfill([this](Screenshot& screenshot) {
            if (screenshot.embedding || screenshot.ocrText.empty() || !embeddings.isAvailable())
                return false;
            screenshot.embedding = embed(screenshot.ocrText);
            return screenshot.embedding.has_value();
        });
    }

    asio::awaitable<int> backfillThumbnails() {
        co_return backfill([this](Screenshot& screenshot) {
            if (screenshot.thumbnailPath)
                return false;
            screenshot.thumbnailPath = thumbnails.generate(screenshot.path, screenshot.id);
            return screenshot.thumbnailPath.has_value();
        });
    }

    asio::awaitable<int> cleanupStale() {
        int count = 0;
        for (const auto& screenshot : db->allScreenshots()) {
            std::error_code ec;
            if (fs::exists(screenshot.path, ec))
                continue;
            removeThumbnail(screenshot);
            db->deleteById(screenshot.id);
            ++count;
        }
        co_return count;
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

Indexer::Executor Indexer::executor() const {
    return impl_->strand;
}

asio::awaitable<void> Indexer::index(std::string filePath) {
    co_await onStrand(impl_->strand, impl_->index(std::move(filePath)));
}

asio::awaitable<int> Indexer::indexAll(std::vector<std::string> directories, ProgressCallback onProgress) {
    co_return co_await onStrand(impl_->strand, impl_->indexAll(std::move(directories), std::move(onProgress)));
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

asio::awaitable<int> Indexer::backfillEmbeddings() {
    co_return co_await onStrand(impl_->strand, impl_->backfillEmbeddings());
}

asio::awaitable<int> Indexer::backfillThumbnails() {
    co_return co_await onStrand(impl_->strand, impl_->backfillThumbnails());
}

asio::awaitable<int> Indexer::cleanupStale() {
    co_return co_await onStrand(impl_->strand, impl_->cleanupStale());
}

}  // namespace kaviplex
