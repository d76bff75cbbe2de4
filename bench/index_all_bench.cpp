// How close indexing a folder of 100 screenshots comes to what the machine
// can recognise: Indexer::indexAll over the folder (recognition, embedding,
// thumbnail and store, with its printed lines sent to /dev/null), against
// the same files recognised by `nproc` engines on as many threads side by
// side. Prints both wall times and their ratio; goal: indexAll takes at most
// 1 / 0.9 of the side-by-side time.
//
// The 100 files are copies of the screenshots in bench/data/ocr, made in a
// temporary folder that is removed at the end. It re-executes itself with
// OMP_THREAD_LIMIT=1 when that is not set, as the program runs.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "Indexer.h"
#include "QuietOutput.h"
#include "OCREngine.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
constexpr int fileCount = 100;
const std::set<std::string> imageExtensions = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".tiff", ".bmp"};

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// A temporary folder with the store, the data folder and 100 screenshots.
class Screenshots {
public:
    Screenshots() {
        std::string pattern = (fs::temp_directory_path() / "kaviplex-index-all-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        root_ = pattern;
        fs::create_directories(folder());
        std::vector<fs::path> images;
        for (const auto& entry : fs::directory_iterator(fs::path(KAVIPLEX_BENCH_DATA) / "ocr"))
            if (imageExtensions.contains(entry.path().extension().string()))
                images.push_back(entry.path());
        std::sort(images.begin(), images.end());
        for (int i = 0; i < fileCount && !images.empty(); ++i) {
            const fs::path& image = images[static_cast<std::size_t>(i) % images.size()];
            char name[64];
            std::snprintf(name, sizeof name, "Screenshot %03d", i);
            files_.push_back((folder() / (name + image.extension().string())).string());
            fs::copy_file(image, files_.back());
        }
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    ~Screenshots() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Screenshots(const Screenshots&) = delete;
    Screenshots& operator=(const Screenshots&) = delete;

    fs::path folder() const { return root_ / "Screenshots"; }
    fs::path store() const { return root_ / "index.db"; }
    const std::vector<std::string>& files() const { return files_; }

private:
    fs::path root_;
    std::vector<std::string> files_;
};

// The files recognised by one engine per thread, each thread taking the next
// file; the engines are loaded before the clock starts.
double sideBySideSeconds(const std::vector<std::string>& files, unsigned threads) {
    std::vector<std::unique_ptr<kaviplex::OCREngine>> engines;
    for (unsigned i = 0; i < threads; ++i)
        engines.push_back(std::make_unique<kaviplex::OCREngine>());
    std::atomic<std::size_t> next = 0;
    const auto start = Steady::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&, engine = engines[i].get()] {
            for (std::size_t file; (file = next++) < files.size();) {
                try {
                    engine->extractText(files[file]);
                } catch (const kaviplex::OCRError&) {  // the indexer too goes on with the next file
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    return secondsSince(start);
}

double indexAllSeconds(const Screenshots& screenshots, int& indexed) {
    auto db = std::make_shared<kaviplex::Database>(screenshots.store().string());
    kaviplex::Indexer indexer(db);
    kaviplex::bench::QuietOutput quiet;
    const auto start = Steady::now();
    indexed = asio::co_spawn(indexer.executor(), indexer.indexAll({screenshots.folder().string()}), asio::use_future)
                  .get();
    return secondsSince(start);
}

}  // namespace

int main(int, char** argv) {
    // libgomp reads the limit when it loads, so it must be in the environment
    // before the process starts.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("index_all_bench: re-executing with OMP_THREAD_LIMIT=1");
        return 1;
    }
    const Screenshots screenshots;
    if (screenshots.files().empty()) {
        std::fprintf(stderr, "index_all_bench: no images in %s/ocr\n", KAVIPLEX_BENCH_DATA);
        return 1;
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%zu screenshots, %u threads\n", screenshots.files().size(), threads);
    std::fflush(stdout);

    const double sideBySide = sideBySideSeconds(screenshots.files(), threads);
    std::printf("%u recognitions side by side: %.2f s\n", threads, sideBySide);
    std::fflush(stdout);
    int indexed = 0;
    const double indexAll = indexAllSeconds(screenshots, indexed);
    std::printf("indexAll (%d files indexed): %.2f s\n", indexed, indexAll);
    std::printf("\nindexAll over %zu screenshots takes %.2fx the time of %u recognitions side by side "
                "(%.2fx of their speed; goal: at least 0.9x)\n",
                screenshots.files().size(), indexAll / sideBySide, threads, sideBySide / indexAll);
    return 0;
}
