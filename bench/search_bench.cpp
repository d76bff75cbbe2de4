// How long one keystroke's search takes over a large index, against the
// ranking as its text states it (LiteralSearch), which runs the full-text
// query and then reads every record (text and blob) and decodes every blob
// at each query.
//
// Stores of 10,000 and 100,000 records with screenshot-like text and the
// embeddings of the installed engine (613 values: both models) are built
// once and kept beside the program, embedded on every core. Before timing, every query is run both ways and the
// results are compared; the summary prints the milliseconds of both, their
// ratio, and how much of a query the full-text search alone takes.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "EmbeddingModel.h"
#include "LiteralSearch.h"
#include "Search.h"
#include "Sqlite.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

using namespace kaviplex;
using kaviplex::bench::literalSearch;

namespace {

// Words of the kinds of screens people capture: mail, chat, code, errors,
// receipts, travel, calendars, settings. A screenshot's text mixes the words
// of its kind with everyday English in its natural frequencies.
const std::vector<std::vector<std::string>> topics = {
    {"inbox",    "reply",   "forward",  "subject",  "meeting", "agenda",  "attached", "regards",
     "thanks",   "please",  "schedule", "tomorrow", "morning", "team",    "project",  "update",
     "deadline", "review",  "draft",    "send",     "message", "contact", "calendar", "invitation",
     "accept",   "decline", "notes",    "budget",   "quarter", "report"},
    {"function", "return",  "const",   "class", "public",  "private",   "import",    "include",  "string", "vector",
     "error",    "warning", "compile", "build", "failed",  "undefined", "reference", "variable", "debug",  "test",
     "commit",   "branch",  "merge",   "pull",  "request", "review",    "deploy",    "server",   "config", "release"},
    {"connection", "timeout",  "network",  "unavailable", "retry",        "cancel",  "permission", "denied",
     "access",     "password", "username", "login",       "account",      "verify",  "security",   "update",
     "install",    "download", "restart",  "settings",    "notification", "battery", "storage",    "disk",
     "memory",     "upgrade",  "version",  "license",     "subscription", "expired"},
    {"invoice", "total",    "payment",      "amount",  "receipt",  "order",   "shipping", "delivery",
     "address", "card",     "price",        "tax",     "discount", "refund",  "customer", "number",
     "date",    "balance",  "transaction",  "bank",    "transfer", "account", "monthly",  "subscription",
     "billing", "purchase", "confirmation", "product", "quantity", "checkout"},
    {"flight",    "booking", "hotel",   "reservation", "departure",    "arrival", "gate",  "boarding",
     "passenger", "seat",    "airport", "terminal",    "baggage",      "ticket",  "train", "station",
     "platform",  "delayed", "journey", "return",      "confirmation", "check",   "room",  "night",
     "guests",    "travel",  "trip",    "itinerary",   "map",          "route"},
    {"chat",    "online",   "typing", "seen",    "sent",   "photo", "video",  "call",    "missed", "group",
     "friends", "birthday", "party",  "weekend", "dinner", "lunch", "coffee", "tonight", "love",   "haha",
     "sorry",   "sure",     "okay",   "later",   "home",   "work",  "see",    "you",     "soon",   "thanks"},
    {"chart",    "revenue", "growth", "users",    "sessions",  "conversion", "rate",  "average",
     "median",   "percent", "weekly", "daily",    "dashboard", "metrics",    "sales", "region",
     "forecast", "target",  "actual", "variance", "table",     "column",     "row",   "filter",
     "export",   "import",  "sheet",  "cell",     "formula",   "pivot"},
    {"recipe", "ingredients", "minutes", "oven",  "bake",   "flour", "sugar", "butter", "eggs",   "salt",
     "pepper", "chicken",     "garlic",  "onion", "tomato", "sauce", "pasta", "rice",   "serve",  "cook",
     "heat",   "stir",        "bowl",    "cup",   "spoon",  "slice", "fresh", "bread",  "cheese", "olive"},
};

// Each query list holds six entries, and a benchmark cycles through its list one query per
// iteration, so a timing averages over all six.
const std::vector<std::string> oneWordQueries = {"invoice", "password", "meeting", "flight", "error", "recipe"};
// Word beginnings, as typed partway through a word, so the full-text query must match by prefix
// rather than by whole word.
const std::vector<std::string> prefixQueries = {"confi", "subscri", "transa", "notif", "calend", "downl"};
const std::vector<std::string> threeWordQueries = {"meeting agenda budget",       "connection timeout retry",
                                                   "flight booking confirmation", "invoice total payment",
                                                   "pull request review",         "password login account"};

// Everyday English: the model's most frequent words made of letters, most
// frequent first.
std::vector<std::string> commonWords(const EmbeddingModel& model, std::uint32_t count) {
    // Pairs of rank and word, so the sort below orders by rank first, with the word breaking ties.
    std::vector<std::pair<std::uint32_t, std::string>> ranked;
    for (std::size_t i = 0; i < model.size(); ++i) {
        const std::string_view word = model.word(i);
        // Only lowercase ASCII letters count as a word: anything holding digits, capitals,
        // apostrophes or other characters is left out.
        const bool letters = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        // Keeps ranks up to `count` inclusive, so with 20,000 the result holds at most the words
        // ranked within the first 20,000 that pass the letter test.
        if (model.rank(i) <= count && letters)
            ranked.emplace_back(model.rank(i), std::string(word));
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> words;
    for (auto& [rank, word] : ranked)
        words.push_back(std::move(word));
    return words;
}

// The screen text of one screenshot: lines of a dozen to a hundred and
// twenty words, a quarter of them of the screenshot's kind, the rest
// everyday English drawn by Zipf's law, and now and then a number.
std::string screenText(std::mt19937& random, const std::vector<std::string>& english) {
    std::uniform_real_distribution<double> uniform(0, 1);
    // The screenshot's kind is drawn uniformly from the eight topic lists and stays the same for
    // all its words.
    const auto& topic = topics[std::uniform_int_distribution<std::size_t>(0, topics.size() - 1)(random)];
    // Both bounds are inclusive, so a text has 12 to 120 words.
    const int count = std::uniform_int_distribution<int>(12, 120)(random);
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string word;
        const double kind = uniform(random);
        // With u uniform in [0, 1): below 0.25 a topic word (25%), below 0.3 a number from 1 to
        // 9999 (5%), otherwise an English word (70%). The English index is exp(u·ln N) truncated
        // minus one: with N = 20,000 and u = 0.5, exp gives √20000 ≈ 141.4, so index 140. Low
        // ranks come up far more often. `english` must not be empty.
        if (kind < 0.25)
            word = topic[std::uniform_int_distribution<std::size_t>(0, topic.size() - 1)(random)];
        else if (kind < 0.3)
            word = std::to_string(std::uniform_int_distribution<int>(1, 9999)(random));
        else  // rank r with probability about 1 / r: log-uniform
            word = english[static_cast<std::size_t>(std::exp(uniform(random) * std::log(double(english.size())))) - 1];
        // No separator before the first word, a newline before every ninth, a space otherwise. A
        // 20-word text has lines of words 0–8, 9–17 and 18–19.
        text += (i == 0 ? "" : (i % 9 == 0 ? "\n" : " ")) + word;
    }
    return text;
}

std::filesystem::path dataFolder() {
    // Resolves the running executable through /proc/self/exe, so the stores sit beside the
    // program, whatever the working directory, and are reused by later runs.
    auto folder = std::filesystem::canonical("/proc/self/exe").parent_path() / "search-bench-data";
    // Does nothing when the folder already exists.
    std::filesystem::create_directories(folder);
    return folder;
}

// Writes `count` records in one transaction (inserting them one by one
// would wait for the disk at every record).
void fillStore(const std::string& path, int count, const EmbeddingEngine& engine,
               const std::vector<std::string>& english) {
    { Database schema(path); }
    std::mt19937 random(42);
    // Ages range over two years in minutes: 2 × 365 × 24 × 60 = 1,051,200.
    std::uniform_int_distribution<int> minutesAgo(0, 2 * 365 * 24 * 60);
    std::uniform_int_distribution<int> opens(0, 30);
    // The schema was created by the Database opened and closed just above, so this plain
    // connection can insert into an existing table.
    Sqlite store(path);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(screenText(random, english));
    // One slot per text, left empty when `embed` returns nothing, so that record is stored without
    // an embedding.
    std::vector<std::optional<Blob>> embeddings(texts.size());
    // Each worker takes the next unclaimed index by atomic increment, so every text is embedded by
    // exactly one thread and each writes only its own slot, needing no lock.
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    // hardware_concurrency may report 0; the max keeps at least one worker.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        workers.emplace_back([&] {
            // A worker stops once the counter it draws has passed the last text.
            for (std::size_t i = next++; i < texts.size(); i = next++)
                if (auto vector = engine.embed(texts[i]))
                    embeddings[i] = EmbeddingEngine::encode(*vector);
        });
    // All workers must finish before the write below reads `embeddings`.
    for (auto& worker : workers)
        worker.join();
    // The whole insert loop runs inside this single `write` callback.
    store.write([&](SqliteConnection& db) {
        // One instant for the whole batch, so every creation time is an age measured from the same
        // moment.
        const Date now = Clock::now();
        for (int i = 0; i < count; ++i) {
            // Ages and open counts draw from `random` after all texts, in record order, keeping
            // the sequence fixed for a given count.
            const Date created = now - std::chrono::minutes(minutesAgo(random));
            const std::string& text = texts[static_cast<std::size_t>(i)];
            const std::optional<Blob>& embedding = embeddings[static_cast<std::size_t>(i)];
            char name[96];
            // %06d pads the index to six digits; the hour, minute and second fields are only
            // derived from `i` to vary the names.
            std::snprintf(name, sizeof name, "/home/user/Pictures/Screenshots/Screenshot %06d at %02d.%02d.%02d.png", i,
                          i % 24, i % 60, (i * 7) % 60);
            // Draws 0–30 minus 25, clamped at 0: draws 26–30 give 1–5 opens, so about 5 in 31
            // records have been opened.
            const int openCount = std::max(0, opens(random) - 25);
            // Adding `i` to a twelve-digit base gives each record a distinct id of fixed length.
            Screenshot record{"B3A1C0DE-0000-4000-8000-" + std::to_string(100000000000 + i),
                              name,
                              created,
                              text,
                              openCount,
                              std::nullopt,
                              embedding,
                              std::nullopt};
            // The record's eight columns by name: later versions added more.
            db.execute(R"(INSERT INTO "screenshots" ("id", "path", "createdAt", "ocrText", "openCount",
                          "lastOpenedAt", "embedding", "thumbnailPath") VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
                       rowValues(record));
        }
    });
}

// One per store size, kept in `fixtures` until the end of main, because the registered benchmarks
// hold raw pointers to it.
struct Fixture {
    std::shared_ptr<Database> db;
    EmbeddingEngine engine;
    std::unique_ptr<Search> search;
};

// `name` forms the last part of each benchmark name and is looked up again in the summary.
struct QueryKind {
    const char* name;
    const std::vector<std::string>* queries;
};
const QueryKind queryKinds[] = {
    {"one_word", &oneWordQueries}, {"prefix", &prefixQueries}, {"three_words", &threeWordQueries}};

// `i` cycles through the queries, one per iteration, each asking for 20 results.
void literal(benchmark::State& state, Fixture* fixture, const std::vector<std::string>* queries) {
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(literalSearch(*fixture->db, fixture->engine, (*queries)[i++ % queries->size()], 20));
}

void ours(benchmark::State& state, Fixture* fixture, const std::vector<std::string>* queries) {
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->search->query((*queries)[i++ % queries->size()], 20));
}

// The full-text query alone, which both searches run first.
void fullText(benchmark::State& state, Fixture* fixture, const std::vector<std::string>* queries) {
    // Asks for up to 100 full-text matches per query.
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->db->searchFTS((*queries)[i++ % queries->size()], 100));
}

// The first keystroke after the store has changed: the vectors are read again.
void oursAfterWrite(benchmark::State& state, Fixture* fixture, const std::vector<std::string>* queries) {
    // `ids[i % ids.size()]` below needs at least one record, or the modulo divides by zero.
    const auto ids = fixture->db->recentScreenshots(50);
    std::size_t i = 0;
    for (auto _ : state) {
        // The write is kept out of the timing, so only the query that follows it is measured.
        state.PauseTiming();
        fixture->db->incrementOpenCount(ids[i % ids.size()].id);
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture->search->query((*queries)[i++ % queries->size()], 20));
    }
}

// Keeps each run's time per query for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Records only plain iteration runs that ran at least once, skipping aggregates. Each is keyed
    // by its full name, with the time in the benchmark's own unit, milliseconds here. The console
    // output is left unchanged.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds;
};

// Reads the VmRSS line of /proc/self/status, which is in kB. stol skips the spaces after the label
// and stops at " kB", so "VmRSS:   204800 kB" gives 200. Returns 0 when no such line is found.
long residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6)) / 1024;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must run first: it removes the benchmark library's own flags from argc and argv.
    benchmark::Initialize(&argc, argv);
    const auto folder = dataFolder();
    const auto model = EmbeddingModel::installed();
    // Stops with status 1 before any store is built when either model is missing.
    if (!model || !EmbeddingEngine().isAvailable()) {
        std::fprintf(stderr,
                     "search_bench needs the embedding models: build the targets embedding_model and "
                     "sentence_encoder_model first\n");
        return 1;
    }
    const auto english = commonWords(*model, 20000);

    const int sizes[] = {10000, 100000};
    std::vector<std::unique_ptr<Fixture>> fixtures;
    bool allSame = true;
    for (int size : sizes) {
        // For example store-10000-v3.db in the data folder.
        const auto path = (folder / ("store-" + std::to_string(size) + "-v3.db")).string();
        const EmbeddingEngine engine;
        // Builds under a .part name and renames only once filling has returned, so an interrupted
        // build never leaves a file this check would accept. The WAL and shared-memory files of
        // the .part name are then removed.
        if (!std::filesystem::exists(path)) {
            std::printf("building %s ...\n", path.c_str());
            std::fflush(stdout);
            fillStore(path + ".part", size, engine, english);
            std::filesystem::rename(path + ".part", path);
            std::filesystem::remove(path + ".part-wal");
            std::filesystem::remove(path + ".part-shm");
        }
        // Taken before the database is opened, so the difference covers the store and the cache
        // the first search fills.
        const long before = residentMegabytes();
        auto fixture = std::make_unique<Fixture>(Fixture{std::make_shared<Database>(path), engine, nullptr});
        fixture->search = std::make_unique<Search>(fixture->db, engine);
        fixture->search->query("invoice", 20);  // reads the stored vectors into the search's cache
        std::printf("%d records: resident memory %ld MB after the first search (+%ld MB)\n", size, residentMegabytes(),
                    residentMegabytes() - before);

        // Every query of every kind is run both ways before any timing. `allSame` collects the
        // outcome over both sizes and decides the exit status.
        for (const QueryKind& kind : queryKinds)
            for (const std::string& query : *kind.queries) {
                const auto expected = literalSearch(*fixture->db, engine, query, 20);
                const auto actual = fixture->search->query(query, 20);
                std::string difference;
                const bool same = kaviplex::bench::sameRanking(expected, actual, difference);
                allSame = allSame && same;
                if (!same)
                    std::printf("MISMATCH at %d records for \"%s\":\n%s", size, query.c_str(), difference.c_str());
            }

        for (const QueryKind& kind : queryKinds) {
            const std::string suffix = "/" + std::to_string(size) + "/" + kind.name;
            benchmark::RegisterBenchmark(("literal" + suffix).c_str(), literal, fixture.get(), kind.queries)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("ours" + suffix).c_str(), ours, fixture.get(), kind.queries)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("full_text" + suffix).c_str(), fullText, fixture.get(), kind.queries)
                ->Unit(benchmark::kMillisecond);
        }
        // Uses the one-word queries only and has no row in the summary table.
        benchmark::RegisterBenchmark(("ours_after_write/" + std::to_string(size)).c_str(), oursAfterWrite,
                                     fixture.get(), &oneWordQueries)
            ->Unit(benchmark::kMillisecond);
        // Moving the unique_ptr keeps the Fixture at the same address, so the pointers handed to
        // the registrations stay valid.
        fixtures.push_back(std::move(fixture));
    }
    std::printf("results of both searches identical: %s\n", allSame ? "yes" : "NO");

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-9s %-12s %12s %12s %9s %14s\n", "records", "query", "literal ms", "ours ms", "ratio",
                "full text ms");
    for (int size : sizes)
        for (const QueryKind& kind : queryKinds) {
            const std::string suffix = "/" + std::to_string(size) + "/" + kind.name;
            auto literalMs = reporter.milliseconds.find("literal" + suffix);
            auto oursMs = reporter.milliseconds.find("ours" + suffix);
            auto fullTextMs = reporter.milliseconds.find("full_text" + suffix);
            // A row is skipped when any of its three benchmarks did not run, for instance when
            // excluded by a benchmark filter.
            if (literalMs == reporter.milliseconds.end() || oursMs == reporter.milliseconds.end() ||
                fullTextMs == reporter.milliseconds.end())
                continue;
            // Ratio is literal over ours: 12.0 ms against 1.5 ms prints 8.0x.
            std::printf("%-9d %-12s %12.2f %12.2f %8.1fx %14.2f\n", size, kind.name, literalMs->second, oursMs->second,
                        literalMs->second / oursMs->second, fullTextMs->second);
        }
    benchmark::Shutdown();
    // Exits 1 on any ranking mismatch, even though every timing ran.
    return allSame ? 0 : 1;
}
