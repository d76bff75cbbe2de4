// Word recall, precision and CPU time of the text recognition on the
// screenshots in bench/data/ocr, each beside a NAME.txt with the text it shows.
// kinds.tsv there gives each image its kind and says whether it is tuned on or
// kept apart; the tables per kind are for the held-apart images, the tuning
// images are summed on one line below them.
//
//   ocr_bench [--only=CONFIGURATION] [--ladder] [--image=NAME] [--repeat=N]
//             [--per-image] [--verbose] [--dump=FOLDER]
//
// By default it runs "before" (the preparation of the earlier releases) and
// "after" (every step), and prints both side by side per kind. --ladder runs
// one configuration per step instead, from plain Tesseract to all steps, so
// each step's gain shows against the one before. --dump writes the images
// Tesseract is given into FOLDER (NAME.CONFIGURATION.N.png).
//
// It re-executes itself with OMP_THREAD_LIMIT=1 when that is not set. With
// --repeat, each image's CPU time is the least of N runs, which is steadier
// on a busy machine.
//
// Words are what SQLite's unicode61 tokenizer makes of a text (the tokenizer
// of the full-text index, without its stemming): runs of letters and digits,
// case and diacritics folded. Words of one character are left out.
#include "OCREngine.h"
#include "OpenMP.h"
#include "Options.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kaviplex::OCREngine;
namespace fs = std::filesystem;

struct Configuration {
    const char* name;
    OCREngine::Preprocessing steps;
};

using Step = bool OCREngine::Preprocessing::*;

// The steps in the order they were added to the recogniser.
const std::pair<const char*, Step> kSteps[] = {
    {"+grey", &OCREngine::Preprocessing::grey},
    {"+invert", &OCREngine::Preprocessing::invertDark},
    {"+upscale", &OCREngine::Preprocessing::upscaleSmallText},
    {"+recover", &OCREngine::Preprocessing::recoverMissedText},
    {"+smooth", &OCREngine::Preprocessing::smoothBlockyText},
    {"+sparse", &OCREngine::Preprocessing::sparseRecovery},
    {"+regions", &OCREngine::Preprocessing::levelRegions},
};
// How many of them the earlier releases had.
constexpr size_t kStepsBefore = 4;

OCREngine::Preprocessing withFirstSteps(size_t count) {
    OCREngine::Preprocessing steps;
    for (size_t i = 0; i < std::size(kSteps); ++i)
        steps.*kSteps[i].second = i < count;
    return steps;
}

std::vector<Configuration> ladder() {
    std::vector<Configuration> configurations{{"plain", withFirstSteps(0)}};
    for (size_t i = 0; i < std::size(kSteps); ++i)
        configurations.push_back({kSteps[i].first, withFirstSteps(i + 1)});
    return configurations;
}

// Splits texts into words with SQLite's own tokenizer: an in-memory FTS5
// table holds one text at a time, and its vocabulary table lists each word
// once per occurrence.
class Tokenizer {
public:
    Tokenizer() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK ||
            sqlite3_exec(db_,
                         "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='unicode61');"
                         "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance');",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("ocr_bench: SQLite: ") + sqlite3_errmsg(db_));
    }
    ~Tokenizer() { sqlite3_close(db_); }
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    std::map<std::string, int> words(const std::string& text) {
        sqlite3_exec(db_, "DELETE FROM t", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO t(x) VALUES (?)", -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
        std::map<std::string, int> counts;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db_, "SELECT term FROM v", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string term(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
            // One character: a single UTF-8 sequence.
            const auto length = term.size();
            const auto lead = static_cast<unsigned char>(term[0]);
            const std::size_t first = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (length > first)
                ++counts[term];
        }
        sqlite3_finalize(select);
        return counts;
    }

private:
    sqlite3* db_ = nullptr;
};

struct Score {
    int expected = 0;
    int recognised = 0;
    int matched = 0;
    int images = 0;
    double cpuMs = 0;

    Score& operator+=(const Score& other) {
        expected += other.expected;
        recognised += other.recognised;
        matched += other.matched;
        images += other.images;
        cpuMs += other.cpuMs;
        return *this;
    }
    double recall() const { return expected ? double(matched) / expected : 1; }
    double precision() const { return recognised ? double(matched) / recognised : 1; }
    double msPerImage() const { return images ? cpuMs / images : 0; }
};

Score compare(Tokenizer& tokenizer, const std::string& expectedText, const std::string& recognisedText) {
    Score score;
    score.images = 1;
    const auto expected = tokenizer.words(expectedText);
    const auto recognised = tokenizer.words(recognisedText);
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
    std::string kind = "page";
    bool held = true;
};

// NAME -> (kind, held apart) from kinds.tsv; images it does not name are
// held-apart pages.
std::map<std::string, std::pair<std::string, bool>> readKinds(const fs::path& file) {
    std::map<std::string, std::pair<std::string, bool>> kinds;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, kind, role;
        if (std::getline(fields, name, '\t') && std::getline(fields, kind, '\t') && std::getline(fields, role))
            kinds[name] = {kind, role != "tune"};
    }
    return kinds;
}

std::vector<Sample> loadSet(const fs::path& folder, const std::string& only) {
    const auto kinds = readKinds(folder / "kinds.tsv");
    std::vector<Sample> samples;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto& path = entry.path();
        const auto extension = path.extension().string();
        if (extension == ".txt" || extension == ".py" || extension == ".sh" || extension == ".tsv")
            continue;
        const fs::path sidecar = fs::path(path).replace_extension(".txt");
        if (!fs::exists(sidecar) || (!only.empty() && path.filename().string().find(only) == std::string::npos))
            continue;
        Sample sample{path.filename().string(), path.string(), readText(sidecar)};
        if (auto it = kinds.find(path.stem().string()); it != kinds.end())
            std::tie(sample.kind, sample.held) = it->second;
        samples.push_back(std::move(sample));
    }
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return samples;
}

struct Result {
    std::string configuration;
    std::map<std::string, Score> heldByKind;
    Score held;
    Score tuning;
};

// Each image is read by every configuration in turn before the next image,
// so a change in the machine's load weighs on all of them alike.
std::vector<Result> run(const std::vector<Configuration>& configurations, const std::vector<Sample>& samples,
                        Tokenizer& tokenizer, int repeat, bool perImage, bool verbose) {
    std::vector<std::unique_ptr<OCREngine>> engines;
    std::vector<Result> results(configurations.size());
    for (size_t c = 0; c < configurations.size(); ++c) {
        engines.push_back(std::make_unique<OCREngine>(configurations[c].steps));
        results[c].configuration = configurations[c].name;
    }
    if (perImage)
        std::printf("%-36s %-20s %-10s %7s %9s %8s\n", "image", "kind", "config", "recall", "precision", "cpu ms");
    for (const auto& sample : samples) {
        for (size_t c = 0; c < configurations.size(); ++c) {
            std::string text;
            double leastMs = 0;
            for (int run = 0; run < repeat; ++run) {
                const double start = cpuMs();
                try {
                    text = engines[c]->extractText(sample.imagePath);
                } catch (const kaviplex::OCRError& e) {
                    std::printf("%-36s error: %s\n", sample.name.c_str(), e.what());
                }
                const double ms = cpuMs() - start;
                leastMs = run == 0 ? ms : std::min(leastMs, ms);
            }
            Score score = compare(tokenizer, sample.expected, text);
            score.cpuMs = leastMs;
            Result& result = results[c];
            if (sample.held) {
                result.heldByKind[sample.kind] += score;
                result.held += score;
            } else {
                result.tuning += score;
            }
            if (perImage)
                std::printf("%-36s %-20s %-10s %7.3f %9.3f %8.0f%s\n", sample.name.c_str(), sample.kind.c_str(),
                            configurations[c].name, score.recall(), score.precision(), score.cpuMs,
                            sample.held ? "" : "  (tuning)");
            if (verbose)
                std::printf("---\n%s\n---\n", text.c_str());
        }
    }
    return results;
}

void printColumns(const std::vector<Result>& results) {
    std::printf("%-20s %6s", "kind (held apart)", "images");
    for (const auto& result : results)
        std::printf(" | %-22s", result.configuration.c_str());
    std::printf("\n%-20s %6s", "", "");
    for (size_t i = 0; i < results.size(); ++i)
        std::printf(" | %6s %6s %8s", "recall", "prec", "cpu ms");
    std::printf("\n");
}

void printRow(const std::string& label, const std::vector<Score>& scores) {
    std::printf("%-20s %6d", label.c_str(), scores.front().images);
    for (const auto& score : scores)
        std::printf(" | %6.3f %6.3f %8.0f", score.recall(), score.precision(), score.msPerImage());
    std::printf("\n");
}

void printTable(const std::vector<Result>& results) {
    std::printf("\n");
    printColumns(results);
    for (const auto& [kind, _] : results.front().heldByKind) {
        std::vector<Score> scores;
        for (const auto& result : results)
            scores.push_back(result.heldByKind.at(kind));
        printRow(kind, scores);
    }
    std::vector<Score> held, tuning;
    for (const auto& result : results) {
        held.push_back(result.held);
        tuning.push_back(result.tuning);
    }
    printRow("all held apart", held);
    if (tuning.front().images)
        printRow("tuning images", tuning);
    // CPU of each configuration against the first, overall and on the kind
    // where it grew most.
    for (size_t i = 1; i < results.size(); ++i) {
        double worst = 0;
        std::string worstKind;
        for (const auto& [kind, score] : results[i].heldByKind) {
            const double ratio = score.cpuMs / std::max(1.0, results.front().heldByKind.at(kind).cpuMs);
            if (ratio > worst) {
                worst = ratio;
                worstKind = kind;
            }
        }
        std::printf("%s vs %s: cpu %.2fx on held-apart images, at most %.2fx (%s)\n", results[i].configuration.c_str(),
                    results.front().configuration.c_str(),
                    results[i].held.cpuMs / std::max(1.0, results.front().held.cpuMs), worst, worstKind.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!kaviplex::OpenMP::limitToOneThread(argv)) {
        std::perror("ocr_bench: re-executing with OMP_THREAD_LIMIT=1");
        return 1;
    }
    std::string onlyConfiguration, onlyImage, dumpFolder;
    bool verbose = false, perImage = false, allSteps = false;
    int repeat = 1;
    const std::vector<kaviplex::bench::Option> options = {
        {"--only=", [&](const std::string& value) { onlyConfiguration = value; }},
        {"--image=", [&](const std::string& value) { onlyImage = value; }},
        {"--repeat=", [&](const std::string& value) { repeat = kaviplex::bench::atLeastOne(value); }},
        {"--dump=", [&](const std::string& value) { dumpFolder = value; }},
        {"--ladder", [&](const std::string&) { allSteps = true; }},
        {"--per-image", [&](const std::string&) { perImage = true; }},
        {"--verbose", [&](const std::string&) { verbose = perImage = true; }},
    };
    if (!kaviplex::bench::readOptions(argc, argv, options,
                                      "ocr_bench [--only=CONFIGURATION] [--ladder] [--image=NAME] [--repeat=N] "
                                      "[--per-image] [--verbose] [--dump=FOLDER]"))
        return 2;

    const auto samples = loadSet(fs::path(KAVIPLEX_BENCH_DATA) / "ocr", onlyImage);
    if (samples.empty()) {
        std::fprintf(stderr, "ocr_bench: no images in %s/ocr\n", KAVIPLEX_BENCH_DATA);
        return 1;
    }
    std::printf("OMP_THREAD_LIMIT=%s, %zu images\n", std::getenv("OMP_THREAD_LIMIT"), samples.size());

    std::vector<Configuration> configurations =
        allSteps ? ladder() : std::vector<Configuration>{{"before", withFirstSteps(kStepsBefore)}, {"after", {}}};
    Tokenizer tokenizer;
    std::erase_if(configurations, [&](const Configuration& configuration) {
        return !onlyConfiguration.empty() && onlyConfiguration != configuration.name;
    });
    if (configurations.empty()) {
        std::fprintf(stderr, "ocr_bench: no configuration named %s\n", onlyConfiguration.c_str());
        return 2;
    }
    for (auto& configuration : configurations) {
        if (!dumpFolder.empty())
            configuration.steps.dumpImagesTo = (fs::path(dumpFolder) / configuration.name).string();
    }
    printTable(run(configurations, samples, tokenizer, repeat, perImage, verbose));
    return 0;
}
