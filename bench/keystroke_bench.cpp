// What a person waits for while typing into the search panel, keystroke by
// keystroke, over stores of 10,000 and 100,000 screenshot texts cut from this
// machine's documents (ScreenCorpus) with the embeddings of the installed
// model, each query also answered by the ranking as its text states it
// (LiteralSearch) and checked against it. Beside the keystrokes: the first
// query after a write, typing while a second connection inserts a record
// every 150 ms, the store's part of opening the panel, the memory after one
// search and the first keystroke after launch with the store's file out of
// the page cache (both in a child process of their own), and the counts of
// the settings window. Ends with one table of every measure against its goal,
// and exits non-zero when any query's results differed from the reference.
//
//   keystroke_bench [--sizes=10000,100000]
//
// The corpus and the stores are kept beside the program, keyed by the
// corpus generator's version; the 100,000 store grows from the 10,000 one
// (the first run embeds the texts on every core and stores them through
// Database::insert: about 2.5 minutes and 20 more on a busy 8-core machine). Every measurement runs on a copy
// of the kept store, so writes never reach it. The cold start drops the
// store's and the model's files from the page cache with posix_fadvise,
// which needs no root and leaves the rest of the machine's cache alone.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "EmbeddingModel.h"
#include "LiteralSearch.h"
#include "ScreenCorpus.h"
#include "Search.h"
#include "SelfChild.h"
#include "SentenceEncoder.h"
#include "Sqlite.h"
#include "Stopwatch.h"
#include "Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kaviplex;
using namespace kaviplex::bench;

namespace {

namespace fs = std::filesystem;

// The panel's limits (SearchViewModel::searchLimit and recentLimit).
constexpr int searchLimit = 20;
constexpr int recentLimit = 40;
constexpr std::size_t smallStore = 10'000;
constexpr std::size_t pasteBytes = 32 * 1024;
// A query longer than 1,000 characters counts as pasted: the search asks the
// text index for its first words only, so it is not held to the literal
// ranking.
constexpr std::size_t longestComparedQuery = 1000;
// Texts of the corpus beyond the largest store: the records that the write
// measurements insert.
constexpr std::size_t spareTexts = 2'000;

struct Times {
    std::vector<double> ms;

    double at(double fraction) const {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto index = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())) - 1);
        return sorted[std::min(index, sorted.size() - 1)];
    }
    double median() const { return at(0.5); }
    double p90() const { return at(0.9); }
};

// Runs `block` up to `runs` times, fewer (but at least `fewest`) once
// `seconds` have gone by.
template <class Block>
Times timed(int runs, int fewest, double seconds, Block&& block) {
    Times times;
    const auto began = Stopwatch::now();
    for (int i = 0; i < runs; ++i) {
        if (i >= fewest && millisecondsSince(began) > seconds * 1000)
            break;
        const auto start = Stopwatch::now();
        block();
        times.ms.push_back(millisecondsSince(start));
    }
    return times;
}

std::string formatMs(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : ms < 100 ? "%.1f ms" : "%.0f ms", ms);
    return text;
}

std::string medianAndP90(const Times& times) {
    return formatMs(times.median()) + " (p90 " + formatMs(times.p90()) + ")";
}

// The span of several medians: "14-23 ms".
std::string range(const std::vector<double>& medians) {
    if (medians.empty())
        return "-";
    const auto [least, most] = std::minmax_element(medians.begin(), medians.end());
    if (formatMs(*least) == formatMs(*most))
        return formatMs(*least);
    std::string low = formatMs(*least);
    return low.substr(0, low.size() - 3) + "-" + formatMs(*most);
}

// 100000 as "100,000".
std::string withThousands(std::size_t number) {
    std::string digits = std::to_string(number);
    for (auto at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// ---- the stores -------------------------------------------------------------

fs::path dataFolder() {
    const fs::path folder = fs::canonical("/proc/self/exe").parent_path() / "keystroke-bench-data";
    fs::create_directories(folder);
    return folder;
}

fs::path storeFile(const fs::path& folder, std::size_t size) {
    // Keyed by the vectors' length too: a store embedded by other models is built anew.
    return folder / ("store-" + std::to_string(size) + "-v" + std::to_string(ScreenCorpus::version) + "-" +
                     std::to_string(EmbeddingEngine().dimension()) + ".db");
}

// Record i of every store: its text is text i of the corpus; dates spread
// over two years; one record in twenty opened a few times; one in 97 a copy
// of the one before in another folder (the same file name), made later.
Screenshot record(std::size_t i, const ScreenCorpus& corpus, const EmbeddingEngine& engine, Date now) {
    std::mt19937 random(static_cast<std::uint32_t>(i) * 2654435761u + 14);
    const bool copy = i % 97 == 96;
    const std::size_t named = copy ? i - 1 : i;
    const Date created = now - std::chrono::minutes(std::uniform_int_distribution<int>(60, 2 * 365 * 24 * 60)(random));
    const std::string& text = corpus.texts()[named];
    Screenshot screenshot;
    char id[48];
    std::snprintf(id, sizeof id, "%08zX-0000-4000-8000-%012zu", i, i);
    screenshot.id = id;
    const std::time_t nameTime = Clock::to_time_t(now) - static_cast<std::time_t>(named) * 613;
    std::tm parts{};
    gmtime_r(&nameTime, &parts);
    char name[96];
    std::strftime(name, sizeof name, "Screenshot from %Y-%m-%d %H-%M-%S.png", &parts);
    screenshot.path = std::string(copy ? "/home/user/Desktop/" : "/home/user/Pictures/Screenshots/") + name;
    screenshot.createdAt = created;
    screenshot.ocrText = text;
    screenshot.openCount =
        std::uniform_int_distribution<int>(0, 19)(random) == 0 ? std::uniform_int_distribution<int>(1, 30)(random) : 0;
    if (auto vector = engine.embed(text))
        screenshot.embedding = EmbeddingEngine::encode(*vector);
    return screenshot;
}

std::size_t recordCount(const fs::path& file) {
    Database db(file.string());
    return static_cast<std::size_t>(db.counts().total);
}

// Builds the store of `size` records through Database::insert, growing it
// from the next smaller kept store when there is one.
void buildStore(const fs::path& folder, std::size_t size, const ScreenCorpus& corpus, const EmbeddingEngine& engine) {
    const fs::path file = storeFile(folder, size);
    if (fs::exists(file))
        return;
    const fs::path part = file.string() + ".part";
    fs::remove(part);
    fs::remove(part.string() + "-wal");
    fs::remove(part.string() + "-shm");
    std::size_t from = 0;
    if (size > smallStore && fs::exists(storeFile(folder, smallStore))) {
        fs::copy_file(storeFile(folder, smallStore), part);
        from = recordCount(part);
    }
    std::printf("building the store of %zu records (from %zu) in %s ...\n", size, from, file.c_str());
    std::fflush(stdout);
    const auto began = Stopwatch::now();
    {
        // Embedded on every core, a few thousand at a time; inserted in order.
        Database db(part.string());
        const Date now = Clock::now();
        constexpr std::size_t chunk = 4096;
        for (std::size_t begin = from; begin < size; begin += chunk) {
            std::vector<Screenshot> records(std::min(chunk, size - begin));
            std::atomic<std::size_t> next = 0;
            std::vector<std::thread> workers;
            for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
                workers.emplace_back([&] {
                    for (std::size_t i = next++; i < records.size(); i = next++)
                        records[i] = record(begin + i, corpus, engine, now);
                });
            for (auto& worker : workers)
                worker.join();
            for (const Screenshot& screenshot : records)
                db.insert(screenshot);
        }
    }
    fs::rename(part, file);
    std::printf("built in %.0f s\n", millisecondsSince(began) / 1000);
}

// A fresh copy of the kept store, so that the writes of the measurements
// never reach it.
fs::path workingCopy(const fs::path& folder, std::size_t size) {
    const fs::path copy = folder / ("working-" + std::to_string(size) + ".db");
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(copy.string() + suffix);
    fs::copy_file(storeFile(folder, size), copy);
    return copy;
}

// ---- the queries --------------------------------------------------------------

// The group of the keystrokes of one word, each shown on its own.
const std::string typing = "typing a word";

struct Query {
    std::string group;  // which row of the table it counts in
    std::string text;
    std::string label;  // as printed
};

// A word of letters that only one of the first 10,000 texts holds, the
// middle one of all such words in alphabetical order.
std::string rareWord(const ScreenCorpus& corpus) {
    std::map<std::string, int> documents;
    for (std::size_t i = 0; i < smallStore; ++i) {
        std::set<std::string> words;
        std::string word;
        for (char c : corpus.texts()[i] + " ") {
            if (c >= 'a' && c <= 'z') {
                word += c;
                continue;
            }
            if (word.size() >= 8 && word.size() <= 12 && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9'))
                words.insert(word);
            word.clear();
        }
        for (const std::string& w : words)
            ++documents[w];
    }
    std::vector<std::string> once;
    for (const auto& [word, count] : documents)
        if (count == 1)
            once.push_back(word);
    return once.empty() ? "kaleidoscope" : once[once.size() / 2];
}

// 32 KB of the corpus's texts in a row, as someone pastes a page.
std::string paste(const ScreenCorpus& corpus) {
    std::string text;
    for (std::size_t i = 500; text.size() < pasteBytes; ++i)
        text += corpus.texts()[i] + "\n";
    std::size_t end = pasteBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::vector<Query> queries(const ScreenCorpus& corpus) {
    std::vector<Query> list;
    for (const char* text : {"i", "in", "inv", "invo", "invoice"})
        list.push_back({typing, text, text});
    for (const char* text : {"the", "in", "a", "file"})
        list.push_back({"commonest words", text, text});
    for (const char* text : {"invoice", "apprentice"})
        list.push_back({"selective words", text, text});
    for (const char* text : {"file system", "error message", "permission denied", "the invoice is",
                             "copy of the license", "meeting on friday"})
        list.push_back({"two and three words", text, text});
    const std::string rare = rareWord(corpus);
    list.push_back({"a rare word", rare, rare});
    // One the model knows, so that its vector is still compared with every
    // record's, and one it does not.
    for (const char* text : {"zucchini", "qwxzvtrnkp"})
        list.push_back({"a word with no hit", text, text});
    list.push_back({"a 32 KB paste", paste(corpus), "(32 KB paste)"});
    return list;
}

// How many records the query's full-text search matches, unranked.
std::int64_t matchingRecords(const fs::path& file, const std::string& query) {
    Sqlite store(file.string());
    std::int64_t count = -1;
    try {
        store.read([&](SqliteConnection& db) {
            db.query("SELECT count(*) AS n FROM screenshots_fts WHERE screenshots_fts MATCH ?",
                     {Database::ftsQuery(query)},
                     [&](const SqliteRow& row) { count = *row.value("n").get<std::int64_t>(); });
        });
    } catch (const SqliteError&) {  // not valid FTS5: the search quotes it, the count is left out
    }
    return count;
}

// ---- the child processes ----------------------------------------------------------

std::map<std::string, long> statusKiB() {
    std::map<std::string, long> values;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && line.ends_with(" kB"))
            values[line.substr(0, colon)] = std::stol(line.substr(colon + 1));
    }
    return values;
}

// In the child: the program's memory once it has opened the store and
// answered one query, as "rss-KiB hwm-KiB".
int childMemory(const std::string& path) {
    auto db = std::make_shared<Database>(path);
    Search search(db, EmbeddingEngine());
    search.query("invoice", searchLimit);
    const auto status = statusKiB();
    std::printf("%ld %ld\n", status.at("VmRSS"), status.at("VmHWM"));
    return 0;
}

// Drops a file's pages from the page cache (written pages are written first).
void evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// In the child: a launch with the store and the model out of the page
// cache, up to the first query's answer, in milliseconds.
int childColdStart(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        evict(path + suffix);
    for (auto model : {EmbeddingModel::installedPath(), SentenceEncoder::installedPath()})
        if (model)
            evict(*model);
    // The program opens the store and reads what the search keeps in memory
    // at launch, on the search thread; the first keystroke comes after.
    const auto start = Stopwatch::now();
    auto db = std::make_shared<Database>(path);
    Search search(db, EmbeddingEngine());
    search.prepare();
    const double prepared = millisecondsSince(start);
    const auto typed = Stopwatch::now();
    search.query("invoice", searchLimit);
    std::printf("%f %f\n", prepared, millisecondsSince(typed));
    return 0;
}

// Runs this program again with `mode` on the store; "" when it failed.
std::string runChild(const char* mode, const fs::path& store) {
    return outputOfSelf({"keystroke_bench", mode, store.string()}).value_or("");
}

// ---- the measurements -----------------------------------------------------------------

struct Row {
    std::string measure;
    std::string ours;
    std::string literal;
    std::string goal;
};

struct Bench {
    const ScreenCorpus& corpus;
    EmbeddingEngine engine;
    fs::path folder;
    std::vector<Row> rows;
    int mismatches = 0;

    void check(std::size_t size, const std::string& label, const std::string& query,
               const std::vector<SearchResult>& expected, const std::vector<SearchResult>& actual) {
        std::string difference;
        if (sameRanking(expected, actual, difference))
            return;
        if (Text::characterCount(query) > longestComparedQuery) {
            std::printf(
                "differs, as it may, at %zu records for \"%s\": longer than %zu characters, it is looked "
                "up by its first words\n",
                size, label.c_str(), longestComparedQuery);
            return;
        }
        ++mismatches;
        std::printf("MISMATCH at %zu records for \"%s\":\n%s", size, label.c_str(), difference.c_str());
    }

    void run(std::size_t size) {
        buildStore(folder, size, corpus, engine);
        const fs::path file = workingCopy(folder, size);
        auto db = std::make_shared<Database>(file.string());
        Search search(db, engine);
        const std::string records = withThousands(size);
        std::printf("\n== %s records (%s)\n", records.c_str(), file.c_str());

        // The first query reads the vectors; it is the launch's, measured apart.
        search.query("invoice", searchLimit);
        keystrokes(size, *db, search, file, records);
        afterWrite(size, *db, search, records);
        typingDuringInserts(size, search, file, records);

        const Times panel = timed(15, 5, 5, [&] { db->recentScreenshots(recentLimit); });
        rows.push_back(
            {records + ": panel open, the store's part (recentScreenshots(40))", medianAndP90(panel), "-", "50 ms"});
        const Times counts = timed(9, 3, 5, [&] { db->counts(); });
        rows.push_back({records + ": the settings window's counts (counts())", medianAndP90(counts), "-", "20 ms"});

        if (size > smallStore)
            childMeasures(file, records);
    }

    void keystrokes(std::size_t size, Database& db, Search& search, const fs::path& file, const std::string& records) {
        const bool large = size > smallStore;
        std::map<std::string, std::vector<double>> ours, literal;
        std::vector<std::string> groups;
        std::string typed, oursTyped, literalTyped;
        std::printf("%-20s %-20s %-15s %-26s %-26s %s\n", "query", "kind", "matches", "ours median (p90)",
                    "literal median (p90)", "results");
        for (const Query& query : queries(corpus)) {
            const auto expected = literalSearch(db, engine, query.text, searchLimit);
            const auto actual = search.query(query.text, searchLimit);
            check(size, query.label, query.text, expected, actual);

            const Times oursTimes = timed(9, 3, 10, [&] { search.query(query.text, searchLimit); });
            const Times literalTimes =
                timed(large ? 3 : 5, large ? 1 : 3, 15, [&] { literalSearch(db, engine, query.text, searchLimit); });
            const std::int64_t matches = matchingRecords(file, query.text);
            char share[48] = "-";
            if (matches >= 0)
                std::snprintf(share, sizeof share, "%lld (%.1f%%)", static_cast<long long>(matches),
                              100.0 * double(matches) / double(size));
            std::printf("%-20s %-20s %-15s %-26s %-26s %zu\n", query.label.c_str(), query.group.c_str(), share,
                        medianAndP90(oursTimes).c_str(), medianAndP90(literalTimes).c_str(), actual.size());
            std::fflush(stdout);
            if (!ours.contains(query.group))
                groups.push_back(query.group);
            ours[query.group].push_back(oursTimes.median());
            literal[query.group].push_back(literalTimes.median());
            if (query.group == typing) {
                const std::string separator = typed.empty() ? "" : " / ";
                typed += separator + query.label;
                oursTyped += separator + formatMs(oursTimes.median());
                literalTyped += separator + formatMs(literalTimes.median());
            }
        }
        rows.push_back({records + ": keystrokes " + typed, oursTyped, literalTyped, "-"});
        const std::map<std::string, std::string> goals = {
            {"selective words", "16 ms"}, {"commonest words", large ? "50 ms" : "16 ms"},
            {"two and three words", "-"}, {"a rare word", "-"},
            {"a word with no hit", "-"},  {"a 32 KB paste", "100 ms"}};
        for (const std::string& group : groups)
            if (group != typing)
                rows.push_back(
                    {records + ": a keystroke, " + group, range(ours[group]), range(literal[group]), goals.at(group)});
    }

    // The first keystroke after an insert through the search's own store,
    // and after an open counted.
    void afterWrite(std::size_t size, Database& db, Search& search, const std::string& records) {
        const Date now = Clock::now();
        std::size_t next = size;
        const auto recent = db.recentScreenshots(10);
        std::size_t opened = 0;
        Times afterInsert, afterOpen;
        for (int i = 0; i < 7; ++i) {
            db.insert(record(next++, corpus, engine, now));
            const auto start = Stopwatch::now();
            const auto actual = search.query("invoice", searchLimit);
            afterInsert.ms.push_back(millisecondsSince(start));
            if (i == 0)
                check(size, "invoice, after an insert", "invoice", literalSearch(db, engine, "invoice", searchLimit),
                      actual);

            db.incrementOpenCount(recent[opened++ % recent.size()].id);
            const auto startAfterOpen = Stopwatch::now();
            const auto afterCount = search.query("invoice", searchLimit);
            afterOpen.ms.push_back(millisecondsSince(startAfterOpen));
            if (i == 0)
                check(size, "invoice, after an open counted", "invoice",
                      literalSearch(db, engine, "invoice", searchLimit), afterCount);
        }
        rows.push_back({records + ": first keystroke after an insert", medianAndP90(afterInsert), "-", "20 ms"});
        rows.push_back({records + ": first keystroke after an open counted", medianAndP90(afterOpen), "-", "20 ms"});
    }

    // Keystrokes, one every 50 ms after the last answer, while a second
    // connection to the same file inserts a record every 150 ms.
    void typingDuringInserts(std::size_t size, Search& search, const fs::path& file, const std::string& records) {
        std::atomic<bool> stop = false;
        std::atomic<int> inserted = 0;
        std::thread writer([&] {
            Database second(file.string());
            const Date now = Clock::now();
            auto due = Stopwatch::now();
            for (std::size_t next = size + 100; !stop; ++next) {
                second.insert(record(next, corpus, engine, now));
                ++inserted;
                due += std::chrono::milliseconds(150);
                std::this_thread::sleep_until(due);
            }
        });
        const std::vector<std::string> typed = {"i", "in", "inv", "invo", "invoi", "invoic", "invoice",
                                                "f", "fi", "fil", "file", "t",     "th",     "the"};
        Times times;
        const auto began = Stopwatch::now();
        for (std::size_t i = 0; times.ms.size() < 40 || millisecondsSince(began) < 6000; ++i) {
            if (times.ms.size() >= 200)
                break;
            const auto start = Stopwatch::now();
            search.query(typed[i % typed.size()], searchLimit);
            times.ms.push_back(millisecondsSince(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        writer.join();
        std::printf("typing during inserts: %zu keystrokes, %d records inserted meanwhile\n", times.ms.size(),
                    inserted.load());
        std::fflush(stdout);
        rows.push_back(
            {records + ": typing while a record is inserted every 150 ms", medianAndP90(times), "-", "p90 50 ms"});
    }

    void childMeasures(const fs::path& file, const std::string& records) {
        long rss = 0, hwm = 0;
        std::istringstream(runChild("--memory", file)) >> rss >> hwm;
        const fs::path empty = folder / "empty.db";
        fs::remove(empty);
        { Database create(empty.string()); }
        long emptyRss = 0, emptyHwm = 0;
        std::istringstream(runChild("--memory", empty)) >> emptyRss >> emptyHwm;
        char memory[96];
        std::snprintf(memory, sizeof memory, "VmRSS %ld MiB, VmHWM %ld MiB", rss >> 10, hwm >> 10);
        char emptyMemory[96];
        std::snprintf(emptyMemory, sizeof emptyMemory, "(empty store: VmRSS %ld MiB, VmHWM %ld MiB)", emptyRss >> 10,
                      emptyHwm >> 10);
        rows.push_back({records + ": program memory after one search", memory, emptyMemory, "200 MiB"});

        Times prepared, cold;
        for (int i = 0; i < 3; ++i) {
            std::istringstream answer(runChild("--cold", file));
            double preparing = 0, keystroke = 0;
            answer >> preparing >> keystroke;
            prepared.ms.push_back(preparing);
            cold.ms.push_back(keystroke);
        }
        rows.push_back(
            {records + ": launch, the search's reading of the store (search thread), store and model evicted",
             medianAndP90(prepared), "-", "-"});
        rows.push_back({records + ": first keystroke after that launch", medianAndP90(cold), "-", "100 ms"});
    }

    void printTable() const {
        int measure = 7, ours = 4, literal = 7;
        for (const Row& row : rows) {
            measure = std::max(measure, int(row.measure.size()));
            ours = std::max(ours, int(row.ours.size()));
            literal = std::max(literal, int(row.literal.size()));
        }
        std::printf("\n%-*s | %-*s | %-*s | goal\n", measure, "measure", ours, "ours", literal, "literal");
        std::printf("%s\n", std::string(std::size_t(measure + ours + literal + 16), '-').c_str());
        for (const Row& row : rows)
            std::printf("%-*s | %-*s | %-*s | %s\n", measure, row.measure.c_str(), ours, row.ours.c_str(), literal,
                        row.literal.c_str(), row.goal.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return childMemory(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--cold") == 0)
        return childColdStart(argv[2]);
    std::vector<std::size_t> sizes = {smallStore, 100'000};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            std::istringstream list(argv[i] + 8);
            for (std::string size; std::getline(list, size, ',');)
                sizes.push_back(std::stoul(size));
        }
    if (sizes.empty()) {
        std::fprintf(stderr, "keystroke_bench: --sizes lists no store size\n");
        return 1;
    }

    EmbeddingEngine engine;
    if (!engine.isAvailable()) {
        std::fprintf(stderr, "keystroke_bench needs the embedding models: build the target embedding_model first\n");
        return 1;
    }
    const fs::path folder = dataFolder();
    const auto began = Stopwatch::now();
    const ScreenCorpus corpus = ScreenCorpus::load(folder, *std::max_element(sizes.begin(), sizes.end()) + spareTexts);
    std::printf("corpus: %zu texts, %.1f MB, cut from %s (%.1f s)\n", corpus.texts().size(),
                double(corpus.bytes()) / 1e6, corpus.sources().c_str(), millisecondsSince(began) / 1000);

    Bench bench{corpus, std::move(engine), folder, {}, 0};
    for (std::size_t size : sizes)
        bench.run(size);
    bench.printTable();
    if (bench.mismatches > 0) {
        std::printf("\n%d queries gave other results than the literal ranking\n", bench.mismatches);
        return 1;
    }
    std::printf("\nevery query gave the results of the literal ranking\n");
    return 0;
}
