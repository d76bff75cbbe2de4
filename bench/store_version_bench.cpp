// What an open search panel or settings window pays to follow the store: one
// look of StoreVersion each StoreCheck interval (300 ms). Timed on a store of
// N records while nothing writes (the idle panel) and while another
// connection commits one record after another (the indexer at work), and
// counted: how many of the looks during the writes saw a change. Goal: a
// look within 0.1 ms, whatever the store's size.
//
//   store_version_bench [--records=N]
//
// The store is made in a temporary folder, removed at the end.
#include "Database.h"
#include "Options.h"
#include "Sqlite.h"
#include "Stopwatch.h"
#include "StoreVersion.h"
#include "TempFolder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kaviplex;
using bench::Stopwatch;

constexpr int looks = 20'000;

SqliteArguments rowOf(int i) {
    Screenshot s{"ID-" + std::to_string(i), "/home/ann/Desktop/Screenshot " + std::to_string(i) + ".png",
                 Date{} + std::chrono::seconds(1'700'000'000 + i * 60),
                 "invoice total meeting schedule " + std::to_string(i), 0};
    return rowValues(s);
}

void insert(SqliteConnection& db, int i) {
    db.execute(R"(INSERT INTO "screenshots" ("id", "path", "createdAt", "ocrText", "openCount", "lastOpenedAt", )"
               R"("embedding", "thumbnailPath") VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
               rowOf(i));
}

// Microseconds a look takes, on average over `looks` of them; `changes`
// counts the looks that saw a write.
double timeLooks(StoreVersion& version, int& changes) {
    changes = 0;
    const auto start = Stopwatch::now();
    for (int i = 0; i < looks; ++i)
        changes += version.changed() ? 1 : 0;
    return 1000.0 * bench::millisecondsSince(start) / looks;
}

}  // namespace

int main(int argc, char** argv) {
    int records = 100'000;
    const std::vector<bench::Option> options = {
        {"--records=", [&](const std::string& value) { records = bench::atLeastOne(value); }},
    };
    if (!bench::readOptions(argc, argv, options, "store_version_bench [--records=N]"))
        return 2;
    const bench::TempFolder temp("kaviplex-store-version-bench");
    const std::string file = (temp.path() / "kaviplex.db").string();
    Database db(file);
    Sqlite(file).write([&](SqliteConnection& c) {
        for (int i = 0; i < records; ++i)
            insert(c, i);
    });

    StoreVersion version(file);
    int changes = 0;
    const double idle = timeLooks(version, changes);
    std::printf("%d records, nothing writing: %.1f us a look, %d of %d looks saw a change (goal within 100 us)\n",
                records, idle, changes, looks);

    std::atomic<bool> writing = true;
    int written = 0;
    std::thread writer([&] {
        Sqlite other(file);
        while (writing)
            other.write([&](SqliteConnection& c) { insert(c, records + written++); });
    });
    const double busy = timeLooks(version, changes);
    writing = false;
    writer.join();
    std::printf("while another connection committed %d records: %.1f us a look, %d of %d looks saw a change\n", written,
                busy, changes, looks);
    return 0;
}
