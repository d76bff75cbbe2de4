#include "StoreVersion.h"

#include "Database.h"
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace kaviplex {
namespace {

class StoreVersionTest : public ::testing::Test {
protected:
    test::TempDir dir_;
    std::string file_ = dir_ / "kaviplex.db";
    Database db_{file_};

    Screenshot record(const std::string& id) { return Screenshot{id, "/p/" + id + ".png", Clock::now(), "text", 0}; }
};

// Every kind of write counts, the columns the change log leaves out (opens,
// thumbnails, paths) included, whichever connection commits it; reads do not.
TEST_F(StoreVersionTest, TellsOfEachCommittedWriteOnceAndOfNoRead) {
    db_.insert(record("a"));
    StoreVersion version(file_);
    EXPECT_FALSE(version.changed()) << "the write before the construction";

    Database other(file_);
    Sqlite plain(file_);
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"insert", [&] { db_.insert(record("b")); }},
        {"open counted", [&] { db_.incrementOpenCount("a"); }},
        {"thumbnail", [&] { db_.updateThumbnailPath("a", "/t/a.jpg"); }},
        {"moved", [&] { db_.movePath("/p/a.png", "/p/z.png"); }},
        {"another store's delete", [&] { other.deleteById("b"); }},
        {"a plain connection", [&] { plain.write([](SqliteConnection& c) { c.execute("DELETE FROM screenshots"); }); }},
    };
    for (const auto& [name, write] : writes) {
        write();
        EXPECT_TRUE(version.changed()) << name;
        EXPECT_FALSE(version.changed()) << name << ": told once";
        db_.recentScreenshots(40);
        other.counts();
        EXPECT_FALSE(version.changed()) << name << ": reads";
    }
}

TEST_F(StoreVersionTest, AFileThatCannotBeReadNeverChanges) {
    const std::string missing = dir_ / "missing.db";
    const std::string notAStore = dir_ / "not-a-store.db";
    std::ofstream(notAStore) << std::string(8192, 'x');
    for (const std::string& path : {missing, notAStore}) {
        StoreVersion version(path);
        EXPECT_FALSE(version.changed()) << path;
        EXPECT_FALSE(version.changed()) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "looking creates nothing";
}

// A damaged store moved aside for a new one, or a backup restored over it:
// the file at the path is another store, which is a change once, and whose
// own writes count from then on. A file that only appears later counts too.
TEST_F(StoreVersionTest, AFilePutInTheStoresPlaceIsAChange) {
    StoreVersion version(file_);
    const std::string other = dir_ / "other.db";
    {
        Database replacement(other);
        replacement.insert(record("r"));
    }
    std::filesystem::rename(other, file_);
    EXPECT_TRUE(version.changed()) << "another file in its place";
    EXPECT_FALSE(version.changed()) << "told once";
    Database now(file_);
    now.insert(record("s"));
    EXPECT_TRUE(version.changed()) << "a write to the new file";

    const std::string later = dir_ / "later.db";
    StoreVersion waiting(later);
    EXPECT_FALSE(waiting.changed());
    Database appeared(later);
    EXPECT_TRUE(waiting.changed()) << "the file made after the construction";
    EXPECT_FALSE(waiting.changed());
}

// A look that kept its read transaction open would hold every later
// checkpoint back, and the write-ahead log would grow without end.
TEST_F(StoreVersionTest, ALookLeavesNoReadTransactionOpen) {
    StoreVersion version(file_);
    db_.insert(record("a"));
    ASSERT_TRUE(version.changed());
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &plain), SQLITE_OK);
    // Reads the schema first: a connection checkpoints only once it knows the file is in WAL mode.
    ASSERT_EQ(sqlite3_exec(plain, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr), SQLITE_OK);
    int logFrames = -1, checkpointed = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(plain, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed),
              SQLITE_OK)
        << sqlite3_errmsg(plain);
    sqlite3_close(plain);
    EXPECT_EQ(std::filesystem::file_size(file_ + "-wal"), 0u) << "the whole log was checkpointed";
}

}  // namespace
}  // namespace kaviplex
