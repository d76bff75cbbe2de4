// Word recall, precision and CPU time of the text recognition on the
// screenshots in bench/data/ocr, each beside a NAME.txt with the text it shows.
// Runs the recogniser once per preparation step, from plain Tesseract to all
// steps, so each step's gain shows against the one before.
//
//   ocr_bench [--only=CONFIGURATION] [--image=NAME] [--repeat=N] [--verbose]
//
// It re-executes itself with OMP_THREAD_LIMIT=1 when that is not set. With
// --repeat, each image's CPU time is the least of N runs, which is steadier
// on a busy machine.
//
// Words are runs of ASCII letters and digits compared in lower case, the way
// the full-text index splits and folds them; every other character separates.
#include "OCREngine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kaviplex::OCREngine;
namespace fs = std::filesystem;

struct Configuration {
    const char* name;
    OCREngine::Preprocessing steps;
};

std::vector<Configuration> configurations() {
    return {
        {"plain", {false, false, false, false}},
        {"+grey", {true, false, false, false}},
        {"+invert", {true, true, false, false}},
        {"+upscale", {true, true, true, false}},
        {"+recover", {true, true, true, true}},
    };
}

std::map<std::string, int> words(const std::string& text) {
    std::map<std::string, int> counts;
    std::string word;
    for (char c : text + ' ') {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte)) {
            word += static_cast<char>(std::tolower(byte));
        } else if (!word.empty()) {
            ++counts[word];
            word.clear();
        }
    }
    return counts;
}

struct Score {
    int expected = 0;
    int recognised = 0;
    int matched = 0;
    double cpuMs = 0;

    Score& operator+=(const Score& other) {
        expected += other.expected;
        recognised += other.recognised;
        matched += other.matched;
        cpuMs += other.cpuMs;
        return *this;
    }
    double recall() const { return expected ? double(matched) / expected : 1; }
    double precision() const { return recognised ? double(matched) / recognised : 1; }
};

Score compare(const std::string& expectedText, const std::string& recognisedText) {
    Score score;
    const auto expected = words(expectedText);
    const auto recognised = words(recognisedText);
    for (const auto& [word, count] : expected) {
        score.expected += count;
        if (auto it = recognised.find(word); it != recognised.end())
            score.matched += std::min(count, it->second);
    }
    for (const auto& [word, count] : recognised)
        score.recognised += count;
    return score;
}

double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Sample {
    std::string name;
    std::string imagePath;
    std::string expected;
};

std::vector<Sample> loadSet(const fs::path& folder, const std::string& only) {
    std::vector<Sample> samples;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto& path = entry.path();
        const auto extension = path.extension().string();
        if (extension == ".txt" || extension == ".py" || extension == ".sh")
            continue;
        const fs::path sidecar = fs::path(path).replace_extension(".txt");
        if (!fs::exists(sidecar) || (!only.empty() && path.filename().string().find(only) == std::string::npos))
            continue;
        samples.push_back({path.filename().string(), path.string(), readText(sidecar)});
    }
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp reads the limit when it loads, so it must be in the environment
    // before the process starts.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("ocr_bench: re-executing with OMP_THREAD_LIMIT=1");
        return 1;
    }
    std::string onlyConfiguration, onlyImage;
    bool verbose = false;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--only=", 0) == 0)
            onlyConfiguration = arg.substr(7);
        else if (arg.rfind("--image=", 0) == 0)
            onlyImage = arg.substr(8);
        else if (arg.rfind("--repeat=", 0) == 0)
            repeat = std::max(1, std::atoi(arg.c_str() + 9));
        else if (arg == "--verbose")
            verbose = true;
        else if (arg.rfind("--benchmark", 0) != 0) {
            std::fprintf(stderr, "usage: ocr_bench [--only=CONFIGURATION] [--image=NAME] [--repeat=N] [--verbose]\n");
            return 2;
        }
    }

    const auto samples = loadSet(fs::path(KAVIPLEX_BENCH_DATA) / "ocr", onlyImage);
    if (samples.empty()) {
        std::fprintf(stderr, "ocr_bench: no images in %s/ocr\n", KAVIPLEX_BENCH_DATA);
        return 1;
    }
    std::printf("OMP_THREAD_LIMIT=%s, %zu images\n", std::getenv("OMP_THREAD_LIMIT"), samples.size());

    std::vector<std::pair<std::string, Score>> totals;
    for (const auto& configuration : configurations()) {
        if (!onlyConfiguration.empty() && onlyConfiguration != configuration.name)
            continue;
        OCREngine engine(configuration.steps);
        std::printf("\n== %s\n%-32s %7s %9s %8s\n", configuration.name, "image", "recall", "precision", "cpu ms");
        Score total;
        for (const auto& sample : samples) {
            std::string text;
            double leastMs = 0;
            for (int run = 0; run < repeat; ++run) {
                const double start = cpuMs();
                try {
                    text = engine.extractText(sample.imagePath);
                } catch (const kaviplex::OCRError& e) {
                    std::printf("%-32s error: %s\n", sample.name.c_str(), e.what());
                }
                const double ms = cpuMs() - start;
                leastMs = run == 0 ? ms : std::min(leastMs, ms);
            }
            Score score = compare(sample.expected, text);
            score.cpuMs = leastMs;
            total += score;
            std::printf("%-32s %7.3f %9.3f %8.0f\n", sample.name.c_str(), score.recall(), score.precision(),
                        score.cpuMs);
            if (verbose)
                std::printf("---\n%s\n---\n", text.c_str());
        }
        std::printf("%-32s %7.3f %9.3f %8.0f (mean per image)\n", "all words", total.recall(), total.precision(),
                    total.cpuMs / samples.size());
        totals.emplace_back(configuration.name, total);
    }

    std::printf("\n%-14s %7s %9s %14s %10s\n", "configuration", "recall", "precision", "cpu ms/image", "vs plain");
    for (const auto& [name, total] : totals) {
        const double baseline = totals.front().second.cpuMs;
        std::printf("%-14s %7.3f %9.3f %14.0f %9.2fx\n", name.c_str(), total.recall(), total.precision(),
                    total.cpuMs / samples.size(), baseline > 0 ? total.cpuMs / baseline : 0.0);
    }
    return 0;
}
