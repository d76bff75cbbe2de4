// A scan of 100 new screenshots against the bare recognition of the same
// files by as many recognisers side by side as the machine has cores: the
// scan also dates, thumbnails, embeds and stores each file, so it can only
// come near the bare recognition if it recognises as widely and keeps its
// other work off the critical path. Goal: the scan at least 0.9x as fast.
//
//   indexall_bench [--files=N] [--rounds=N]
//
// The screenshots are those of bench/data/ocr, copied round under new names
// into a temporary folder, with the store and the thumbnails beside them;
// all is removed at the end. Both sides have their recognisers loaded and
// warm before they are timed. Each round times both, one after the other,
// so that a busy machine weighs on both alike; the best round of each counts.
// It also prints what the scan's own steps cost one file on one thread.
//
// It re-executes itself with OMP_THREAD_LIMIT=1 when that is not set, as the
// program runs.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "Indexer.h"
#include "OCREngine.h"
#include "OpenMP.h"
#include "Options.h"
#include "QuietOutput.h"
#include "Stopwatch.h"
#include "TempFolder.h"
#include "ThumbnailGenerator.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kaviplex;
using bench::secondsSince;
using bench::Stopwatch;

using kaviplex::bench::QuietOutput;

std::vector<fs::path> sampleImages() {
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(fs::path(KAVIPLEX_BENCH_DATA) / "ocr")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".txt" && extension != ".py")
            images.push_back(entry.path());
    }
    std::sort(images.begin(), images.end());
    return images;
}

// `count` files in a new folder, the samples copied round in turn.
std::vector<std::string> copyImages(const std::vector<fs::path>& samples, const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const fs::path& sample = samples[static_cast<std::size_t>(i) % samples.size()];
        const fs::path copy = folder / ("shot" + std::to_string(i) + "-" + sample.filename().string());
        fs::copy_file(sample, copy);
        files.push_back(copy.string());
    }
    return files;
}

// The files recognised by `engines.size()` threads, each with its own engine.
double recogniseSideBySide(std::vector<std::unique_ptr<OCREngine>>& engines, const std::vector<std::string>& files) {
    std::atomic<std::size_t> next = 0;
    const auto start = Stopwatch::now();
    std::vector<std::thread> threads;
    for (auto& engine : engines)
        threads.emplace_back([&, recogniser = engine.get()] {
            for (std::size_t i; (i = next++) < files.size();) {
                try {
                    recogniser->extractText(files[i]);
                } catch (const OCRError&) {
                    // An image the recogniser refuses costs what it cost.
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    return secondsSince(start);
}

int scan(Indexer& indexer, const fs::path& folder) {
    QuietOutput quiet;
    return asio::co_spawn(indexer.executor(), indexer.indexAll({folder.string()}), asio::use_future).get();
}

// What one file costs each step of the scan other than its recognition, on
// one thread: the mean over the files, in milliseconds.
void printSteps(const std::vector<std::string>& files, const fs::path& root) {
    ThumbnailGenerator thumbnails(300);
    const EmbeddingEngine embeddings;
    OCREngine engine;
    Database db((root / "steps.db").string());
    double recognition = 0, thumbnail = 0, embedding = 0, store = 0;
    int n = 0;
    for (const std::string& file : files) {
        auto start = Stopwatch::now();
        std::string text;
        try {
            text = engine.extractText(file);
        } catch (const OCRError&) {
        }
        recognition += secondsSince(start);
        start = Stopwatch::now();
        const std::string id = "id" + std::to_string(n);
        Screenshot screenshot{id, file, {}, text, 0, std::nullopt, std::nullopt, thumbnails.generate(file, id)};
        thumbnail += secondsSince(start);
        start = Stopwatch::now();
        if (auto vector = embeddings.embed(text))
            screenshot.embedding = EmbeddingEngine::encode(*vector);
        embedding += secondsSince(start);
        start = Stopwatch::now();
        db.insert(screenshot, FileStamp{1, n});
        store += secondsSince(start);
        ++n;
    }
    const double perFile = 1000.0 / n;
    std::printf(
        "one file on one thread (mean of %d): recognition %.1f ms, thumbnail %.1f ms, embedding %.2f ms%s, "
        "store %.2f ms\n",
        n, recognition * perFile, thumbnail * perFile, embedding * perFile,
        embeddings.isAvailable() ? "" : " (no model installed)", store * perFile);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kaviplex::OpenMP::limitToOneThread(argv)) {
        std::perror("indexall_bench: re-executing with OMP_THREAD_LIMIT=1");
        return 1;
    }
    int fileCount = 100, rounds = 3;
    const std::vector<bench::Option> options = {
        {"--files=", [&](const std::string& value) { fileCount = bench::atLeastOne(value); }},
        {"--rounds=", [&](const std::string& value) { rounds = bench::atLeastOne(value); }},
    };
    if (!bench::readOptions(argc, argv, options, "indexall_bench [--files=N] [--rounds=N]"))
        return 2;

    const bench::TempFolder temp("kaviplex-indexall-bench");
    const fs::path root = temp.path();
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const auto samples = sampleImages();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

    std::vector<std::unique_ptr<OCREngine>> engines;
    for (unsigned i = 0; i < threads; ++i)
        engines.push_back(std::make_unique<OCREngine>());
    const auto warmUp = copyImages(samples, root / "warm-up", static_cast<int>(threads));
    recogniseSideBySide(engines, warmUp);

    std::printf("%d screenshots (%zu samples copied round), %u threads, best of %d rounds\n", fileCount, samples.size(),
                threads, rounds);
    double bestScan = 0, bestBare = 0;
    for (int round = 0; round < rounds; ++round) {
        // A new store and indexer each round, its recognisers loaded by a scan of its own.
        const fs::path folder = root / ("round" + std::to_string(round));
        const auto files = copyImages(samples, folder / "shots", fileCount);
        double scanSeconds = 0;
        {
            auto db = std::make_shared<Database>((folder / "index.db").string());
            Indexer indexer(db);
            scan(indexer, root / "warm-up");
            const auto start = Stopwatch::now();
            const int indexed = scan(indexer, folder / "shots");
            scanSeconds = secondsSince(start);
            if (indexed != fileCount)
                std::printf("  (the scan indexed %d of %d files)\n", indexed, fileCount);
        }
        const double bareSeconds = recogniseSideBySide(engines, files);
        std::printf("round %d: indexAll %.2f s, %u recognitions side by side %.2f s, ratio %.2fx\n", round + 1,
                    scanSeconds, threads, bareSeconds, bareSeconds / scanSeconds);
        bestScan = round == 0 ? scanSeconds : std::min(bestScan, scanSeconds);
        bestBare = round == 0 ? bareSeconds : std::min(bestBare, bareSeconds);
    }
    std::printf(
        "indexAll over %d screenshots: %.2f s; %u recognitions side by side: %.2f s; "
        "speed of indexAll against them: %.2fx (goal at least 0.9x)\n",
        fileCount, bestScan, threads, bestBare, bestBare / bestScan);
    engines.clear();
    printSteps(copyImages(samples, root / "steps", static_cast<int>(samples.size())), root);
    return 0;
}
