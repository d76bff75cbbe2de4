// The store's calls on a file of 5,000 records with 100-value embeddings, as
// the search and the panel make them; each is also printed as a multiple of
// the cheapest round trip (a read block running "SELECT 1").
#include "Database.h"
#include "Sqlite.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

namespace {

using namespace kaviplex;

// Rows in the shared store; the path of row 2500 and the id id-17 looked up below lie inside this
// range.
constexpr int rowCount = 5000;

const char* const vocabulary[] = {
    "invoice",  "total",    "meeting",  "schedule", "error",    "build",    "failed",     "terminal",
    "commit",   "branch",   "payment",  "receipt",  "flight",   "boarding", "gate",       "weather",
    "forecast", "password", "settings", "network",  "download", "upload",   "screenshot", "window",
    "desktop",  "folder",   "document", "report",   "chart",    "sales",
};

// Everything but the text follows from i alone: i = 3 gives id-3, "Screenshot 3.png" and Date{}
// plus 1,700,000,180 seconds; only the 40 words depend on the random stream.
Screenshot record(int i, std::mt19937& random) {
    Screenshot s;
    s.id = "id-" + std::to_string(i);
    s.path = "/home/ann/Desktop/shots/Screenshot " + std::to_string(i) + ".png";
    s.createdAt = Date{} + std::chrono::seconds(1'700'000'000 + i * 60);
    std::uniform_int_distribution<std::size_t> word(0, std::size(vocabulary) - 1);
    for (int w = 0; w < 40; ++w)
        s.ocrText += std::string(w ? " " : "") + vocabulary[word(random)];
    // 800 bytes, each the low byte of i: i = 300 fills it with 44.
    s.embedding = Blob(800, static_cast<std::uint8_t>(i));
    s.thumbnailPath = "/home/ann/.local/share/Kaviplex/thumbnails/" + s.id + ".jpg";
    return s;
}

// One filled store for all read benchmarks.
struct Store {
    // Declared before db, so the folder exists when the database opens in it and is removed only
    // after db is destroyed, members going in reverse order.
    const bench::TempFolder folder{"kaviplex-bench"};
    Database db{(folder.path() / "kaviplex.db").string()};
    Store() {
        std::mt19937 random(1);
        for (int i = 0; i < rowCount; ++i)
            db.insert(record(i, random));
    }
};

// Filled on the first call, which comes before that benchmark's timed loop, and shared by every
// later read benchmark.
Store& store() {
    static Store shared;
    return shared;
}

void BM_SelectOne(benchmark::State& state) {
    const bench::TempFolder folder("kaviplex-bench");
    {
        Sqlite sqlite((folder.path() / "plain.db").string());
        for (auto _ : state)
            benchmark::DoNotOptimize(sqlite.read([](SqliteConnection& c) {
                return c.fetchAll("SELECT 1 AS one", {}, [](const SqliteRow& row) { return row.value("one"); });
            }));
    }
}
BENCHMARK(BM_SelectOne);

void BM_Insert(benchmark::State& state) {
    const bench::TempFolder folder("kaviplex-bench");
    {
        Database db((folder.path() / "kaviplex.db").string());
        // A store of its own, so inserted rows leave the read benchmarks' store alone; i grows
        // each iteration so every id is new.
        std::mt19937 random(2);
        int i = 0;
        for (auto _ : state)
            db.insert(record(i++, random));
    }
}
BENCHMARK(BM_Insert);

void BM_IncrementOpenCount(benchmark::State& state) {
    Database& db = store().db;
    // Every iteration updates the same row of the shared store, so its open count keeps rising
    // across runs.
    for (auto _ : state)
        db.incrementOpenCount("id-17");
}
BENCHMARK(BM_IncrementOpenCount);

void BM_ScreenshotByPath(benchmark::State& state) {
    Database& db = store().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.screenshotByPath("/home/ann/Desktop/shots/Screenshot 2500.png"));
}
BENCHMARK(BM_ScreenshotByPath);

void BM_RecentScreenshots40(benchmark::State& state) {
    Database& db = store().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.recentScreenshots(40));
}
BENCHMARK(BM_RecentScreenshots40);

// The plain form of the same query, which sorts whole rows.
void BM_RecentScreenshots40SortingWholeRows(benchmark::State& state) {
    // A second connection onto the shared store's file, querying it directly instead of through
    // Database.
    Sqlite sqlite((store().folder.path() / "kaviplex.db").string());
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite.read([](SqliteConnection& c) {
            return c.fetchAll("SELECT * FROM screenshots ORDER BY createdAt DESC LIMIT 40", {}, screenshotFromRow);
        }));
}
BENCHMARK(BM_RecentScreenshots40SortingWholeRows);

void BM_SearchFTS100(benchmark::State& state) {
    Database& db = store().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.searchFTS("invoice total", 100));
}
BENCHMARK(BM_SearchFTS100);

void BM_AllScreenshots(benchmark::State& state) {
    Database& db = store().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.allScreenshots());
}
BENCHMARK(BM_AllScreenshots);

// Prints each result's mean time as a multiple of the first one's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    // Collects each run's adjusted real time in the order reported; the first collected,
    // BM_SelectOne unless filtered out, becomes the divisor.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (times_.empty())
            return;
        std::printf("\nmultiples of %s:\n", times_.front().first.c_str());
        for (const auto& [name, time] : times_)
            std::printf("  %-40s %10.1fx\n", name.c_str(), time / times_.front().second);
    }

private:
    std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The reporter takes the place of the default console output and adds the multiples after the
    // usual table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
