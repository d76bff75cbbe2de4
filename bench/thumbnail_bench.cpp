// What one thumbnail costs the indexer: decoding a real screenshot, scaling
// it to fit 300 pixels and writing the JPEG, at 1x and at 2x scale. The
// thumbnails go to a temporary data folder, removed at the end.
#include "TempFolder.h"
#include "ThumbnailGenerator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string images = std::string(KAVIPLEX_BENCH_DATA) + "/ocr/";

void BM_Thumbnail(benchmark::State& state, const std::string& name) {
    const kaviplex::ThumbnailGenerator generator(300);
    const std::string path = images + name;
    for (auto _ : state) {
        if (!generator.generate(path, "bench")) {
            state.SkipWithError(("no thumbnail of " + path).c_str());
            break;
        }
    }
    state.SetLabel(name + ", " + std::to_string(std::filesystem::file_size(path) / 1024) + " KB");
}
BENCHMARK_CAPTURE(BM_Thumbnail, screenshot_1x, std::string("article-light-1x.png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, screenshot_2x, std::string("article-light-2x.png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, colourful_1x, std::string("landing-colour-1x.png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, jpeg_1x, std::string("article-light-1x-jpeg.jpg"))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const kaviplex::bench::TempFolder data("kaviplex-bench");
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);  // never the user's own thumbnails
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
