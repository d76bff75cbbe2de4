// What the settings window's counts cost at 100,000 records: Database::counts()
// against the pass over every row that it replaced (which it still makes on
// a newer version's store without the counts), and what the triggers that
// keep the counts add to a write. Records hold 300 to 2,000 characters of text and a 100-value
// embedding, as the indexer stores them; a few rows hold dates the store
// did not write, for counts() to judge one by one. Goal: counts() within 20 ms.
// The settings window counts only the vectors of the engine's length: timed
// with the records' own length (none outdated, the usual case) and with
// another (every vector outdated, as just after the model changed).
//
//   counts_bench [--records=N]
//
// The store is made in a temporary folder, removed at the end.
#include "Database.h"
#include "Options.h"
#include "Sqlite.h"
#include "Stopwatch.h"
#include "TempFolder.h"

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
using bench::millisecondsSince;
using bench::Stopwatch;

const char* const vocabulary[] = {
    "invoice",  "total",   "meeting", "schedule", "error",    "build", "failed",  "terminal", "commit",
    "branch",   "payment", "receipt", "flight",   "boarding", "gate",  "weather", "forecast", "password",
    "settings", "network", "the",     "of",       "and",      "a",     "in",      "to",       "is",
    "file",     "for",     "with",    "on",       "this",     "that",  "from",    "by",
};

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
            db.execute(R"(INSERT INTO "screenshots" ("id", "path", "createdAt", "ocrText", "openCount", )"
                       R"("lastOpenedAt", "embedding", "thumbnailPath") VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
                       rowOf(i, random));
    });
}

// What is written and counted, 2,000 records in one transaction at a time.
constexpr int batch = 2000;

double writeBatches(const std::string& file, int from) {
    return least(3, [&, n = 0]() mutable { fill(file, from + batch * n++, batch); });
}

}  // namespace

int main(int argc, char** argv) {
    int records = 100'000;
    const std::vector<bench::Option> options = {
        {"--records=", [&](const std::string& value) { records = bench::atLeastOne(value); }},
    };
    if (!bench::readOptions(argc, argv, options, "counts_bench [--records=N]"))
        return 2;
    const bench::TempFolder temp("kaviplex-counts-bench");
    const fs::path root = temp.path();
    const std::string file = (root / "kaviplex.db").string();
    Database::Counts kept;
    double keptMs = 0, currentMs = 0, outdatedMs = 0, withTriggers = 0;
    Database::Counts current, outdated;
    {
        Database db(file);
        fill(file, 0, records);
        // Dates another program may have written: read, but not in the store's own form.
        Sqlite(file).write([](SqliteConnection& c) {
            c.execute("UPDATE screenshots SET createdAt = replace(createdAt, ' ', 'T') WHERE rowid % 10000 = 5");
            c.execute("UPDATE screenshots SET createdAt = 'yesterday' WHERE rowid % 10000 = 6");
        });
        withTriggers = writeBatches(file, 10'000'000);
        kept = db.counts();
        keptMs = least(5, [&] { db.counts(); });
        current = db.counts(100);
        currentMs = least(5, [&] { db.counts(100); });
        outdated = db.counts(613);
        outdatedMs = least(5, [&] { db.counts(613); });
    }
    // The same store as a newer version would leave it without the counts:
    // counts() then judges every row, as it did before it kept them.
    Sqlite(file).write([](SqliteConnection& c) {
        c.executeScript(R"sql(
            DROP TRIGGER "screenshot_counts_ai";
            DROP TRIGGER "screenshot_counts_ad";
            DROP TRIGGER "screenshot_counts_au_old";
            DROP TRIGGER "screenshot_counts_au_new";
            DROP INDEX "screenshots_unplain";
            DROP TABLE "screenshot_counts";
            DELETE FROM applied_migrations WHERE identifier = 'v4';
            INSERT INTO applied_migrations VALUES ('v99');
        )sql");
    });
    {
        Database rowByRow(file);
        const Database::Counts judged = rowByRow.counts();
        const double judgedMs = least(5, [&] { rowByRow.counts(); });
        std::printf("%d records: %lld listed, %lld with text, %lld with an embedding\n", records + 3 * batch,
                    static_cast<long long>(kept.total), static_cast<long long>(kept.withText),
                    static_cast<long long>(kept.withEmbedding));
        std::printf(
            "counts(): %.2f ms; every row judged: %.1f ms; %.0fx faster; the same numbers: %s (goal within 20 ms)\n",
            keptMs, judgedMs, judgedMs / keptMs, kept == judged ? "yes" : "NO");
        const Database::Counts judgedOutdated = rowByRow.counts(613);
        std::printf(
            "counts(100), no vector outdated: %.2f ms, the same numbers: %s; counts(613), every vector "
            "outdated: %.1f ms, the same numbers: %s\n",
            currentMs, current == kept ? "yes" : "NO", outdatedMs, outdated == judgedOutdated ? "yes" : "NO");
    }
    const double withoutTriggers = writeBatches(file, 20'000'000);
    std::printf(
        "writing %d records in one transaction: %.1f ms with the counting triggers, %.1f ms without (+%.1f %%)\n",
        batch, withTriggers, withoutTriggers, 100.0 * (withTriggers - withoutTriggers) / withoutTriggers);
    return 0;
}
