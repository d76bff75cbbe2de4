// Whether the program finds a screenshot by meaning when it is one of many:
// the "report" half of bench/data/meaning/pairs.tsv (queries and screen texts
// that share no word, so only the embedding can join them) stored among
// 10,000 or 100,000 ScreenCorpus texts, every record with the installed
// engine's vector and a creation date somewhere in the last year. Each query
// is asked through Search with the panel's limit of 20, as the panel asks
// it. Printed per store size: how often the pair's text is the first result,
// among the first five and among the results at all (for every pair and for
// the pairs whose text is a whole screen), the queries that missed,
// and how many results a word of no language brings (none holds the word, so
// every one of them came by meaning alone).
//
//   meaning_bench [--sizes=10000,100000]
//
// The corpus and the stores of its texts are kept beside the program, keyed
// by the corpus generator's version and the vectors' length; the first run
// embeds the texts on every core. The pairs are added to a copy of the kept
// store in a temporary folder, so a changed pairs file needs no new store.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "MeaningPairs.h"
#include "Options.h"
#include "ScreenCorpus.h"
#include "Search.h"
#include "Stopwatch.h"
#include "TempFolder.h"
#include "Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kaviplex;
using namespace kaviplex::bench;

namespace {

namespace fs = std::filesystem;

constexpr int searchLimit = 20;  // the panel's (SearchViewModel::searchLimit)
const std::vector<std::string> noLanguageWords = {"xyzzyq", "qwfpgj"};

// Record `id`: the text with its vector and a date in the last year, drawn
// from the id so every store gives a text the same date.
Screenshot record(const std::string& id, const std::string& text, const EmbeddingEngine& engine, Date now,
                  std::uint32_t seed) {
    std::mt19937 random(seed * 2654435761u + 25);
    Screenshot screenshot;
    screenshot.id = id;
    screenshot.path = "/home/user/Pictures/Screenshots/" + id + ".png";
    screenshot.createdAt = now - std::chrono::minutes(std::uniform_int_distribution<int>(1, 365 * 24 * 60)(random));
    screenshot.ocrText = text;
    if (auto vector = engine.embed(text))
        screenshot.embedding = EmbeddingEngine::encode(*vector);
    return screenshot;
}

// Embeds on every core, a few thousand records at a time, and inserts them in order.
void insertAll(Database& db, std::size_t count, const std::function<Screenshot(std::size_t)>& make) {
    constexpr std::size_t chunk = 4096;
    for (std::size_t begin = 0; begin < count; begin += chunk) {
        std::vector<Screenshot> records(std::min(chunk, count - begin));
        std::atomic<std::size_t> next = 0;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < records.size(); i = next++)
                    records[i] = make(begin + i);
            });
        for (auto& worker : workers)
            worker.join();
        for (const Screenshot& screenshot : records)
            db.insert(screenshot);
    }
}

fs::path keptStore(const fs::path& folder, std::size_t size, const ScreenCorpus& corpus,
                   const EmbeddingEngine& engine) {
    const fs::path file = folder / ("store-" + std::to_string(size) + "-v" + std::to_string(ScreenCorpus::version) +
                                    "-" + std::to_string(engine.dimension()) + ".db");
    if (fs::exists(file))
        return file;
    const fs::path part = file.string() + ".part";
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(part.string() + suffix);
    std::printf("building the store of %zu corpus texts with their vectors ...\n", size);
    std::fflush(stdout);
    const auto began = Stopwatch::now();
    {
        Database db(part.string());
        const Date now = Clock::now();
        insertAll(db, size, [&](std::size_t i) {
            return record("corpus-" + std::to_string(i), corpus.texts()[i], engine, now,
                          static_cast<std::uint32_t>(i));
        });
    }
    fs::rename(part, file);
    std::printf("built in %.0f s\n", millisecondsSince(began) / 1000);
    return file;
}

double percent(int part, int whole) {
    return whole == 0 ? 0 : 100.0 * part / whole;
}

// Whole screens of recognised text, beside the short texts of the first pairs.
constexpr std::size_t wholeScreen = 300;

struct Share {
    int top1 = 0, top5 = 0, found = 0, pairs = 0;
};

struct Row {
    std::size_t size;
    Share all, screens;
    std::vector<std::size_t> noLanguageResults;
};

Row run(const fs::path& folder, std::size_t size, const ScreenCorpus& corpus, const EmbeddingEngine& engine, const std::vector<MeaningPair>& pairs) {
    const fs::path kept = keptStore(folder, size, corpus, engine);
    const TempFolder temp("kaviplex-meaning-bench");
    const fs::path file = temp.path() / "kaviplex.db";
    fs::copy_file(kept, file);
    auto db = std::make_shared<Database>(file.string());
    const Date now = Clock::now();
    insertAll(*db, pairs.size(), [&](std::size_t i) {
        return record("pair-" + std::to_string(i), pairs[i].text, engine, now,
                      static_cast<std::uint32_t>(size + i));
    });

    Search search(db, engine);
    search.prepare();
    Row row{size, {}, {}, {}};
    std::printf("\namong %zu texts: the pairs' queries whose text was not first (rank or \"-\" when absent):\n",
                size + pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto results = search.query(pairs[i].query, searchLimit);
        const std::string id = "pair-" + std::to_string(i);
        const auto at = std::find_if(results.begin(), results.end(),
                                     [&](const SearchResult& r) { return r.screenshot.id == id; });
        const auto rank = at - results.begin();
        for (Share* share : {&row.all, &row.screens}) {
            if (share == &row.screens && pairs[i].text.size() < wholeScreen)
                continue;
            share->pairs += 1;
            share->top1 += at != results.end() && rank == 0;
            share->top5 += at != results.end() && rank < 5;
            share->found += at != results.end();
        }
        if (at == results.end() || rank > 0)
            std::printf("  %-3s %s\n", at == results.end() ? "-" : std::to_string(rank + 1).c_str(),
                        pairs[i].query.c_str());
    }
    for (const std::string& word : noLanguageWords) {
        const auto results = search.query(word, searchLimit);
        row.noLanguageResults.push_back(static_cast<std::size_t>(
            std::count_if(results.begin(), results.end(), [&](const SearchResult& r) {
                return !Text::containsIgnoringCase(r.screenshot.ocrText, word);
            })));
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {10'000};
    const std::vector<Option> options = {
        {"--sizes=",
         [&](const std::string& value) {
             sizes.clear();
             std::istringstream list(value);
             for (std::string size; std::getline(list, size, ',');)
                 sizes.push_back(static_cast<std::size_t>(atLeastOne(size)));
         }},
    };
    if (!readOptions(argc, argv, options, "meaning_bench [--sizes=10000,100000]"))
        return 2;
    if (sizes.empty()) {
        std::fprintf(stderr, "meaning_bench: --sizes lists no store size\n");
        return 2;
    }
    const EmbeddingEngine engine;
    if (!engine.isAvailable()) {
        std::fprintf(stderr,
                     "meaning_bench needs the embedding models: build the embedding_model and "
                     "sentence_encoder_model targets first\n");
        return 1;
    }
    const auto pairs = meaningPairs("report");
    const fs::path folder = fs::canonical("/proc/self/exe").parent_path() / "meaning-bench-data";
    fs::create_directories(folder);
    const auto began = Stopwatch::now();
    const ScreenCorpus corpus = ScreenCorpus::load(folder, *std::max_element(sizes.begin(), sizes.end()));
    std::printf("corpus: %zu texts, cut from %s (%.1f s); %zu pairs of the reporting half\n", corpus.texts().size(),
                corpus.sources().c_str(), millisecondsSince(began) / 1000, pairs.size());

    std::vector<Row> rows;
    for (const std::size_t size : sizes)
        rows.push_back(run(folder, size, corpus, engine, pairs));

    std::printf("\n%-10s %-26s %7s %7s %7s", "texts", "pairs", "top-1", "top-5", "found");
    for (const std::string& word : noLanguageWords)
        std::printf("  %s", word.c_str());
    std::printf("\n");
    for (const Row& row : rows) {
        auto print = [](std::size_t size, std::string name, const Share& share) {
            name += " (" + std::to_string(share.pairs) + ")";
            std::printf("%-10zu %-26s %6.1f%% %6.1f%% %6.1f%%", size, name.c_str(), percent(share.top1, share.pairs),
                        percent(share.top5, share.pairs), percent(share.found, share.pairs));
        };
        print(row.size, "all", row.all);
        for (std::size_t i = 0; i < noLanguageWords.size(); ++i)
            std::printf("  %*zu", static_cast<int>(noLanguageWords[i].size()), row.noLanguageResults[i]);
        std::printf("\n");
        print(row.size, "whole screens", row.screens);
        std::printf("\n");
    }
    return 0;
}
