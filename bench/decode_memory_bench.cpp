// Peak memory and time of recognising many images at once, as the indexer
// does when a batch of files lands in a watched folder: N threads, each with
// its own recogniser, one image each, with the process's pixel budget and
// without it. Two batches: eight huge images (100 million pixels, the largest
// accepted), which the budget decodes one at a time, and eight screenshots of
// 4 million pixels, which must all run at once either way.
//
//   decode_memory_bench [--batch=huge|screens] [--budget=on|off] [--threads=N]
//
// The images are made here, in a temporary folder removed at the end: mostly
// white with a real screenshot from bench/data/ocr laid in a few times, with
// an alpha channel like most screenshot tools write (the costliest to decode).
// Each batch and setting runs in a child process of its own, with
// OMP_THREAD_LIMIT=1 as the program has it, so the peak resident size
// (getrusage ru_maxrss) is that run's alone. "most waiting" is the largest
// number of images that waited for the budget at one time. The huge batch
// takes minutes with the budget, as its images go one after another.
#include "Leptonica.h"
#include "OCREngine.h"
#include "Options.h"
#include "PixelBudget.h"
#include "SelfChild.h"
#include "Stopwatch.h"
#include "TempFolder.h"

#include <leptonica/allheaders.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kaviplex::OCREngine;
using kaviplex::PixelBudget;

struct Batch {
    const char* name;
    const char* description;
    int width, height;
    double spacing;  // tiles are laid this many of their own sizes apart
};

const Batch batches[] = {
    {"huge", "images of 100 million pixels", 10000, 10000, 5},
    {"screens", "screenshots of 4 million pixels", 2000, 2000, 1.0},
};

using Pix = kaviplex::Leptonica::PixPtr;

// A white RGBA image of the batch's size with the screenshot laid in on a grid.
bool makeImage(const Batch& batch, const std::string& path) {
    Pix tile(pixRead((std::string(KAVIPLEX_BENCH_DATA) + "/ocr/article-light-1x.png").c_str()));
    Pix colour(tile ? pixConvertTo32(tile.get()) : nullptr);
    Pix canvas(pixCreate(batch.width, batch.height, 32));
    if (!colour || !canvas)
        return false;
    pixSetAll(canvas.get());
    const int tileWidth = pixGetWidth(colour.get()), tileHeight = pixGetHeight(colour.get());
    for (int y = 0; y + tileHeight <= batch.height; y += int(tileHeight * batch.spacing))
        for (int x = 0; x + tileWidth <= batch.width; x += int(tileWidth * batch.spacing))
            pixRasterop(canvas.get(), x, y, tileWidth, tileHeight, PIX_SRC, colour.get(), 0, 0);
    pixSetSpp(canvas.get(), 4);
    pixSetComponentArbitrary(canvas.get(), L_ALPHA_CHANNEL, 255);
    return pixWrite(path.c_str(), canvas.get(), IFF_PNG) == 0;
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The child: loads the recognisers, then recognises every image at once.
int run(const std::vector<std::string>& images, bool budget) {
    if (!budget)
        PixelBudget::shared().setTotal(std::numeric_limits<std::int64_t>::max());
    std::vector<std::unique_ptr<OCREngine>> engines;
    for (std::size_t i = 0; i < images.size(); ++i)
        engines.push_back(std::make_unique<OCREngine>());
    const long loaded = peakMegabytes();

    // How many requests waited for the budget at most at one time.
    std::atomic<bool> done{false};
    std::uint64_t mostWaiting = 0;
    std::thread watcher([&] {
        for (; !done; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            mostWaiting = std::max(mostWaiting, PixelBudget::shared().waiting());
    });

    const auto start = kaviplex::bench::Stopwatch::now();
    std::vector<std::thread> threads;
    std::vector<std::string> errors(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                if (engines[i]->extractText(images[i]).empty())
                    errors[i] = "no text in " + images[i];
            } catch (const kaviplex::OCRError& e) {
                errors[i] = e.what();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double seconds = kaviplex::bench::secondsSince(start);
    done = true;
    watcher.join();
    for (const auto& error : errors) {
        if (!error.empty()) {
            std::fprintf(stderr, "decode_memory_bench: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("%ld %ld %.1f %llu\n", peakMegabytes(), loaded, seconds, static_cast<unsigned long long>(mostWaiting));
    return 0;
}

struct Result {
    long peakMb = 0, loadedMb = 0;
    double seconds = 0;
    unsigned long long mostWaiting = 0;
};

// Runs this program again as a child for one batch and setting.
bool runChild(const char* self, const std::vector<std::string>& images, bool budget, Result& result) {
    // libgomp reads the limit when it loads, so it must be in the
    // environment before the child starts.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    std::vector<std::string> args = {self, budget ? "--child=on" : "--child=off"};
    args.insert(args.end(), images.begin(), images.end());
    const auto output = kaviplex::bench::outputOfSelf(args);
    return output && std::sscanf(output->c_str(), "%ld %ld %lf %llu", &result.peakMb, &result.loadedMb, &result.seconds,
                                 &result.mostWaiting) == 4;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first.rfind("--child=", 0) == 0)
        return run(std::vector<std::string>(argv + 2, argv + argc), first == "--child=on");

    std::string onlyBatch, onlyBudget;
    int threads = 8;
    const std::vector<kaviplex::bench::Option> options = {
        {"--batch=", [&](const std::string& value) { onlyBatch = value; }},
        {"--budget=", [&](const std::string& value) { onlyBudget = value; }},
        {"--threads=", [&](const std::string& value) { threads = kaviplex::bench::atLeastOne(value); }},
    };
    if (!kaviplex::bench::readOptions(argc, argv, options,
                                      "decode_memory_bench [--batch=huge|screens] [--budget=on|off] [--threads=N]"))
        return 2;

    const kaviplex::bench::TempFolder temp("kaviplex-bench");
    const std::string folder = temp.path().string();
    int failed = 0;
    std::printf("budget of %lld MB; %d threads, each with its own recogniser\n",
                static_cast<long long>(PixelBudget::kDefaultTotal >> 20), threads);
    for (const auto& batch : batches) {
        if (!onlyBatch.empty() && onlyBatch != batch.name)
            continue;
        // One image made, the others copies of it: making one takes seconds.
        std::vector<std::string> images;
        for (int i = 0; i < threads && !failed; ++i) {
            images.push_back(folder + "/" + batch.name + "-" + std::to_string(i) + ".png");
            if (i == 0 ? !makeImage(batch, images[0]) : !fs::copy_file(images[0], images[i])) {
                std::fprintf(stderr, "decode_memory_bench: cannot make %s\n", images[i].c_str());
                ++failed;
            }
        }
        if (failed)
            break;
        std::printf("\n== %d %s at once\n%-8s %12s %15s %9s %13s\n", threads, batch.description, "budget",
                    "peak RSS MB", "recognisers MB", "seconds", "most waiting");
        Result results[2];  // on, off
        bool ran[2] = {false, false};
        for (int off = 0; off < 2; ++off) {
            if (!onlyBudget.empty() && onlyBudget != (off ? "off" : "on"))
                continue;
            ran[off] = runChild(argv[0], images, !off, results[off]);
            if (!ran[off]) {
                std::fprintf(stderr, "decode_memory_bench: the run with the budget %s failed\n", off ? "off" : "on");
                ++failed;
                continue;
            }
            std::printf("%-8s %12ld %15ld %9.1f %13llu\n", off ? "off" : "on", results[off].peakMb,
                        results[off].loadedMb, results[off].seconds, results[off].mostWaiting);
        }
        if (ran[0] && ran[1])
            std::printf("with the budget: %.2fx the peak memory, %.2fx the time\n",
                        double(results[0].peakMb) / results[1].peakMb, results[0].seconds / results[1].seconds);
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
