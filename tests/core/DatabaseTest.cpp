/*
 * Exercises the screenshot store against real SQLite files in a per-test home folder. It covers
 * the schema and migrations the store creates, how each field is written and read back, and the
 * triggers that keep the FTS5 index and the counts in step. It also covers prefix deletes,
 * ranking, rows that cannot be read whole, upgrades, concurrent first opens, the read-only and
 * damaged states, and a file replaced under an open store. Small helpers build records with fixed
 * dates and reduce results to ids, hit ids or path sets, so expectations compare as plain values.
 * The rows helper opens its own Sqlite connection to see what reached the file, apart from the
 * Database under test. Tests that loop over cases give each case a fresh file, so no case sees
 * another's rows.
 */
#include "Database.h"
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

namespace kaviplex {
namespace {

using namespace std::chrono_literals;
using test::logsToStandardError;
using test::occurrences;
using Paths = std::set<std::string>;

// Builds a fixed instant from a constant base plus an offset, so tests compare exact stored values
// rather than the clock. The schema checks show a 1234 ms offset stored one second after the zero
// offset, with the fraction .234.
Date at(std::chrono::milliseconds offset) {
    return Date{} + std::chrono::seconds(1'700'000'000) + offset;
}

// Fills only the required fields, with openCount 0. The optional fields stay unset, so the row
// stores NULL in lastOpenedAt, embedding and thumbnailPath, as the field test checks for id-2.
Screenshot shot(const std::string& id, const std::string& path, const std::string& text = "",
                Date createdAt = at(0ms)) {
    return Screenshot{id, path, createdAt, text, 0};
}

// Keeps the order of the list, so tests that compare these vectors also check the order the store
// returned.
std::vector<std::string> ids(const std::vector<Screenshot>& screenshots) {
    std::vector<std::string> result;
    for (const auto& s : screenshots)
        result.push_back(s.id);
    return result;
}

// Drops the scores but keeps the rank order of the hits.
std::vector<std::string> hitIds(const std::vector<std::pair<Screenshot, double>>& hits) {
    std::vector<std::string> result;
    for (const auto& [s, score] : hits)
        result.push_back(s.id);
    return result;
}

// A set, so the comparison ignores order and needs each path only once.
Paths pathsOf(const std::vector<Screenshot>& screenshots) {
    Paths result;
    for (const auto& s : screenshots)
        result.insert(s.path);
    return result;
}

// Rows of a query on a second connection, each row's columns joined with "|".
std::vector<std::string> rows(const std::string& file, const std::string& sql) {
    // A separate connection reads only what was committed to the file, not anything the Database
    // holds in memory.
    Sqlite sqlite(file);
    return sqlite.write([&](SqliteConnection& db) {
        return db.fetchAll(sql, {}, [](const SqliteRow& row) {
            std::string joined;
            for (const auto& name : row.columnNames()) {
                SqliteValue value = row.value(name);
                // The checks are tried in order: NULL, then an integer, then text. Any other value
                // prints as "?". So a notnull flag of 1 prints "1", and an absent default prints
                // "NULL".
                std::string text = value.isNull()              ? "NULL"
                                   : value.get<std::int64_t>() ? std::to_string(*value.get<std::int64_t>())
                                   : value.get<std::string>()  ? *value.get<std::string>()
                                                               : "?";
                // The separator goes only between columns, so a one-column row is just its value.
                joined += (joined.empty() ? "" : "|") + text;
            }
            return joined;
        });
    });
}

// The fixture provides home_ and dataDir(); file_ is an explicit store path inside that home.
class DatabaseTest : public test::HomeTest {
protected:
    std::string file_ = home_ / "store.db";
};

TEST_F(DatabaseTest, CreatesTheSchemaAtTheDefaultLocationOnce) {
    { Database db(std::nullopt); }
    std::string file = dataDir() + "/kaviplex.db";
    ASSERT_TRUE(std::filesystem::exists(file));

    using Columns = std::vector<std::string>;
    // The columns are the name, type, notnull flag, default and primary-key position. dflt_value
    // is SQL text, so the empty-string default shows with its quotes as ''.
    EXPECT_EQ(rows(file, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('screenshots')"),
              (Columns{"id|TEXT|1|NULL|1", "path|TEXT|1|NULL|0", "createdAt|DATETIME|1|NULL|0", "ocrText|TEXT|1|''|0",
                       "openCount|INTEGER|1|0|0", "lastOpenedAt|DATETIME|0|NULL|0", "embedding|BLOB|0|NULL|0",
                       "thumbnailPath|TEXT|0|NULL|0", "fileSize|INTEGER|0|NULL|0", "fileModifiedAt|INTEGER|0|NULL|0"}));
    // The indexes SQLite keeps: the primary key on "id", the UNIQUE one on
    // "path", the one on the creation date for the recent list, the one
    // that covers a pass over the files and the one of the rows that the
    // counts cannot judge plainly.
    EXPECT_EQ(rows(file,
                   "SELECT origin, \"unique\", partial, (SELECT group_concat(name) FROM pragma_index_info(l.name)) "
                   "FROM pragma_index_list('screenshots') AS l ORDER BY origin, 4, partial"),
              (Columns{"c|0|0|createdAt", "c|0|1|createdAt", "c|0|0|path,id,fileSize,fileModifiedAt,thumbnailPath",
                       "pk|1|0|id", "u|1|0|path"}));
    // The plan must use the covering index, so a pass over the files reads only the index and
    // never the table rows.
    const Columns plan = rows(file,
                              "EXPLAIN QUERY PLAN SELECT id, path, fileSize, fileModifiedAt, thumbnailPath "
                              "FROM screenshots");
    // A single plan row means one plain scan, with no temporary sort or second lookup.
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_TRUE(plan[0].ends_with("SCAN screenshots USING COVERING INDEX screenshots_files")) << plan[0];
    // These are substring checks against the table's SQL. The trailing commas after lastOpenedAt
    // and embedding prove that no further constraint follows those types.
    std::string table = rows(file, "SELECT sql FROM sqlite_master WHERE name = 'screenshots'").at(0);
    for (const char* definition :
         {R"("id" TEXT PRIMARY KEY NOT NULL)", R"("path" TEXT NOT NULL UNIQUE)", R"("createdAt" DATETIME NOT NULL)",
          R"("ocrText" TEXT NOT NULL DEFAULT '')", R"("openCount" INTEGER NOT NULL DEFAULT 0)",
          R"("lastOpenedAt" DATETIME,)", R"("embedding" BLOB,)", R"("thumbnailPath" TEXT)"})
        EXPECT_NE(table.find(definition), std::string::npos) << definition;
    // Without STRICT, a column accepts values of any type. The damaged-row tests depend on this
    // when they store text in the DATETIME and BLOB columns.
    EXPECT_EQ(table.find("WITHOUT ROWID"), std::string::npos);
    EXPECT_EQ(table.find("STRICT"), std::string::npos);

    // The FTS5 table holds only its index, with the screenshots table as its external content, so
    // the triggers must feed it every change.
    EXPECT_EQ(rows(file, "SELECT sql FROM sqlite_master WHERE name = 'screenshots_fts'"),
              Columns{R"(CREATE VIRTUAL TABLE "screenshots_fts" USING fts5(ocrText, tokenize='porter unicode61', )"
                      R"(content='screenshots'))"});
    // The full trigger list, sorted by name, for the change log, the FTS index, the embedding
    // lengths and the counts. An added or missing trigger fails here.
    EXPECT_EQ(rows(file, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (Columns{"__changes_ad|screenshots", "__changes_ai|screenshots", "__changes_au|screenshots",
                       "__changes_trim|changes", "__screenshots_fts_ad|screenshots", "__screenshots_fts_ai|screenshots",
                       "__screenshots_fts_au|screenshots", "embedding_lengths_ad|screenshots",
                       "embedding_lengths_ai|screenshots", "embedding_lengths_au_new|screenshots",
                       "embedding_lengths_au_old|screenshots", "screenshot_counts_ad|screenshots",
                       "screenshot_counts_ai|screenshots", "screenshot_counts_au_new|screenshots",
                       "screenshot_counts_au_old|screenshots"}));
    // The migrations table holds one text primary key per applied step.
    EXPECT_EQ(rows(file, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('applied_migrations')"),
              Columns{"identifier|TEXT|1|1"});
    // Six migrations, applied in this order on a fresh store.
    EXPECT_EQ(rows(file, "SELECT identifier FROM applied_migrations"), (Columns{"v1", "v2", "v3", "v4", "v5", "v6"}));
    // The WAL journal mode is kept in the file itself, so a new connection reports it.
    EXPECT_EQ(rows(file, "PRAGMA journal_mode"), Columns{"wal"});

    // The whole sqlite_master is compared before and after a second open. Reopening must neither
    // recreate nor alter anything, and must not rerun migrations.
    const std::string everything = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
    Columns before = rows(file, everything);
    { Database again(std::nullopt); }
    EXPECT_EQ(rows(file, everything), before);
    EXPECT_EQ(rows(file, "SELECT identifier FROM applied_migrations"), (Columns{"v1", "v2", "v3", "v4", "v5", "v6"}));
}

TEST_F(DatabaseTest, OpeningFailuresThrowTheirCause) {
    // The parent folder does not exist and is not created for an explicit path, so SQLite reports
    // that it cannot open the file.
    try {
        Database db(home_ / "missing/store.db");
        FAIL() << "opened a file in a missing folder";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_CANTOPEN);
    }

    // The data folder would have to be made inside a plain file.
    test::writeFile(home_ / "blocker", "");
    // With the data home pointing at a plain file, making the default folder fails in the
    // filesystem layer before SQLite is reached, so the error is a filesystem_error.
    test::ScopedEnv data("XDG_DATA_HOME", home_ / "blocker");
    EXPECT_THROW(Database db(std::nullopt), std::filesystem::filesystem_error);
}

TEST_F(DatabaseTest, StoresEveryFieldAndAbsentOnesAsNull) {
    Database db(file_);
    // Every optional is set. The blob contains zero bytes and a 255, to show they survive the
    // round trip unchanged.
    Screenshot full{"id-1", "/pics/a.png", at(1234ms), "text", 7, at(99ms), Blob{0, 1, 0, 255, 42}, "/thumbs/id-1.jpg"};
    Screenshot bare = shot("id-2", "/pics/b.png");
    Screenshot emptyBlob = shot("id-3", "/pics/c.png");
    // An empty blob is different from an absent one: it is stored as a zero-length blob, not NULL.
    emptyBlob.embedding = Blob{};
    for (const auto& s : {full, bare, emptyBlob})
        db.insert(s);

    auto read = db.screenshotByPath("/pics/a.png");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, full.id);
    EXPECT_EQ(read->createdAt, full.createdAt);
    EXPECT_EQ(read->ocrText, full.ocrText);
    EXPECT_EQ(read->openCount, 7);
    EXPECT_EQ(read->lastOpenedAt, full.lastOpenedAt);
    EXPECT_EQ(read->embedding, full.embedding);
    EXPECT_EQ(read->thumbnailPath, full.thumbnailPath);
    EXPECT_EQ(db.screenshotByPath("/pics/c.png")->embedding, Blob{});
    // Path lookup is exact, so letter case and a trailing space both miss.
    EXPECT_FALSE(db.screenshotByPath("/pics/A.png"));
    EXPECT_FALSE(db.screenshotByPath("/pics/a.png "));

    // Dates are stored as text with milliseconds. The rows come back ordered by id, so the 1234 ms
    // record comes first with fraction .234, and the two bare ones end in .000. typeof tells a
    // stored NULL from a zero-length blob.
    EXPECT_EQ(
        rows(file_,
             "SELECT createdAt, typeof(lastOpenedAt), typeof(embedding), typeof(thumbnailPath) "
             "FROM screenshots ORDER BY id"),
        (std::vector<std::string>{"2023-11-14 22:13:21.234|text|blob|text", "2023-11-14 22:13:20.000|null|null|null",
                                  "2023-11-14 22:13:20.000|null|blob|null"}));

    // An update writes absence too.
    read->thumbnailPath.reset();
    // update writes every column, so an optional reset here becomes NULL instead of keeping the
    // old value.
    read->embedding.reset();
    db.update(*read);
    EXPECT_EQ(rows(file_, "SELECT typeof(embedding), typeof(thumbnailPath) FROM screenshots WHERE id = 'id-1'"),
              std::vector<std::string>{"null|null"});
}

TEST_F(DatabaseTest, TriggersKeepTheIndexInStep) {
    Database db(file_);
    db.insert(shot("a", "/p/a.png", "hello world"));
    db.insert(shot("b", "/p/b.png", "other words"));
    // FTS5 matches whole tokens here, so "hello" finds only record a.
    EXPECT_EQ(hitIds(db.searchFTS("hello", 10)), std::vector<std::string>{"a"});

    Screenshot changed = *db.screenshotByPath("/p/a.png");
    changed.ocrText = "goodbye moon";
    db.update(changed);
    // The update trigger must remove the old text's terms from the index as well as add the new
    // ones.
    EXPECT_TRUE(db.searchFTS("hello", 10).empty());
    EXPECT_EQ(hitIds(db.searchFTS("goodbye", 10)), std::vector<std::string>{"a"});

    // Changing only the open count must leave the indexed text in place.
    db.incrementOpenCount("a");
    EXPECT_EQ(hitIds(db.searchFTS("moon", 10)), std::vector<std::string>{"a"});

    db.deleteById("a");
    EXPECT_TRUE(db.searchFTS("goodbye", 10).empty());
    EXPECT_EQ(hitIds(db.searchFTS("words", 10)), std::vector<std::string>{"b"});
    // FTS5 compares its index with the content table.
    Sqlite check(file_);
    EXPECT_NO_THROW(check.write([](SqliteConnection& c) {
        c.execute("INSERT INTO screenshots_fts(screenshots_fts, rank) VALUES ('integrity-check', 1)");
    }));
}

TEST_F(DatabaseTest, ConstraintAndMissingRowFailuresWriteNothing) {
    Database db(file_);
    db.insert(shot("a", "/p/a.png", "first"));

    try {
        // A different id with the same path breaks the UNIQUE path index. The extended code tells
        // this apart from the primary-key case.
        db.insert(shot("b", "/p/a.png", "second"));
        FAIL() << "a second row with the same path was inserted";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
    }
    // The same id with a new path breaks the primary key instead, which is still a SqliteError.
    EXPECT_THROW(db.insert(shot("a", "/p/other.png")), SqliteError);

    // update reports a missing row, while delete and increment of an unknown id quietly do
    // nothing.
    EXPECT_THROW(db.update(shot("unknown", "/p/u.png", "ghost")), RecordNotFound);
    db.deleteById("unknown");
    db.incrementOpenCount("unknown");

    // After all those failures the single row is unchanged. A failed insert must also leave
    // nothing in the FTS index.
    auto all = db.allScreenshots();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, "a");
    EXPECT_EQ(all[0].ocrText, "first");
    EXPECT_EQ(all[0].openCount, 0);
    EXPECT_TRUE(db.searchFTS("second", 10).empty());
    EXPECT_TRUE(db.searchFTS("ghost", 10).empty());
}

TEST_F(DatabaseTest, IncrementOpenCountCountsAndStampsTheLastOpen) {
    Database db(file_);
    db.insert(shot("a", "/p/a.png"));
    db.incrementOpenCount("a");
    // The store keeps milliseconds, so the lower bound is floored too. Otherwise a stamp truncated
    // to the millisecond could sort below an unrounded before.
    Date before = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
    db.incrementOpenCount("a");
    // No floor is needed here, since truncation only lowers the stored value.
    Date after = Clock::now();

    auto read = db.screenshotByPath("/p/a.png");
    EXPECT_EQ(read->openCount, 2);
    ASSERT_TRUE(read->lastOpenedAt);
    EXPECT_GE(*read->lastOpenedAt, before);
    EXPECT_LE(*read->lastOpenedAt, after);
}

TEST_F(DatabaseTest, DeleteByPathPrefixTakesTheFolderLiterally) {
    const std::vector<std::string> stored = {
        "/a/b/x.png",   "/a/b/c/y.png", "/a/bc/z.png", "/a/b_2/u.png", "/a/bX2/v.png",       "/a/b%/w.png",
        "/a/bQQ/w.png", "/a/B/x.png",   "/A/b/x.png",  "/a/b.d/x.png", "/a/b\xC3\xA9/x.png", "relative/x.png",
    };
    // Every stored path except the last, relative one. These are what "" and "/" are expected to
    // delete.
    Paths absolute(stored.begin(), stored.end() - 1);
    // Each case gives a folder and the paths it should delete. The names that merely start with
    // "b", and the dot and multibyte suffixes, must all survive "/a/b", and "/a/b/" acts the same
    // as "/a/b".
    const std::pair<std::string, Paths> cases[] = {
        {"/a/b", {"/a/b/x.png", "/a/b/c/y.png"}},
        {"/a/b/", {"/a/b/x.png", "/a/b/c/y.png"}},
        {"/a/b_2", {"/a/b_2/u.png"}},  // "_" is no wildcard
        {"/a/b%", {"/a/b%/w.png"}},  // nor is "%"
        {"/a/B", {"/a/B/x.png"}},  // case counts
        {"/a/b/c/y.png", {}},  // a file is no folder
        {"/nothing", {}},
        {"", absolute},
        {"/", absolute},
    };
    int n = 0;
    for (const auto& [folder, expected] : cases) {
        // Deletes change the data, so each case gets its own file with all twelve rows.
        std::string file = home_ / ("prefix" + std::to_string(n++) + ".db");
        Database db(file);
        for (std::size_t i = 0; i < stored.size(); ++i)
            db.insert(shot("id" + std::to_string(i), stored[i], "word"));

        // deleteByPathPrefix returns the records it removed, and these are compared as a path set.
        EXPECT_EQ(pathsOf(db.deleteByPathPrefix(folder)), expected) << folder;
        Paths remaining;
        for (const auto& path : stored)
            if (!expected.count(path))
                remaining.insert(path);
        EXPECT_EQ(pathsOf(db.allScreenshots()), remaining) << folder;
        // The FTS index must lose exactly the deleted rows, since every row holds the word "word".
        EXPECT_EQ(db.searchFTS("word", 100).size(), remaining.size()) << folder;
    }
}

TEST_F(DatabaseTest, CountsTheRecordsWithTextAndWithAnEmbedding) {
    Database db(file_);
    // The fields are total, records with text and records with an embedding, as countsOf fills
    // them.
    EXPECT_EQ(db.counts(), (Database::Counts{0, 0, 0}));
    db.insert(Screenshot{"a", "/p/a.png", at(0ms), "text", 0, std::nullopt, Blob{1, 2}, std::nullopt});
    db.insert(shot("b", "/p/b.png", ""));
    db.insert(shot("c", "/p/c.png", "more text"));
    db.insert(Screenshot{"d", "/p/d.png", at(0ms), "", 0, std::nullopt, Blob{}, std::nullopt});  // an empty blob is one
    // a and c have text; a has a 2-byte blob and d an empty one, so the result is {4, 2, 2}.
    EXPECT_EQ(db.counts(), (Database::Counts{4, 2, 2}));

    // With a length, a vector of another length is as good as none.
    db.insert(Screenshot{"e", "/p/e.png", at(0ms), "x", 0, std::nullopt, Blob(16, 0), std::nullopt});
    db.insert(Screenshot{"f", "/p/f.png", at(0ms), "x", 0, std::nullopt, Blob(24, 0), std::nullopt});
    // With no length given, every blob counts. e and f add two records with text and two with
    // embeddings, giving {6, 4, 4}.
    EXPECT_EQ(db.counts(), (Database::Counts{6, 4, 4}));
    // A length of 2 means 2 × 8 = 16 bytes, so only e's 16-byte blob counts, giving 1.
    EXPECT_EQ(db.counts(2), (Database::Counts{6, 4, 1}));
    EXPECT_EQ(db.counts(0), (Database::Counts{6, 4, 1}));  // the empty blob
}

// The counts of a list of records, as the settings window shows them: with
// a length, only the vectors of that many values.
Database::Counts countsOf(const std::vector<Screenshot>& listed, std::optional<std::size_t> length = std::nullopt) {
    Database::Counts counts;
    for (const auto& screenshot : listed) {
        ++counts.total;
        counts.withText += screenshot.ocrText.empty() ? 0 : 1;
        counts.withEmbedding +=
            screenshot.embedding && (!length || screenshot.embedding->size() == *length * 8) ? 1 : 0;
    }
    return counts;
}

// The counts are kept as rows change, also by another connection, and agree
// with the list whatever a row's date holds: a date the store did not write
// itself may still read, and one that looks like its own may not.
TEST_F(DatabaseTest, CountsAgreeWithTheListThroughEveryChangeOfARow) {
    // Each entry is an SQL expression for createdAt and whether a row holding it is still read,
    // and therefore still counted.
    const std::pair<const char*, bool> dates[] = {
        {"'2024-02-29 12:00:00.000'", true},
        {"'2023-02-29 12:00:00.000'", false},
        {"'2024-04-31 00:00:00.000'", false},
        {"'2024-13-01 00:00:00.000'", false},
        {"'2024-01-01 24:00:00.000'", false},
        {"'2024-01-01 23:59:60.000'", false},
        {"'1678-01-01 00:00:00.000'", true},
        {"'2261-12-31 23:59:59.999'", true},
        {"'1677-12-31 00:00:00.000'", true},  // still within what the clock holds
        {"'1677-01-01 00:00:00.000'", false},  // before it
        {"'2262-01-01 00:00:00.000'", true},
        {"'2262-12-31 00:00:00.000'", false},
        {"'2024-01-01T10:00:00'", true},
        {"'2024-01-01 10:00:00.5'", true},
        {"'2024-01-01 10:00:00.123456789'", true},
        {"'2024-01-01 10:00:00.000' || char(0)", false},
        {"' 2024-01-01 10:00:00.000'", false},
        {"CAST('2024-01-01 10:00:00.000' AS BLOB)", false},
        {"20240101", false},
    };
    int n = 0;
    for (const auto& [date, readable] : dates) {
        SCOPED_TRACE(date);
        const std::string file = home_ / ("dates" + std::to_string(n++) + ".db");
        // A fresh file per date, so a row left out under one date cannot affect the next.
        Database db(file);
        // a has a 1-byte blob and b an 8-byte one, so counts(1) counts only b, while counts()
        // counts both.
        db.insert(Screenshot{"a", "/p/a.png", at(0ms), "hello", 0, std::nullopt, Blob{1}, std::nullopt});
        db.insert(Screenshot{"b", "/p/b.png", at(0ms), "world", 0, std::nullopt, Blob(8, 2), std::nullopt});
        db.insert(shot("c", "/p/c.png"));
        // Each change goes through another connection. The store's kept counts must then equal a
        // recount of its own list, both with no length and with a length of 1.
        auto change = [&](const std::string& sql) {
            Sqlite(file).write([&](SqliteConnection& c) { c.execute(sql); });
            EXPECT_EQ(db.counts(), countsOf(db.allScreenshots())) << sql;
            EXPECT_EQ(db.counts(1), countsOf(db.allScreenshots(), 1)) << sql;
        };
        change("UPDATE screenshots SET createdAt = " + std::string(date) + " WHERE id = 'b'");
        // Changing b's date decides whether b is still listed, so the total is 3 for a readable
        // date and 2 otherwise.
        EXPECT_EQ(db.counts().total, readable ? 3 : 2);
        change("UPDATE screenshots SET embedding = NULL, ocrText = '' WHERE id = 'b'");
        change("UPDATE screenshots SET createdAt = " + std::string(date) + " WHERE id = 'c'");
        change("UPDATE screenshots SET createdAt = '2024-05-06 07:08:09.010' WHERE id = 'b'");
        // A row inserted by another connection with the tested date must be counted the same way
        // as one the store wrote.
        change("INSERT INTO screenshots (id, path, createdAt, ocrText, embedding) VALUES ('d', '/p/d.png', " +
               std::string(date) + ", 'text', x'00')");
        change("DELETE FROM screenshots WHERE id IN ('a', 'c')");
        // The prefix delete also removes rows that were left out of the lists, so every count
        // returns to zero.
        db.deleteByPathPrefix("/p");
        EXPECT_EQ(db.counts(), (Database::Counts{0, 0, 0}));
    }
}

TEST_F(DatabaseTest, RecentScreenshotsAreTheNewestFirst) {
    Database db(file_);
    std::vector<int> order(50);
    for (int i = 0; i < 50; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // A fixed seed shuffles the inserts reproducibly, so the order must come from createdAt and
    // not from insertion order.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order)
        db.insert(shot("id" + std::to_string(i), "/p/" + std::to_string(i) + ".png", "", at(std::chrono::minutes(i))));

    std::vector<std::string> expected;
    for (int i = 49; i >= 10; --i)
        expected.push_back("id" + std::to_string(i));
    // A limit of 40 takes minutes 49 down to 10, newest first.
    EXPECT_EQ(ids(db.recentScreenshots(40)), expected);
    // A limit larger than the row count returns every row.
    EXPECT_EQ(db.recentScreenshots(80).size(), 50u);
    EXPECT_TRUE(db.recentScreenshots(0).empty());
}

TEST_F(DatabaseTest, SearchRanksByBm25BestFirst) {
    Database db(file_);
    db.insert(shot("once", "/p/1.png", "invoice total due on friday for the office supplies order"));
    db.insert(shot("thrice", "/p/2.png", "invoice invoice invoice"));
    db.insert(shot("none", "/p/3.png", "holiday photos"));
    db.insert(shot("plural", "/p/4.png", "two invoices and many other unrelated words in this long text"));

    // The bm25 scores are negative, and lower is better. "thrice" repeats the term in a short
    // text, so it ranks first, and "plural" matches only through porter stemming.
    auto hits = db.searchFTS("invoice", 10);
    EXPECT_EQ(hitIds(hits), (std::vector<std::string>{"thrice", "once", "plural"}));
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_LT(hits[i].second, 0.0);
        if (i > 0) {
            EXPECT_LE(hits[i - 1].second, hits[i].second);
        }
    }
    EXPECT_EQ(hitIds(db.searchFTS("invoice", 1)), std::vector<std::string>{"thrice"});
    // Several words become a phrase OR all the terms. Only "once" holds both "invoice" and
    // "total", and the extra spaces are collapsed.
    EXPECT_EQ(hitIds(db.searchFTS("  invoice   total  ", 10)), std::vector<std::string>{"once"});
    EXPECT_THROW(db.searchFTS("", 10), SqliteError);  // never asked: the search skips a blank query
    // The query's quote reaches the FTS5 syntax as is, so an unbalanced quote is a syntax error.
    EXPECT_THROW(db.searchFTS("\"invoice", 10), SqliteError);
    // The dot makes the query fail as FTS5 syntax, so it throws like the other bad queries.
    EXPECT_THROW(db.searchFTS("invoice.pdf", 10), SqliteError);
}

// Every field of a record in one line, for comparing whole records.
std::string fields(const Screenshot& s) {
    // "-" marks an absent value. Embedding bytes are written out one by one, so an empty blob
    // prints as "" and differs from an absent one.
    auto date = [](const std::optional<Date>& d) { return d ? formatDate(*d) : std::string("-"); };
    std::string embedding = "-";
    if (s.embedding) {
        embedding.clear();
        for (std::uint8_t byte : *s.embedding)
            embedding += std::to_string(byte) + ",";
    }
    return s.id + "|" + s.path + "|" + formatDate(s.createdAt) + "|" + s.ocrText + "|" + std::to_string(s.openCount) +
           "|" + date(s.lastOpenedAt) + "|" + embedding + "|" + s.thumbnailPath.value_or("-");
}

std::vector<std::string> embeddingIds(Database& db) {
    std::vector<std::string> result;
    // Only ids are kept, in the order the embedding scan returned them.
    for (const auto& stored : db.embeddings())
        result.push_back(stored.id);
    return result;
}

TEST_F(DatabaseTest, ARowThatCannotBeReadWholeIsLeftOutOfEveryList) {
    using Change = void (*)(Screenshot&);
    // A null change means row b must drop out of every list. Otherwise the function resets the
    // damaged field in the expected record.
    const Change leftOut = nullptr;
    // Each entry is an assignment that damages row b through another connection. The damage is
    // either a column the store must ignore or one that leaves the row unreadable.
    const std::pair<const char*, Change> cases[] = {
        {"createdAt = 'yesterday'", leftOut},
        {"createdAt = 1700000000", leftOut},
        {"createdAt = '1500-01-01 00:00:00.000'", leftOut},  // before what the clock holds
        {"ocrText = x'68656c6c6f'", leftOut},
        {"id = x'62'", leftOut},
        {"lastOpenedAt = '2024-13-01 00:00:00.000'", [](Screenshot& s) { s.lastOpenedAt.reset(); }},
        {"embedding = 'text'", [](Screenshot& s) { s.embedding.reset(); }},
        {"thumbnailPath = x'00'", [](Screenshot& s) { s.thumbnailPath.reset(); }},
        {"openCount = 'many'", [](Screenshot& s) { s.openCount = 0; }},
    };
    int n = 0;
    for (const auto& [damage, change] : cases) {
        SCOPED_TRACE(damage);
        std::string file = home_ / ("bad" + std::to_string(n++) + ".db");
        Database db(file);
        Screenshot a{"a", "/p/a.png", at(1000ms), "hello", 3, at(5ms), Blob{1, 2}, "/t/a.jpg"};
        Screenshot b{"b", "/p/b.png", at(2000ms), "hello", 4, at(6ms), Blob{3, 4}, "/t/b.jpg"};
        db.insert(a);
        db.insert(b);
        Sqlite(file).write([&](SqliteConnection& c) {
            c.execute("UPDATE screenshots SET " + std::string(damage) + " WHERE path = '/p/b.png'");
        });

        using Ids = std::vector<std::string>;
        // b is newer (2000 ms against 1000 ms), so when it is listed it comes first.
        const Ids listed = change ? Ids{"b", "a"} : Ids{"a"};
        // The sort by createdAt compares allScreenshots by content rather than by the order it
        // returns.
        auto byCreation = [&](std::vector<Screenshot> all) {
            std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.createdAt > y.createdAt; });
            return ids(all);
        };
        EXPECT_EQ(byCreation(db.allScreenshots()), listed);
        EXPECT_EQ(db.counts(), countsOf(db.allScreenshots()));
        EXPECT_EQ(db.counts().total, static_cast<std::int64_t>(listed.size()));
        EXPECT_EQ(ids(db.recentScreenshots(10)), listed);
        EXPECT_EQ(db.searchFTS("hello", 10).size(), listed.size());
        // a and b were inserted in that order, so rows 1 and 2 are a and b here.
        EXPECT_EQ(ids(db.screenshotsByRows({2, 1})), listed);
        // Only the id and the embedding are read for the embedding scan.
        const bool embeddingReadable =
            !std::string(damage).starts_with("embedding") && !std::string(damage).starts_with("id");
        EXPECT_EQ(embeddingIds(db), (embeddingReadable ? Ids{"a", "b"} : Ids{"a"}));
        if (change) {
            change(b);
            // The record read back equals b with the damaged field reset, so every other field
            // still reads normally.
            EXPECT_EQ(fields(db.screenshotsByRows({2}).at(0)), fields(b));
        }
        // Still found at its path, so that its file is not indexed twice.
        auto found = db.screenshotByPath("/p/b.png");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, "b");
        EXPECT_EQ(found->path, "/p/b.png");

        // Deleted with its folder, though not returned when it is not whole.
        EXPECT_EQ(db.deleteByPathPrefix("/p").size(), listed.size());
        EXPECT_TRUE(db.allScreenshots().empty());
        EXPECT_FALSE(db.screenshotByPath("/p/b.png"));
    }
}

TEST_F(DatabaseTest, ABadRowIsLoggedOncePerColumn) {
    if (!logsToStandardError())
        GTEST_SKIP() << "the log goes to the journal here";
    Database db(file_);
    db.insert(shot("a", "/p/a.png", "hello"));
    Sqlite(file_).write([](SqliteConnection& c) {
        // Two columns are damaged: one that drops the row and one whose value is only ignored.
        c.execute("UPDATE screenshots SET createdAt = 'soon', embedding = 'text' WHERE id = 'a'");
    });
    testing::internal::CaptureStderr();
    // Three reads, three times over, still give one line per column, so the log reports each
    // problem once per run.
    for (int i = 0; i < 3; ++i) {
        db.allScreenshots();
        db.embeddings();
        db.screenshotByPath("/p/a.png");
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(log,
                          "[Store] error: Row 1 (id \"a\"): column \"createdAt\" holds no date it can read: \"soon\"; "
                          "the row is left out of lists"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "column \"embedding\" holds text, not a blob; the value is ignored"), 1u) << log;
    EXPECT_EQ(occurrences(log, "\n"), 2u) << log;
}

TEST_F(DatabaseTest, PartialUpdatesKeepAnOpenCountedMeanwhile) {
    Database db(file_);
    db.insert(Screenshot{"a", "/p/a.png", at(0ms), "hello", 0, std::nullopt, Blob{1}, "/t/old.jpg"});
    db.insert(shot("b", "/p/b.png", "other"));
    Screenshot before = *db.screenshotByPath("/p/a.png");  // what a backfill read
    db.incrementOpenCount("a");

    // The update applies only while ocrText still equals the given text. It returns false here
    // because the open above left the text alone while this text differs.
    EXPECT_FALSE(db.updateEmbedding("a", Blob{9}, "a text it no longer holds"));
    EXPECT_TRUE(db.updateEmbedding("a", Blob{9, 8, 7}, "hello"));
    // It returns true because the row exists, whatever its other fields hold.
    EXPECT_TRUE(db.updateThumbnailPath("a", "/t/new.jpg"));
    EXPECT_FALSE(db.updateEmbedding("unknown", Blob{1}));
    EXPECT_FALSE(db.updateThumbnailPath("unknown", "/t/u.jpg"));

    Screenshot after = *db.screenshotByPath("/p/a.png");
    // The partial updates touched only their own columns, so the open counted after the stale read
    // is kept.
    EXPECT_EQ(after.openCount, 1);
    EXPECT_TRUE(after.lastOpenedAt);
    EXPECT_EQ(after.embedding, (Blob{9, 8, 7}));
    EXPECT_EQ(after.thumbnailPath, "/t/new.jpg");
    EXPECT_EQ(fields(*db.screenshotByPath("/p/b.png")), fields(shot("b", "/p/b.png", "other")));
    EXPECT_EQ(after.ocrText, before.ocrText);
    EXPECT_EQ(hitIds(db.searchFTS("hello", 10)), std::vector<std::string>{"a"});

    EXPECT_TRUE(db.updateEmbedding("a", Blob{}));  // an empty blob stays a blob
    EXPECT_EQ(db.screenshotByPath("/p/a.png")->embedding, Blob{});
}

// What the indexer keeps of each file: its stamp, a content replaced in
// place, a record moved to a new path; opens stay through all of them.
TEST_F(DatabaseTest, RecordsFollowTheirFilesKeepingTheirOpens) {
    Database db(file_);
    // A record inserted with a stamp, and one (b) inserted without, which reads back with no
    // stamp.
    db.insert(Screenshot{"a", "/p/a.png", at(0ms), "hello world", 0, std::nullopt, Blob{1}, "/t/a.jpg"},
              FileStamp{10, 20});
    db.insert(shot("b", "/p/b.png", "other words"));
    db.insert(shot("c", "/p/c.png", "third text"), FileStamp{30, 40});
    db.incrementOpenCount("a");

    using Known = std::tuple<std::string, std::string, std::optional<FileStamp>>;
    // knownFiles is sorted by id so the comparison ignores its order.
    auto known = [&] {
        std::vector<Known> found;
        for (const auto& file : db.knownFiles())
            found.emplace_back(file.id, file.path, file.stamp);
        std::sort(found.begin(), found.end(), [](auto& x, auto& y) { return std::get<0>(x) < std::get<0>(y); });
        return found;
    };
    EXPECT_EQ(known(), (std::vector<Known>{{"a", "/p/a.png", FileStamp{10, 20}},
                                           {"b", "/p/b.png", std::nullopt},
                                           {"c", "/p/c.png", FileStamp{30, 40}}}));
    EXPECT_EQ(db.knownFile("/p/b.png")->id, "b");
    EXPECT_FALSE(db.knownFile("/p/none.png"));

    // The path, open count and last open given here are ignored. The text, date, embedding,
    // thumbnail and stamp replace the stored ones.
    Screenshot changed{"a", "/ignored.png", at(5000ms), "goodbye moon", 7, at(1ms), std::nullopt, "/t/a2.jpg"};
    EXPECT_TRUE(db.replaceContent(changed, FileStamp{11, 21}));
    // An unknown id replaces nothing and returns false.
    EXPECT_FALSE(db.replaceContent(Screenshot{"unknown", "/x.png", at(0ms), "x", 0}, FileStamp{1, 1}));
    // Returns how many stamps were written; the unknown id is skipped, so the result is 1.
    EXPECT_EQ(db.updateFileStamps({{"b", FileStamp{50, 60}}, {"unknown", FileStamp{1, 1}}}), 1);
    Screenshot a = *db.screenshotByPath("/p/a.png");
    EXPECT_EQ(a.ocrText, "goodbye moon");
    EXPECT_EQ(a.createdAt, at(5000ms));
    EXPECT_EQ(a.embedding, std::nullopt);
    EXPECT_EQ(a.thumbnailPath, "/t/a2.jpg");
    EXPECT_EQ(a.openCount, 1);  // what a caller read before the open does not count
    EXPECT_TRUE(a.lastOpenedAt);
    EXPECT_NE(a.lastOpenedAt, at(1ms));
    EXPECT_TRUE(db.searchFTS("hello", 10).empty());
    EXPECT_EQ(hitIds(db.searchFTS("moon", 10)), std::vector<std::string>{"a"});

    // Onto a free name, onto another record's name, from a name no record has.
    Database::Move move = db.movePath("/p/a.png", "/q/a.png");
    EXPECT_TRUE(move.moved);
    EXPECT_FALSE(move.replaced);
    // The destination held c, so c's record is removed and returned in replaced, while a takes the
    // path.
    move = db.movePath("/q/a.png", "/p/c.png");
    EXPECT_TRUE(move.moved);
    ASSERT_TRUE(move.replaced);
    EXPECT_EQ(move.replaced->id, "c");
    // No record has the source path, so nothing moves and b's record is untouched.
    move = db.movePath("/p/none.png", "/p/b.png");
    EXPECT_FALSE(move.moved);
    EXPECT_FALSE(move.replaced);
    // a now has c's old path with its own stamp, c is gone, and b keeps the stamp set above.
    EXPECT_EQ(known(),
              (std::vector<Known>{{"a", "/p/c.png", FileStamp{11, 21}}, {"b", "/p/b.png", FileStamp{50, 60}}}));
    EXPECT_EQ(db.screenshotByPath("/p/c.png")->openCount, 1);
    EXPECT_EQ(hitIds(db.searchFTS("moon", 10)), std::vector<std::string>{"a"});
    // c's text left the FTS index along with its record.
    EXPECT_TRUE(db.searchFTS("third", 10).empty());
    Sqlite check(file_);
    EXPECT_NO_THROW(check.write([](SqliteConnection& c) {
        c.execute("INSERT INTO screenshots_fts(screenshots_fts, rank) VALUES ('integrity-check', 1)");
    }));
}

// Back to the third schema: the counts and what keeps them go.
constexpr const char* withoutCounts = R"sql(
    DROP TRIGGER "screenshot_counts_ai";
    DROP TRIGGER "screenshot_counts_ad";
    DROP TRIGGER "screenshot_counts_au_old";
    DROP TRIGGER "screenshot_counts_au_new";
    DROP INDEX "screenshots_unplain";
    DROP TABLE "screenshot_counts";
    DELETE FROM applied_migrations WHERE identifier = 'v4';
)sql";

// A store of the first schema gains the stamp columns and keeps its records,
// their search and their opens; its records have no stamp yet.
TEST_F(DatabaseTest, AStoreOfTheFirstSchemaIsUpgradedInPlace) {
    {
        Database db(file_);
        // a gets a stamp and an open, b an embedding with no text, and the bad row is damaged
        // below.
        db.insert(shot("a", "/p/a.png", "hello world"), FileStamp{1, 2});
        db.insert(Screenshot{"b", "/p/b.png", at(0ms), "", 0, std::nullopt, Blob{1}, std::nullopt});
        db.insert(shot("bad", "/p/bad.png", "a row left out of the lists"));
        db.incrementOpenCount("a");
    }
    // Back to the first schema, as an earlier version left it.
    Sqlite(file_).write([](SqliteConnection& c) {
        c.executeScript(R"sql(
            DROP TRIGGER "embedding_lengths_ai";
            DROP TRIGGER "embedding_lengths_ad";
            DROP TRIGGER "embedding_lengths_au_old";
            DROP TRIGGER "embedding_lengths_au_new";
            DROP TABLE "embedding_lengths";
            DROP TABLE "changes";
            DROP TRIGGER "__changes_ai";
            DROP TRIGGER "__changes_ad";
            DROP TRIGGER "__changes_au";
            UPDATE screenshots SET createdAt = 'yesterday' WHERE id = 'bad';
        )sql");
        c.executeScript(withoutCounts);
        // Puts back a first-schema FTS update trigger that fires on any update, so the upgrade
        // must replace it.
        c.executeScript(R"sql(
            DROP INDEX "screenshots_createdAt";
            DROP INDEX "screenshots_files";
            DROP TRIGGER "__screenshots_fts_au";
            CREATE TRIGGER "__screenshots_fts_au" AFTER UPDATE ON "screenshots" BEGIN
                INSERT INTO "screenshots_fts"("screenshots_fts", "rowid", "ocrText")
                    VALUES ('delete', old."rowid", old."ocrText");
                INSERT INTO "screenshots_fts"("rowid", "ocrText") VALUES (new."rowid", new."ocrText");
            END;
            ALTER TABLE "screenshots" DROP COLUMN "fileSize";
            ALTER TABLE "screenshots" DROP COLUMN "fileModifiedAt";
            DELETE FROM applied_migrations WHERE identifier IN ('v2', 'v3', 'v4', 'v5', 'v6');
        )sql");
    });

    // This open runs v2 to v6 on the existing rows.
    Database db(file_);
    EXPECT_EQ(db.status().state, Database::Status::State::ready);
    // The counts are rebuilt from the existing rows without the bad one: total 2 (a and b), text 1
    // (a), embedding 1 (b).
    EXPECT_EQ(db.counts(), (Database::Counts{2, 1, 1}));
    EXPECT_EQ(db.counts(0), (Database::Counts{2, 1, 0}));  // b's one byte is no vector of no values
    // Deleting b after the upgrade updates the rebuilt counts to {1, 1, 0}.
    db.deleteById("b");
    EXPECT_EQ(db.counts(), (Database::Counts{1, 1, 0}));
    EXPECT_EQ(rows(file_, "SELECT identifier FROM applied_migrations"),
              (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5", "v6"}));
    ASSERT_EQ(db.knownFiles().size(), 2u);
    // Stamps are new columns, so even a's earlier stamp is gone and it reads as unstamped.
    EXPECT_FALSE(db.knownFile("/p/a.png")->stamp);
    EXPECT_EQ(db.screenshotByPath("/p/a.png")->openCount, 1);
    EXPECT_EQ(hitIds(db.searchFTS("hello", 10)), std::vector<std::string>{"a"});
    EXPECT_EQ(db.updateFileStamps({{"a", FileStamp{3, 4}}}), 1);
    EXPECT_EQ(db.knownFile("/p/a.png")->stamp, (FileStamp{3, 4}));
    // The new trigger fires only when ocrText changes.
    EXPECT_NE(rows(file_, "SELECT sql FROM sqlite_master WHERE name = '__screenshots_fts_au'")
                  .at(0)
                  .find(R"(AFTER UPDATE OF "ocrText")"),
              std::string::npos);
}

// Several processes open one new store at the same moment, each one's first
// open racing the others' switch to WAL and migration.
TEST_F(DatabaseTest, ProcessesOpeningOneNewStoreAtOnceAllSucceed) {
    constexpr int rounds = 40;
    constexpr int processes = 4;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string file = home_ / ("shared" + std::to_string(round) + ".db");
        // A pipe works as a start gate: every child blocks reading until the parent closes the
        // write end, so all of them open at about the same moment.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child closes its copy of the write end; otherwise the read would never see
                // end of file.
                close(gate[1]);
                char ignored;
                (void)!read(gate[0], &ignored, 1);  // returns once the parent closes its end
                try {
                    Database db(file);
                    db.insert(shot("id" + std::to_string(p), "/p/" + std::to_string(p) + ".png"));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "round %d, process %d: %s\n", round, p, e.what());
                    // _exit skips the test framework's exit handlers and destructors inherited
                    // from the parent.
                    _exit(1);
                }
                _exit(0);
            }
            children.push_back(child);
        }
        // Closing both ends releases all the children at once.
        close(gate[0]);
        close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            // A child that crashed or exited nonzero counts as a failure. Failures add up over all
            // 40 rounds.
            failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        // Every process's insert must have landed, and the migrations must have run exactly once.
        EXPECT_EQ(rows(file, "SELECT count(*) FROM screenshots"), std::vector<std::string>{std::to_string(processes)});
        EXPECT_EQ(rows(file, "SELECT identifier FROM applied_migrations"),
                  (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5", "v6"}));
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(DatabaseTest, AStoreOfANewerVersionIsReadOnly) {
    {
        Database older(file_);
        older.insert(shot("a", "/p/a.png", "hello"));
    }
    // A migration this version does not know marks the store as written by a newer version.
    Sqlite(file_).write([](SqliteConnection& c) { c.execute("INSERT INTO applied_migrations VALUES ('v99')"); });
    if (logsToStandardError())
        testing::internal::CaptureStderr();
    Database db(file_);
    Database::Status status = db.status();
    EXPECT_EQ(status.state, Database::Status::State::readOnly);
    EXPECT_NE(status.reason.find("newer version"), std::string::npos) << status.reason;
    EXPECT_NE(status.reason.find(file_), std::string::npos) << status.reason;

    EXPECT_EQ(ids(db.allScreenshots()), std::vector<std::string>{"a"});
    EXPECT_EQ(hitIds(db.searchFTS("hello", 10)), std::vector<std::string>{"a"});
    EXPECT_TRUE(db.screenshotByPath("/p/a.png"));
    // a has text but no embedding, so the counts are {1, 1, 0}.
    EXPECT_EQ(db.counts(), (Database::Counts{1, 1, 0}));

    Screenshot a = *db.screenshotByPath("/p/a.png");
    a.ocrText = "changed";
    // Each write must fail with SQLITE_READONLY and carry the status reason as its message.
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"insert", [&] { db.insert(shot("b", "/p/b.png")); }},
        {"update", [&] { db.update(a); }},
        {"updateEmbedding", [&] { db.updateEmbedding("a", Blob{1}); }},
        {"updateThumbnailPath", [&] { db.updateThumbnailPath("a", "/t/a.jpg"); }},
        {"deleteById", [&] { db.deleteById("a"); }},
        {"deleteByPathPrefix", [&] { db.deleteByPathPrefix("/p"); }},
        {"incrementOpenCount", [&] { db.incrementOpenCount("a"); }},
    };
    for (const auto& [name, write] : writes) {
        try {
            write();
            ADD_FAILURE() << name << " wrote to a newer version's store";
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), SQLITE_READONLY) << name;
            EXPECT_EQ(e.what(), status.reason) << name;
        }
    }
    // Nothing was written: the text and the open count are as the older store left them.
    EXPECT_EQ(rows(file_, "SELECT id, ocrText, openCount FROM screenshots"), std::vector<std::string>{"a|hello|0"});
    EXPECT_EQ(db.status(), status);
    if (logsToStandardError()) {
        // The newer-version notice is logged once, though there were several refused writes.
        EXPECT_EQ(occurrences(testing::internal::GetCapturedStderr(), "newer version"), 1u);
    }
}

// A newer version's store that never had this version's counts is counted
// row by row.
TEST_F(DatabaseTest, ANewerVersionsStoreWithoutTheCountsIsCountedRowByRow) {
    {
        Database older(file_);
        older.insert(shot("a", "/p/a.png", "hello"));
        older.insert(shot("b", "/p/b.png"));
        older.insert(shot("bad", "/p/bad.png"));
    }
    Sqlite(file_).write([](SqliteConnection& c) {
        // Without the counts table and its triggers, the read-only store has to count row by row.
        c.executeScript(withoutCounts);
        c.execute("UPDATE screenshots SET createdAt = 'yesterday' WHERE id = 'bad'");
        c.execute("INSERT INTO applied_migrations VALUES ('v99')");
    });
    Database db(file_);
    ASSERT_EQ(db.status().state, Database::Status::State::readOnly);
    // The bad row is skipped in the row-by-row count too: total 2, text 1 (a), no embeddings.
    EXPECT_EQ(db.counts(), (Database::Counts{2, 1, 0}));
}

// Every call of the store, each expected to throw once it is damaged.
std::vector<std::pair<const char*, std::function<void(Database&)>>> everyCall() {
    // Writes and reads alike, including changeStamp, so that a damaged store refuses every call.
    return {
        {"insert", [](Database& db) { db.insert(shot("z", "/p/z.png")); }},
        {"update", [](Database& db) { db.update(shot("a", "/p/a.png")); }},
        {"updateEmbedding", [](Database& db) { db.updateEmbedding("a", Blob{1}); }},
        {"updateThumbnailPath", [](Database& db) { db.updateThumbnailPath("a", "/t/a.jpg"); }},
        {"deleteById", [](Database& db) { db.deleteById("a"); }},
        {"deleteByPathPrefix", [](Database& db) { db.deleteByPathPrefix("/p"); }},
        {"incrementOpenCount", [](Database& db) { db.incrementOpenCount("a"); }},
        {"screenshotByPath", [](Database& db) { db.screenshotByPath("/p/a.png"); }},
        {"allScreenshots", [](Database& db) { db.allScreenshots(); }},
        {"recentScreenshots", [](Database& db) { db.recentScreenshots(40); }},
        {"searchFTS", [](Database& db) { db.searchFTS("hello", 10); }},
        {"embeddings", [](Database& db) { db.embeddings(); }},
        {"screenshotsByRows", [](Database& db) { db.screenshotsByRows({1}); }},
        {"changeStamp", [](Database& db) { db.changeStamp(); }},
    };
}

// Compares primary codes, so any extended code within the family passes.
void expectEveryCallThrows(Database& db, int primaryCode) {
    for (const auto& [name, call] : everyCall()) {
        try {
            call(db);
            ADD_FAILURE() << name << " did not throw on a damaged store";
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.primaryCode(), primaryCode) << name << ": " << e.what();
        }
    }
}

TEST_F(DatabaseTest, AFileThatIsNoDatabaseOpensDamaged) {
    const std::string garbage(4096, 'x');
    test::writeFile(file_, garbage);
    Database db(file_);
    Database::Status status = db.status();
    EXPECT_EQ(status.state, Database::Status::State::damaged);
    // The reason names the file and SQLite's own message.
    EXPECT_EQ(status.reason, "The index " + file_ + " is damaged: file is not a database");
    expectEveryCallThrows(db, SQLITE_NOTADB);
    EXPECT_EQ(db.status(), status);
    // A damaged file is never rewritten or truncated.
    EXPECT_EQ(test::readFile(file_), garbage);
}

// A store of 200 records whose table's first page is overwritten with
// garbage: it opens, and the first call that reads the table finds the damage.
void damageTheTable(const std::string& file) {
    {
        // 200 records, so the table spans more than its root page.
        Database db(file);
        for (int i = 0; i < 200; ++i)
            db.insert(shot("id" + std::to_string(i), "/p/" + std::to_string(i) + ".png",
                           "hello number " + std::to_string(i)));
    }
    // The last connection closed, so every page is in the file itself.
    ASSERT_FALSE(std::filesystem::exists(file + "-wal"));
    auto number = [&](const std::string& sql) { return std::stol(rows(file, sql).at(0)); };
    const long pageSize = number("PRAGMA page_size");
    const long tablePage = number("SELECT rootpage FROM sqlite_master WHERE name = 'screenshots'");
    std::string bytes = test::readFile(file);
    // The root page must lie within the file before it is overwritten.
    ASSERT_GE(static_cast<long>(bytes.size()), tablePage * pageSize);
    // Pages are numbered from 1, so page n starts at (n - 1) × page size. With 4096-byte pages,
    // page 2 starts at byte 4096. The whole page becomes one repeated byte.
    std::fill_n(bytes.begin() + (tablePage - 1) * pageSize, pageSize, '\x5a');
    test::writeFile(file, bytes);
}

TEST_F(DatabaseTest, DamageFoundByACallStaysForTheRun) {
    damageTheTable(file_);

    if (logsToStandardError())
        testing::internal::CaptureStderr();
    Database db(file_);
    EXPECT_EQ(db.status().state, Database::Status::State::ready);  // the schema and migrations live on other pages
    try {
        db.allScreenshots();
        FAIL() << "read a damaged table";
    } catch (const SqliteError& e) {
        // The first read of the table meets the damaged page.
        EXPECT_EQ(e.primaryCode(), SQLITE_CORRUPT);
    }
    Database::Status status = db.status();
    EXPECT_EQ(status.state, Database::Status::State::damaged);
    // The reason names the file as damaged.
    EXPECT_NE(status.reason.find(file_ + " is damaged"), std::string::npos) << status.reason;
    // Also the calls that would not touch the damaged page.
    expectEveryCallThrows(db, SQLITE_CORRUPT);
    if (logsToStandardError()) {
        // Damage found by a call is logged once, though every later call fails too.
        EXPECT_EQ(occurrences(testing::internal::GetCapturedStderr(), "is damaged"), 1u);
    }
}

TEST_F(DatabaseTest, ADamagedStoreIsMovedAsideWithItsJournalsForANewOne) {
    damageTheTable(file_);
    Database db(file_);
    Database reader(file_);  // as the search's own connection, which has not met the damage
    // A change that only the WAL holds: the two stay open, so the writer
    // does not copy the WAL into the file when it closes.
    Sqlite(file_).write([](SqliteConnection& c) {
        c.executeScript("CREATE TABLE kept (note TEXT); INSERT INTO kept VALUES ('only in the journal')");
    });
    // Only db meets the damage, so it alone is marked damaged.
    EXPECT_THROW(db.allScreenshots(), SqliteError);
    ASSERT_EQ(db.status().state, Database::Status::State::damaged);
    ASSERT_EQ(reader.status().state, Database::Status::State::ready);
    // Copies of the damaged file and of its WAL, which holds the uncheckpointed table, to compare
    // with the copy after the move.
    const std::string damaged = test::readFile(file_), journal = test::readFile(file_ + "-wal");
    ASSERT_FALSE(journal.empty());
    ASSERT_TRUE(std::filesystem::exists(file_ + "-shm"));

    // Another thread's calls meanwhile wait for the new store, or fail on the old one.
    std::atomic<bool> moved = false, readAfterTheMove = false;
    // moved is sampled before each call, so a read that began before the move never ends the loop.
    // Failures on the old store are swallowed and retried.
    std::thread caller([&] {
        while (!readAfterTheMove) {
            const bool after = moved;
            try {
                db.recentScreenshots(5);
                readAfterTheMove = after;
            } catch (const SqliteError&) {
            }
        }
    });
    // Renames the file and its journals and opens a new store in its place, returning the copy's
    // path.
    const std::string copy = db.moveDamagedAside();
    moved = true;
    caller.join();

    ASSERT_TRUE(copy.starts_with(file_)) << copy;
    // The suffix is ".damaged-" and a UTC timestamp with 8 digits, a T, 6 digits and a Z.
    EXPECT_TRUE(std::regex_match(copy.substr(file_.size()), std::regex(R"(\.damaged-\d{8}T\d{6}Z)"))) << copy;
    EXPECT_TRUE(std::filesystem::exists(copy + "-shm"));
    // The new store is ready again, equal to a default status.
    EXPECT_EQ(db.status(), Database::Status{});
    db.insert(shot("new", "/p/new.png", "a fresh start"));
    EXPECT_EQ(ids(db.allScreenshots()), std::vector<std::string>{"new"});
    EXPECT_EQ(hitIds(db.searchFTS("fresh", 10)), std::vector<std::string>{"new"});
    // The last connection to the damaged file leaves it, and the new store's journal, alone.
    reader.reopen();
    EXPECT_EQ(ids(reader.allScreenshots()), std::vector<std::string>{"new"});
    EXPECT_EQ(ids(Database(file_).allScreenshots()), std::vector<std::string>{"new"}) << "a real file in its place";
    // The copy and its WAL hold exactly the bytes read before the move.
    EXPECT_EQ(test::readFile(copy), damaged);
    EXPECT_EQ(test::readFile(copy + "-wal"), journal);
    // A store that is not damaged refuses to be moved aside.
    EXPECT_THROW(db.moveDamagedAside(), std::logic_error);

    // The copy opens with its journal, for whoever wants to recover it.
    EXPECT_EQ(rows(copy, "SELECT note FROM kept"), std::vector<std::string>{"only in the journal"});
}

TEST_F(DatabaseTest, AStoreThatCannotBeMovedAsideStaysDamagedWhereItWas) {
    // A name with no room for ".damaged-" and the date and time: the rename fails.
    const std::string folder = home_ / "store";
    // 240 letters plus ".db" make 243 bytes. The suffix adds 25 more, so the new name reaches 268
    // bytes and the rename fails.
    const std::string file = folder + "/" + std::string(240, 'k') + ".db";
    std::filesystem::create_directories(folder);
    const std::string garbage(4096, 'x');
    test::writeFile(file, garbage);
    Database db(file);
    const Database::Status damaged = db.status();
    ASSERT_EQ(damaged.state, Database::Status::State::damaged);
    try {
        db.moveDamagedAside();
        FAIL() << "moved aside";
    } catch (const std::filesystem::filesystem_error& e) {
        // The error from the rename reaches the caller unchanged.
        EXPECT_EQ(e.code(), std::errc::filename_too_long) << e.what();
    }
    // The failed move leaves the store damaged, with the same reason, and calls still fail.
    EXPECT_EQ(db.status(), damaged);
    EXPECT_THROW(db.allScreenshots(), SqliteError);
    EXPECT_EQ(test::readFile(file), garbage);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // No copy and no leftover journal exist; only the original name remains.
    EXPECT_EQ(names, std::vector<std::string>{std::string(240, 'k') + ".db"});
}

// The umask restored when the test ends.
// A file put at the store's path, or the file deleted, while the store is
// open: the next write lands in what is there now (a new store where there
// is none), the file the store had opened gets nothing more, and every
// connection that opens the path later, in this process or another, reads
// a whole store with that write in it.
TEST_F(DatabaseTest, AWriteAfterTheFileWasReplacedOrDeletedLandsInWhatIsThere) {
    const std::string backup = home_ / "backup.db", moved = home_ / "moved.db";
    // Each case has a name, a change made to the path while the store is open, the ids expected
    // afterwards, and whether the file was deleted.
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> change;
        std::vector<std::string> expected;  // in the store at the path after the write
        // Deleted means the store had to make a new file, which the replacement reports.
        bool deleted = false;
    };
    const Case cases[] = {
        {"a backup renamed over it",
         [&](const std::string& file) { std::filesystem::rename(backup, file); },
         {"after", "restored"}},
        {"moved away for a backup",
         [&](const std::string& file) {
             std::filesystem::rename(file, moved);
             std::filesystem::rename(backup, file);
         },
         {"after", "restored"}},
        {"deleted", [](const std::string& file) { std::filesystem::remove(file); }, {"after"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home_ / "case");
        std::filesystem::create_directories(home_ / "case");
        const std::string file = home_ / "case/kaviplex.db";
        // A backup store holding "restored". A new one is made each case, since the first two
        // cases rename it away.
        Database(backup).insert(shot("restored", "/p/restored.png", "restored text"));
        {
            auto db = std::make_unique<Database>(file);
            // A zero interval makes every write check the file at the path.
            db->fileCheckInterval = 0ms;
            Database reader(file);  // the search's own connection
            int replacements = 0;
            // The callback counts each time the store follows a new file.
            db->setOnReplaced([&] { ++replacements; });
            db->insert(shot("before", "/p/before.png", "before text"));
            ASSERT_EQ(ids(reader.allScreenshots()), std::vector<std::string>{"before"});
            // The WAL exists, so the replaced file still has uncheckpointed pages.
            ASSERT_TRUE(std::filesystem::exists(file + "-wal"));

            c.change(file);
            db->insert(shot("after", "/p/after.png", "after text"));
            // The replacement records only whether the file had been deleted.
            EXPECT_EQ(db->replacement(), Database::Replacement{c.deleted});
            EXPECT_EQ(replacements, 1);
            EXPECT_EQ(db->status(), Database::Status{});
            std::vector<std::string> now = ids(db->allScreenshots());
            std::sort(now.begin(), now.end());
            EXPECT_EQ(now, c.expected);
            // The store's own FTS index must follow it to the new file.
            EXPECT_EQ(hitIds(db->searchFTS("after", 10)), std::vector<std::string>{"after"});
            // Another process opening the path must see the same rows.
            EXPECT_TRUE(test::inAnotherProcess([&] {
                std::vector<std::string> seen = ids(Database(file).allScreenshots());
                std::sort(seen.begin(), seen.end());
                EXPECT_EQ(seen, c.expected);
            }));

            db->insert(shot("later", "/p/later.png"));
            // The file the store now holds is the one at the path, so a later write does not fire
            // the callback again.
            EXPECT_EQ(replacements, 1) << "the same file is followed once";
            reader.reopen();
            EXPECT_EQ(hitIds(reader.searchFTS("after", 10)), std::vector<std::string>{"after"});
            // The writer closes first and the reader last, as the program quits.
            db.reset();  // as the program quits, the reader last
        }
        // After both close, the file at the path is whole and holds every write, including
        // "later".
        EXPECT_EQ(rows(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        std::vector<std::string> kept = rows(file, "SELECT id FROM screenshots ORDER BY id");
        std::vector<std::string> expected = c.expected;
        expected.push_back("later");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected) << "the next launch finds what was written";
        // Only the case that moved the file away leaves it at moved.
        if (std::filesystem::exists(moved)) {
            EXPECT_EQ(rows(moved, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
            EXPECT_EQ(rows(moved, "SELECT id FROM screenshots"), std::vector<std::string>{"before"})
                << "the file moved away keeps what was written into it, and nothing after";
            std::filesystem::remove(moved);
        }
    }
}

// The look at the file is made before writes only, at most once an
// interval: a read never follows, and a write within the interval of the
// last look still goes where the store is.
TEST_F(DatabaseTest, OnlyAWriteOnceTheIntervalIsOverLooksAtTheFile) {
    Database db(file_);
    // A one-hour interval means only the first write looks at the file.
    db.fileCheckInterval = 1h;
    db.insert(shot("first", "/p/first.png"));  // the first write looks
    std::filesystem::remove(file_);
    // Reads never look, so they still see the unlinked file that is still open.
    EXPECT_EQ(ids(db.allScreenshots()), std::vector<std::string>{"first"});
    // This write is inside the interval, so it goes into the unlinked file and creates nothing at
    // the path.
    db.insert(shot("second", "/p/second.png"));
    EXPECT_FALSE(db.replacement());
    EXPECT_FALSE(std::filesystem::exists(file_));
    db.fileCheckInterval = 0ms;
    // With a zero interval, this write looks, finds no file, and starts a new store holding only
    // "third".
    db.insert(shot("third", "/p/third.png"));
    EXPECT_EQ(db.replacement(), Database::Replacement{true});
    EXPECT_EQ(ids(db.allScreenshots()), std::vector<std::string>{"third"});
}

// A file that cannot be opened in the place of the one opened: the write
// fails, and so does every write until one can, none of them into the file
// that was there before.
TEST_F(DatabaseTest, NoWriteGoesOnWhileTheFileInItsPlaceCannotBeOpened) {
    const std::string folder = home_ / "store";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/kaviplex.db";
    Database db(file);
    db.fileCheckInterval = 0ms;
    db.insert(shot("first", "/p/first.png"));
    // With the folder gone, no file can be opened at the path.
    std::filesystem::remove_all(folder);
    // Each write fails, and none of them goes into the file the store had open.
    EXPECT_THROW(db.insert(shot("lost", "/p/lost.png")), SqliteError);
    EXPECT_THROW(db.insert(shot("lost", "/p/lost.png")), SqliteError);
    std::filesystem::create_directories(folder);
    // Once the folder exists again, the write makes a new store holding only this record.
    db.insert(shot("kept", "/p/kept.png"));
    EXPECT_EQ(ids(db.allScreenshots()), std::vector<std::string>{"kept"});
    EXPECT_EQ(rows(file, "SELECT id FROM screenshots"), std::vector<std::string>{"kept"});
}

// A damaged file put in the store's place is met as a damaged store.
TEST_F(DatabaseTest, ADamagedFileInItsPlaceMakesTheStoreDamaged) {
    Database db(file_);
    db.fileCheckInterval = 0ms;
    db.insert(shot("first", "/p/first.png"));
    const std::string damaged = home_ / "damaged.db";
    test::writeFile(damaged, std::string(4096, 'x'));
    std::filesystem::rename(damaged, file_);
    // The write meets the file now at the path, finds it is no database, and marks the store
    // damaged.
    EXPECT_THROW(db.insert(shot("second", "/p/second.png")), SqliteError);
    EXPECT_EQ(db.status().state, Database::Status::State::damaged);
    // The damaged file is left as it was.
    EXPECT_EQ(test::readFile(file_), std::string(4096, 'x'));
}

// Sets a umask for its lifetime. umask returns the previous mask, which is restored on
// destruction. It cannot be copied, so the restore happens once.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Returns the permission bits, or 0 when stat fails, so a missing file also fails a mode check.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(DatabaseTest, ItsFilesAreForTheirOwnerOnlyWhateverTheUmask) {
    // With a umask of 0, files keep whatever mode they are created with, so 0600 shows the store
    // sets it itself.
    ScopedUmask open(0);
    const char* suffixes[] = {"", "-wal", "-shm"};
    {
        Database db(std::nullopt);
        db.insert(shot("a", "/p/a.png"));
        for (const char* suffix : suffixes)
            EXPECT_EQ(modeOf(dataDir() + "/kaviplex.db" + suffix), 0600u) << suffix;
    }

    // A file an older build left open to others, and the -wal and -shm files
    // a connection made from it.
    { Database db(file_); }
    // Opens the main file to group and others, as an older build could leave it.
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    // Another connection creates the -wal and -shm files; they take the main file's 0644 mode.
    Sqlite other(file_);
    other.write([](SqliteConnection& c) { c.execute("DELETE FROM screenshots"); });
    for (const char* suffix : suffixes)
        ASSERT_EQ(modeOf(file_ + suffix), 0644u) << suffix;

    if (logsToStandardError())
        testing::internal::CaptureStderr();
    { Database db(file_); }
    { Database again(file_); }
    // Two opens: the first tightens all three files, and the second finds them already at 0600.
    for (const char* suffix : suffixes)
        EXPECT_EQ(modeOf(file_ + suffix), 0600u) << suffix;
    if (logsToStandardError()) {
        std::string log = testing::internal::GetCapturedStderr();
        // A single notice lists each file with its old and new mode, so the second open logged
        // nothing.
        EXPECT_EQ(
            occurrences(log, "[Store] notice: Made the index files readable by their owner only: " + file_ +
                                 " (0644 to 0600), " + file_ + "-wal (0644 to 0600), " + file_ + "-shm (0644 to 0600)"),
            1u)
            << log;
    }
}

TEST(FtsQuery, BuildsPhraseOrPrefixMatch) {
    // The cases show that a single word of four characters or more gets a prefix star, while
    // shorter ones stay exact. Several words become the exact phrase OR the terms, with the same
    // star rule. Whitespace is collapsed, a blank query gives "", and quotes pass through
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"hello", "hello*"},
        {"big", "big"},
        {"café", "café*"},
        {"cafe\u0301", "cafe\u0301*"},  // four characters, five code points
        {"", ""},
        {" \t\n ", ""},
        {"hello big world", R"(("hello big world") OR (hello* big world*))"},
        {"  hello \t big\nworld ", R"(("hello big world") OR (hello* big world*))"},
        {"a bb", R"(("a bb") OR (a bb))"},
        {"\"quoted", "\"quoted*"},
    };
    // Each case is checked on its own, with the query in the failure message.
    for (auto [query, expected] : cases)
        EXPECT_EQ(Database::ftsQuery(query), expected) << query;
}

}  // namespace
}  // namespace kaviplex
