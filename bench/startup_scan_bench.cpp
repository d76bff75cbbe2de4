// What the start-up scan costs when nothing is new: 100,000 known image files
// in 20 folders, each record holding 1,000 characters of text, scanned with
// every file unchanged (one stat each, no file read), and the one-time scan
// after an upgrade, when no record has its file's size and time yet. The
// files and the store are made once in a temporary folder and removed at the
// end. Goal: the scan with nothing new within 1 s.
#include "Database.h"
#include "Indexer.h"
#include "QuietOutput.h"
#include "Stopwatch.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int fileCount = 100'000;
constexpr int folderCount = 20;

class KnownFiles {
public:
    KnownFiles() {
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        db_ = std::make_shared<kaviplex::Database>((root_ / "index.db").string());
        const std::string text(1000, 'w');
        for (int f = 0; f < folderCount; ++f) {
            folders_.push_back((root_ / ("folder " + std::to_string(f))).string());
            fs::create_directories(folders_.back());
        }
        for (int i = 0; i < fileCount; ++i) {
            const std::string path = folders_[i % folderCount] + "/Screenshot " + std::to_string(i) + ".png";
            std::ofstream(path) << "image " << i;
            db_->insert(kaviplex::Screenshot{"ID" + std::to_string(i), path, kaviplex::Clock::now(), text, 0});
        }
    }
    const std::shared_ptr<kaviplex::Database>& db() const { return db_; }
    const std::vector<std::string>& folders() const { return folders_; }

private:
    const kaviplex::bench::TempFolder temp_{"kaviplex-scan-bench"};
    const fs::path& root_ = temp_.path();
    std::shared_ptr<kaviplex::Database> db_;
    std::vector<std::string> folders_;
};

KnownFiles& files() {
    static KnownFiles made;
    return made;
}

double scanSeconds(kaviplex::Indexer& indexer) {
    kaviplex::bench::QuietOutput quiet;
    const auto began = kaviplex::bench::Stopwatch::now();
    asio::co_spawn(indexer.executor(), indexer.indexAll(files().folders()), asio::use_future).get();
    return kaviplex::bench::secondsSince(began);
}

// Runs first: no record has a stamp yet, so every one is filled in.
void BM_ScanAfterUpgrade(benchmark::State& state) {
    kaviplex::Indexer indexer(files().db(), kaviplex::EmbeddingEngine(nullptr));
    for (auto _ : state)
        state.SetIterationTime(scanSeconds(indexer));
}
BENCHMARK(BM_ScanAfterUpgrade)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScanWithNothingNew(benchmark::State& state) {
    kaviplex::Indexer indexer(files().db(), kaviplex::EmbeddingEngine(nullptr));
    for (auto _ : state)
        state.SetIterationTime(scanSeconds(indexer));
}
BENCHMARK(BM_ScanWithNothingNew)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
