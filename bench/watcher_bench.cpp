// What a new screenshot costs the watcher in a large flat folder: the time
// from its writer's close to the report, and the CPU the watcher's thread
// spends per new file. The folder holds 100,000 empty image files, made once
// in a temporary folder and removed at the end; the first listing is timed
// too. Goal: a report within 50 ms of the close, under 10 ms of CPU per file.
#include "TempFolder.h"
#include "Watcher.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int folderSize = 100'000;

double threadCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

class LargeFolder {
public:
    LargeFolder() {
        for (int i = 0; i < folderSize; ++i)
            std::ofstream(path() / ("Screenshot " + std::to_string(i) + ".png"));
    }
    const std::filesystem::path& path() const { return temp_.path(); }

private:
    const kaviplex::bench::TempFolder temp_{"kaviplex-watcher-bench"};
};

// The latest report, with when it came and the reader thread's CPU then.
struct Reports {
    std::mutex mutex;
    std::condition_variable arrived;
    std::string path;
    Clock::time_point at;
    double cpu = 0;

    void record(const std::string& reported) {
        const double spent = threadCpuMilliseconds();
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        path = reported;
        at = now;
        cpu = spent;
        arrived.notify_all();
    }

    // Writes a file and returns the seconds from its close to its report;
    // none when it was not reported. The report may come before close()
    // returned to the writer: that counts as no wait.
    std::optional<double> writeAndWait(const std::string& file) {
        std::ofstream(file) << "screenshot";
        const auto closed = Clock::now();
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return path == file; }))
            return std::nullopt;
        return std::max(0.0, std::chrono::duration<double>(at - closed).count());
    }
};

void BM_NewFileInLargeFolder(benchmark::State& state) {
    static LargeFolder folder;
    Reports reports;
    const auto startBegan = Clock::now();
    kaviplex::Watcher watcher(
        {folder.path().string()}, [&](const std::string& path) { reports.record(path); }, [](const std::string&) {});
    watcher.start();
    const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - startBegan).count();

    static int serial = 0;
    auto next = [&] { return (folder.path() / ("new " + std::to_string(++serial) + ".png")).string(); };
    reports.writeAndWait(next());  // the reader thread is running and has reported once
    const double cpuBefore = reports.cpu;
    double worst = 0;
    for (auto _ : state) {
        const auto latency = reports.writeAndWait(next());
        if (!latency) {
            state.SkipWithError("a new file was not reported");
            break;
        }
        worst = std::max(worst, *latency);
        state.SetIterationTime(*latency);
    }
    const double cpuPerFile = (reports.cpu - cpuBefore) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_file"] = cpuPerFile;
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["start_ms"] = startMs;
    std::printf(
        "folder of %d files: first listing %.1f ms, worst report %.2f ms after the close, %.3f ms of CPU per file\n",
        folderSize, startMs, worst * 1e3, cpuPerFile);
}
BENCHMARK(BM_NewFileInLargeFolder)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
