/*
 * Checks that the store's text search scores each hit exactly as SQLite's FTS5 bm25() does, and
 * that the change log names the rows changed since a given point. The fixture fills a store with
 * random texts from a small vocabulary, and expectSameScores compares a score map keyed by id from
 * Database::searchMatch with one read straight from SQLite. The first test repeats that comparison
 * after the store's own writes, after writes by a second Database on the same file, and after more
 * raw updates than the log keeps. The second test follows changedRowsSince through writes that
 * name no row, writes that do, and a log that has overflowed.
 */
#include "ChangeLog.h"
#include "Database.h"
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace kaviplex {
namespace {

// The scores of every hit of `match`, by id: ours through the store, and
// FTS5's own bm25() on a connection of its own.
using Scores = std::map<std::string, double>;

// The limit of 100000 is far above the roughly 200 rows ever stored, so every hit is kept; the map
// keys on id, so the comparison ignores the order of the hits.
Scores ours(Database& db, const std::string& match) {
    Scores scores;
    for (const auto& [screenshot, score] : db.searchMatch(match, 100000))
        scores[screenshot.id] = score;
    return scores;
}

// FTS5's bm25() gives better matches lower, negative values, so the equality in expectSameScores
// holds our scores to that sign and scale as well.
Scores sqlites(const std::string& file, const std::string& match) {
    Scores scores;
    Sqlite(file).read([&](SqliteConnection& c) {
        c.query(
            "SELECT s.id AS id, bm25(screenshots_fts) AS score FROM screenshots_fts "
            "JOIN screenshots s ON s.rowid = screenshots_fts.rowid WHERE screenshots_fts MATCH ?",
            {match}, [&](const SqliteRow& row) {
                SqliteValue id = row.value("id"), score = row.value("score");
                // Each joined hit has both an id and a score, so the optionals are dereferenced
                // without a check.
                scores[*id.get<std::string>()] = *score.get<double>();
            });
    });
    return scores;
}

class TextRankingTest : public test::HomeTest {
protected:
    std::string file_ = home_ / "kaviplex.db";
    std::mt19937 random_{7};

    // Words are drawn with replacement, and "the" is listed twice, so it comes up about twice as
    // often as any other word; "file" and "files" both match the prefix query file*.
    std::string text(int words) {
        static const std::vector<std::string> vocabulary = {"the", "invoice", "total", "due", "meeting", "the",
                                                            "a",   "server",  "error", "in",  "file",    "files"};
        std::string out;
        for (int i = 0; i < words; ++i)
            out += (i ? " " : "") + vocabulary[random_() % vocabulary.size()];
        return out;
    }

    // The text has 1 to 40 words, since random_() % 40 is 0 to 39; the fixed seed makes the texts
    // the same on every run.
    Screenshot record(int n) {
        return {"ID-" + std::to_string(n),
                "/p/" + std::to_string(n) + ".png",
                Clock::now(),
                text(1 + static_cast<int>(random_() % 40)),
                0,
                std::nullopt,
                std::nullopt,
                std::nullopt};
    }

    // Every query shape the search sends, compared value for value.
    void expectSameScores(Database& db) {
        // "nothing" is not in the vocabulary, so both maps must come out empty; the other shapes
        // cover a single term, a prefix, and a phrase OR'd with its prefixed words.
        for (const char* match : {"the", "invoice", "file*", "(\"the invoice\") OR (the invoice*)",
                                  "(\"server error in\") OR (server* error* in)", "nothing"}) {
            SCOPED_TRACE(match);
            const Scores expected = sqlites(file_, match);
            EXPECT_EQ(ours(db, match), expected);
        }
    }
};

TEST_F(TextRankingTest, GivesBm25sValuesThroughEveryKindOfWrite) {
    Database db(file_);
    for (int n = 0; n < 200; ++n)
        db.insert(record(n));
    expectSameScores(db);

    // Our own writes: an insert, a new text, a deletion.
    db.insert(record(1000));
    // record(5) draws a fresh text from the generator, so the replacement changes ID-5's text and,
    // with it, its length in the bm25 sums.
    Screenshot changed = record(5);
    db.replaceContent(changed, FileStamp{1, 2});
    db.deleteById("ID-7");
    expectSameScores(db);

    // Another connection's writes, as a second process would make them.
    {
        Database other(file_);
        other.insert(record(2000));
        other.deleteById("ID-9");
        other.replaceContent(record(11), FileStamp{3, 4});
    }
    expectSameScores(db);

    // More changes than the log keeps: the lengths are read whole again.
    Sqlite(file_).write([&](SqliteConnection& c) {
        // Appending " file" to rows 1 to 20 changes their lengths and their file* hits before the
        // log overflows, so a reader that took only the log's last entries would miss them.
        c.execute("UPDATE screenshots SET ocrText = ocrText || ' file' WHERE rowid <= 20");
        // The loop runs changeLogLength + 1 times, one update more than the log holds.
        for (std::int64_t i = 0; i <= changeLogLength; ++i)
            c.execute("UPDATE screenshots SET ocrText = ocrText WHERE rowid = 30");
        c.execute("UPDATE screenshots SET ocrText = 'the the the' WHERE rowid = 31");
    });
    expectSameScores(db);
    const auto kept = Sqlite(file_).read([](SqliteConnection& c) {
        return c.fetchAll("SELECT count(*) AS n FROM changes", {},
                          [](const SqliteRow& row) { return *row.value("n").get<std::int64_t>(); });
    });
    // After the overflow the changes table holds exactly changeLogLength rows: older entries give
    // way rather than pile up.
    EXPECT_EQ(kept.at(0), changeLogLength);
}

TEST_F(TextRankingTest, TheLogNamesTheChangedRowsUntilItNoLongerReachesBack) {
    Database db(file_);
    db.insert(record(1));
    db.insert(record(2));
    // With no starting point there is no list of rows, only the point `through` to count from
    // later.
    const ChangedRows start = db.changedRowsSince(std::nullopt);
    EXPECT_FALSE(start.rows);

    db.incrementOpenCount("ID-1");  // no column a reader keeps
    // An empty list, unlike no list at all, means the log reaches back and nothing a reader keeps
    // has changed.
    ChangedRows none = db.changedRowsSince(start.through);
    EXPECT_EQ(none.through, start.through);
    EXPECT_EQ(none.rows, std::vector<std::int64_t>{});

    db.updateEmbedding("ID-2", Blob(8, 0));
    db.deleteById("ID-1");
    // The deleted row 1 is still named, so a reader can drop it; the order is not checked, hence
    // the sort.
    ChangedRows two = db.changedRowsSince(start.through);
    ASSERT_TRUE(two.rows);
    std::sort(two.rows->begin(), two.rows->end());
    EXPECT_EQ(*two.rows, (std::vector<std::int64_t>{1, 2}));

    // changeLogLength + 1 updates push two.through out of the log, so the answer falls back to no
    // list at all, meaning everything must be read again.
    Sqlite(file_).write([&](SqliteConnection& c) {
        for (std::int64_t i = 0; i <= changeLogLength; ++i)
            c.execute("UPDATE screenshots SET embedding = NULL WHERE rowid = 2");
    });
    EXPECT_FALSE(db.changedRowsSince(two.through).rows);
}

}  // namespace
}  // namespace kaviplex
