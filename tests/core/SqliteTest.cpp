/*
 * Tests the Sqlite wrapper against a real database file in a fresh temporary directory. It covers
 * write blocks that roll back when they throw, argument values that round-trip, rows that follow
 * schema changes, misuse reported as SQLite result codes, blocks that run one at a time across
 * threads, a second connection waiting on a write, migrations that apply once and atomically, and
 * refused writes. Several tests open a second Sqlite on the same file to see what was committed
 * and not just what one connection sees.
 */
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

namespace kaviplex {
namespace {

class SqliteTest : public ::testing::Test {
protected:
    // Declared before file_ on purpose: members initialise in declaration order, so file_ is built
    // from a directory that already exists.
    test::TempDir dir_;
    std::string file_ = dir_ / "test.db";

    // fetchAll maps each row and at(0) takes the single count row. The table name is pasted into
    // the SQL, so pass only fixed names.
    static std::int64_t count(Sqlite& db, const std::string& table) {
        return db.read([&](SqliteConnection& c) {
            return c
                .fetchAll("SELECT count(*) AS n FROM " + table, {},
                          [](const SqliteRow& row) { return *row.value("n").get<std::int64_t>(); })
                .at(0);
        });
    }
};

TEST_F(SqliteTest, WriteBlockRollsBackWhenItThrows) {
    Sqlite db(file_);
    db.write([](SqliteConnection& c) { c.execute("CREATE TABLE t (v)"); });
    // The block's own exception passes through unchanged, while the next block's missing table
    // surfaces as SqliteError. Both must leave t empty.
    EXPECT_THROW(db.write([](SqliteConnection& c) {
        c.execute("INSERT INTO t VALUES (?)", {1});
        throw std::runtime_error("changed my mind");
    }),
                 std::runtime_error);
    EXPECT_THROW(db.write([](SqliteConnection& c) {
        c.execute("INSERT INTO t VALUES (?)", {2});
        c.execute("INSERT INTO nowhere VALUES (1)");
    }),
                 SqliteError);
    EXPECT_EQ(count(db, "t"), 0);
    db.write([](SqliteConnection& c) { c.execute("INSERT INTO t VALUES (?)", {3}); });
    // A separate connection still sees the row, so the last write was committed and not only
    // visible inside the first connection.
    Sqlite other(file_);
    EXPECT_EQ(count(other, "t"), 1);
}

TEST_F(SqliteTest, ValuesRoundTripThroughArguments) {
    Sqlite db(file_);
    // One value of each argument kind: null, an integer past 32 bits, a real, UTF-8 text, text
    // with an embedded NUL (its length of 3 is given so it is not cut at the NUL), a blob and an
    // empty blob.
    const SqliteArguments values = {nullptr,
                                    std::int64_t{-9'000'000'000'000},
                                    2.5,
                                    "t\xC3\xA9xt",
                                    std::string("a\0b", 3),
                                    std::vector<std::uint8_t>{0, 255},
                                    std::vector<std::uint8_t>{}};
    auto back = db.write([&](SqliteConnection& c) {
        c.execute("CREATE TABLE t (i INTEGER PRIMARY KEY, v)");
        for (const auto& v : values)
            c.execute("INSERT INTO t (v) VALUES (?)", {v});
        return c.fetchAll("SELECT v FROM t ORDER BY i", {}, [](const SqliteRow& row) { return row.value("v"); });
    });
    // Exact equality means the empty blob must come back as an empty blob and the NUL text at its
    // full length.
    EXPECT_EQ(back, values);
}

TEST_F(SqliteTest, RowsFollowColumnsAddedAfterAStatementRan) {
    Sqlite db(file_);
    auto columns = [&] {
        return db.read([](SqliteConnection& c) {
            return c.fetchAll("SELECT * FROM t", {}, [](const SqliteRow& row) { return row.columnNames(); }).at(0);
        });
    };
    db.write([](SqliteConnection& c) { c.executeScript("CREATE TABLE t (a); INSERT INTO t VALUES (1);"); });
    EXPECT_EQ(columns(), std::vector<std::string>{"a"});
    // A temporary connection alters the table. The next SELECT * must list column b, so the
    // reported columns cannot be those of an earlier run.
    Sqlite(file_).write([](SqliteConnection& c) { c.execute("ALTER TABLE t ADD COLUMN b"); });
    EXPECT_EQ(columns(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SqliteTest, MisusedStatementsFailWithSqliteErrors) {
    Sqlite db(file_);
    // Returns SQLITE_OK when the block does not throw, so a missing error shows up as a mismatched
    // code.
    auto codeOf = [&](auto block) {
        try {
            db.write(block);
        } catch (const SqliteError& e) {
            return e.code();
        }
        return SQLITE_OK;
    };
    EXPECT_EQ(codeOf([](SqliteConnection& c) { c.execute("SELECT ?, ?", {1}); }), SQLITE_RANGE);
    // execute takes one statement; executeScript is what runs several.
    EXPECT_EQ(codeOf([](SqliteConnection& c) { c.execute("SELECT 1; SELECT 2"); }), SQLITE_MISUSE);
    EXPECT_EQ(codeOf([](SqliteConnection& c) { c.execute("SELEKT 1"); }), SQLITE_ERROR);
    EXPECT_EQ(codeOf([](SqliteConnection& c) {
                  c.execute("CREATE TABLE u (v NOT NULL)");
                  c.execute("INSERT INTO u VALUES (NULL)");
              }),
              SQLITE_CONSTRAINT_NOTNULL);
    EXPECT_THROW(db.read([](SqliteConnection& c) { c.execute("CREATE TABLE w (v)"); }), SqliteError);
    // A read block opened from inside another read block on the same Sqlite throws logic_error.
    EXPECT_THROW(db.read([&](SqliteConnection&) { db.read([](SqliteConnection&) {}); }), std::logic_error);
}

TEST_F(SqliteTest, BlocksFromManyThreadsRunOneAtATime) {
    Sqlite db(file_);
    db.write([](SqliteConnection& c) {
        c.execute("CREATE TABLE n (v INTEGER)");
        c.execute("INSERT INTO n VALUES (0)");
    });
    std::vector<std::thread> threads;
    // 4 threads times 50 increments must end at exactly 200.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                db.write([](SqliteConnection& c) {
                    // A read and a write of the same row: interleaved blocks would lose counts.
                    auto v = c.fetchAll("SELECT v FROM n", {},
                                        [](const SqliteRow& r) { return *r.value("v").get<std::int64_t>(); });
                    c.execute("UPDATE n SET v = ?", {v.at(0) + 1});
                });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(db.read([](SqliteConnection& c) {
        return c.fetchAll("SELECT v FROM n", {}, [](const SqliteRow& r) { return *r.value("v").get<std::int64_t>(); })
            .at(0);
    }),
              200);
}

TEST_F(SqliteTest, ASecondConnectionWaitsForTheFirstOnesWrite) {
    Sqlite first(file_);
    Sqlite second(file_);
    first.write([](SqliteConnection& c) { c.execute("CREATE TABLE t (v)"); });
    std::thread other;
    std::string failure;
    first.write([&](SqliteConnection& c) {
        c.execute("INSERT INTO t VALUES (1)");
        // Started while the first connection holds its write transaction. The 200 ms sleep keeps
        // that transaction open, and the second write must wait for it rather than fail as busy.
        other = std::thread([&] {
            try {
                second.write([](SqliteConnection& s) { s.execute("INSERT INTO t VALUES (2)"); });
            } catch (const SqliteError& e) {
                failure = e.what();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    other.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(count(second, "t"), 2);
}

TEST_F(SqliteTest, MigratorAppliesEachMigrationOnceAndAtomically) {
    int runs = 0;
    std::vector<SqliteMigration> migrations = {
        {"one",
         [&](SqliteConnection& c) {
             ++runs;
             c.execute("CREATE TABLE a (v)");
         }},
    };
    // The second migrate on the same file runs nothing, which is why runs stays at 1.
    EXPECT_TRUE(Sqlite(file_).migrate(migrations).empty());
    EXPECT_TRUE(Sqlite(file_).migrate(migrations).empty());
    EXPECT_EQ(runs, 1);

    migrations.push_back({"two", [](SqliteConnection& c) {
                              c.execute("CREATE TABLE b (v)");
                              c.execute("INSERT INTO missing VALUES (1)");
                          }});
    Sqlite db(file_);
    // "two" fails partway. names() then shows that neither its applied_migrations row nor table b
    // survived.
    EXPECT_THROW((void)db.migrate(migrations), SqliteError);
    auto names = [&] {
        return db.read([](SqliteConnection& c) {
            return c.fetchAll(
                "SELECT identifier FROM applied_migrations UNION ALL SELECT name FROM sqlite_master WHERE name = 'b'",
                {}, [](const SqliteRow& r) { return *r.value("identifier").get<std::string>(); });
        });
    };
    EXPECT_EQ(names(), std::vector<std::string>{"one"});

    // A file that a newer schema wrote: nothing of ours is applied to it.
    db.write([](SqliteConnection& c) { c.execute("INSERT INTO applied_migrations VALUES ('three'), ('four')"); });
    migrations.back() = {"two", [](SqliteConnection& c) { c.execute("CREATE TABLE b (v)"); }};
    // Identifiers recorded in the file but absent from the list are returned, and "two" is not
    // applied: names() still has no b.
    EXPECT_EQ(db.migrate(migrations), (std::vector<std::string>{"three", "four"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "three", "four"}));
}

TEST_F(SqliteTest, RefusedWritesFailWithTheReasonAndReadsGoOn) {
    Sqlite db(file_);
    db.write([](SqliteConnection& c) { c.executeScript("CREATE TABLE t (v); INSERT INTO t VALUES (1);"); });
    // Once refused, writes throw SQLITE_READONLY carrying this reason, while reads keep working.
    db.refuseWrites("written by a newer version");
    try {
        db.write([](SqliteConnection& c) { c.execute("INSERT INTO t VALUES (2)"); });
        FAIL() << "a refused write ran";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_READONLY);
        EXPECT_STREQ(e.what(), "written by a newer version");
    }
    EXPECT_EQ(count(db, "t"), 1);
}

}  // namespace
}  // namespace kaviplex
