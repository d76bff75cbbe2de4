// What the settings window's counts cost at 100,000 records: Database::counts()
// against the pass over every row that it replaced (the same judgement of
// each row, in one query), and what the triggers that keep the counts add to
// a write. Records hold 300 to 2,000 characters of text and a 100-value
// embedding, as the indexer stores them; a few rows hold dates the store
// did not write, for counts() to judge one by one. Goal: counts() within 20 ms.
//
//   counts_bench [--records=N]
//
// The store is made in a temporary folder, removed at the end.
#include "Database.h"
#include "Sqlite.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kaviplex;
using Stopwatch = std::chrono::steady_clock;

const char* const vocabulary[] = {
    "invoice", "total", "meeting", "schedule", "error", "build", "failed", "terminal", "commit", "branch",
    "payment", "receipt", "flight", "boarding", "gate", "weather", "forecast", "password", "settings", "network",
    "the", "of", "and", "a", "in", "to", "is", "file", "for", "with", "on", "this", "that", "from", "by",
};

double millisecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

// The least of `runs` timings of `work`, in milliseconds.
template <typename Work>
double least(int runs, Work work) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Stopwatch::now();
        work();
        const double ms = millisecondsSince(start);
        best = run == 0 ? ms : std::min(best, ms);
    }
    return best;
}

SqliteArguments rowOf(int i, std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> word(0, std::size(vocabulary) - 1);
    std::uniform_int_distribution<std::size_t> length(300, 2000);
    std::string text;
    for (const std::size_t wanted = i % 10 == 0 ? 0 : length(random); text.size() < wanted;)
        text += std::string(text.empty() ? "" : " ") + vocabulary[word(random)];
    Screenshot s{"ID-" + std::to_string(i), "/home/ann/Desktop/shots/Screenshot " + std::to_string(i) + ".png",
                 Date{} + std::chrono::seconds(1'700'000'000 + i * 60), text, 0};
    if (i % 7 != 0)
        s.embedding = Blob(800, static_cast<std::uint8_t>(i));
    s.thumbnailPath = "/home/ann/.local/share/Kaviplex/thumbnails/" + s.id + ".jpg";
    return rowValues(s);
}

// `count` records written in one transaction through a second connection,
// as another process would write them: the triggers count them all the same.
void fill(const std::string& file, int from, int count) {
    std::mt19937 random(static_cast<unsigned>(from + 1));
    Sqlite(file).write([&](SqliteConnection& db) {
        for (int i = from; i < from + count; ++i)
            db.execute(R"(INSERT INTO "screenshots" ("id", "path", "createdAt", "ocrText", "openCount", "lastOpenedAt", "embedding", "thumbnailPath") VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
                       rowOf(i, random));
    });
}

// The pass that counts() made before it kept its counts.
Database::Counts countRowByRow(const std::string& file) {
    return Sqlite(file).read([](SqliteConnection& db) {
        Database::Counts counts;
        db.query("SELECT typeof(id) = 'text' AND typeof(path) = 'text' AND typeof(ocrText) = 'text' AS named, "
                 "createdAt, ocrText != '' AS hasText, typeof(embedding) = 'blob' AS hasEmbedding FROM screenshots",
                 {}, [&](const SqliteRow& row) {
                     const SqliteValue date = row.value("createdAt");
                     const std::string* text = date.get<std::string>();
                     if (row.value("named") != SqliteValue(1) || !text || !parseDate(*text))
                         return;
                     ++counts.total;
                     counts.withText += row.value("hasText") == SqliteValue(1) ? 1 : 0;
                     counts.withEmbedding += row.value("hasEmbedding") == SqliteValue(1) ? 1 : 0;
                 });
        return counts;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int records = 100'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--records=", 0) == 0)
            records = std::max(1, std::atoi(arg.c_str() + 10));
        else if (arg.rfind("--benchmark", 0) != 0) {
            std::fprintf(stderr, "usage: counts_bench [--records=N]\n");
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "kaviplex-counts-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    const std::string file = (root / "kaviplex.db").string();
    {
        Database db(file);
        fill(file, 0, records);
        // Dates another program may have written: read, but not in the store's own form.
        Sqlite(file).write([](SqliteConnection& c) {
            c.execute("UPDATE screenshots SET createdAt = replace(createdAt, ' ', 'T') WHERE rowid % 10000 = 5");
            c.execute("UPDATE screenshots SET createdAt = 'yesterday' WHERE rowid % 10000 = 6");
        });
        const Database::Counts kept = db.counts();
        const Database::Counts literal = countRowByRow(file);
        const double keptMs = least(5, [&] { db.counts(); });
        const double literalMs = least(5, [&] { countRowByRow(file); });
        std::printf("%d records: %lld listed, %lld with text, %lld with an embedding\n", records,
                    static_cast<long long>(kept.total), static_cast<long long>(kept.withText),
                    static_cast<long long>(kept.withEmbedding));
        std::printf("counts(): %.2f ms; every row judged: %.1f ms; %.0fx faster; the same numbers: %s (goal within 20 ms)\n",
                    keptMs, literalMs, literalMs / keptMs, kept == literal ? "yes" : "NO");
    }

    // What the triggers add to writing 2,000 records in one transaction.
    constexpr int batch = 2000;
    const double withTriggers = least(3, [&, n = 0]() mutable { fill(file, 10'000'000 + batch * n++, batch); });
    Sqlite(file).write([](SqliteConnection& c) {
        for (const char* trigger : {"screenshot_counts_ai", "screenshot_counts_ad", "screenshot_counts_au_old", "screenshot_counts_au_new"})
            c.execute(std::string("DROP TRIGGER \"") + trigger + "\"");
    });
    const double withoutTriggers = least(3, [&, n = 0]() mutable { fill(file, 20'000'000 + batch * n++, batch); });
    std::printf("writing %d records in one transaction: %.1f ms with the counting triggers, %.1f ms without (+%.1f %%)\n",
                batch, withTriggers, withoutTriggers, 100.0 * (withTriggers - withoutTriggers) / withoutTriggers);
    fs::remove_all(root);
    return 0;
}
