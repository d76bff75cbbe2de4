#include "Database.h"

#include "ChangeLog.h"

#include "Log.h"
#include "Paths.h"
#include "Sqlite.h"
#include "Text.h"
#include "TextRanking.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kaviplex {

namespace {

// The first schema: the records, their full-text index over the recognised
// text (external content: the index reads the text from "screenshots" and
// shares its rowids) and the triggers that keep the index in step within the
// same transaction as every change.
constexpr const char* schemaV1 = R"sql(
CREATE TABLE "screenshots" (
    "id" TEXT PRIMARY KEY NOT NULL,
    "path" TEXT NOT NULL UNIQUE,
    "createdAt" DATETIME NOT NULL,
    "ocrText" TEXT NOT NULL DEFAULT '',
    "openCount" INTEGER NOT NULL DEFAULT 0,
    "lastOpenedAt" DATETIME,
    "embedding" BLOB,
    "thumbnailPath" TEXT
);
CREATE VIRTUAL TABLE "screenshots_fts" USING fts5(ocrText, tokenize='porter unicode61', content='screenshots');
CREATE TRIGGER "__screenshots_fts_ai" AFTER INSERT ON "screenshots" BEGIN
    INSERT INTO "screenshots_fts"("rowid", "ocrText") VALUES (new."rowid", new."ocrText");
END;
CREATE TRIGGER "__screenshots_fts_ad" AFTER DELETE ON "screenshots" BEGIN
    INSERT INTO "screenshots_fts"("screenshots_fts", "rowid", "ocrText") VALUES ('delete', old."rowid", old."ocrText");
END;
CREATE TRIGGER "__screenshots_fts_au" AFTER UPDATE ON "screenshots" BEGIN
    INSERT INTO "screenshots_fts"("screenshots_fts", "rowid", "ocrText") VALUES ('delete', old."rowid", old."ocrText");
    INSERT INTO "screenshots_fts"("rowid", "ocrText") VALUES (new."rowid", new."ocrText");
END;
INSERT INTO "screenshots_fts"("screenshots_fts") VALUES ('rebuild');
)sql";

// The second: the size and modification time (nanoseconds since 1970) of
// the file each record was recognised from, so that a scan tells a changed
// file without reading it; records of the first schema have none until a
// scan fills them in. The index of the text is written again only when the
// text changes, not when a record's path, opens or stamp do.
constexpr const char* schemaV2 = R"sql(
ALTER TABLE "screenshots" ADD COLUMN "fileSize" INTEGER;
ALTER TABLE "screenshots" ADD COLUMN "fileModifiedAt" INTEGER;
DROP TRIGGER "__screenshots_fts_au";
CREATE TRIGGER "__screenshots_fts_au" AFTER UPDATE OF "ocrText" ON "screenshots" BEGIN
    INSERT INTO "screenshots_fts"("screenshots_fts", "rowid", "ocrText") VALUES ('delete', old."rowid", old."ocrText");
    INSERT INTO "screenshots_fts"("rowid", "ocrText") VALUES (new."rowid", new."ocrText");
END;
)sql";

// The third: an index on the creation date, so that the recent list reads
// its newest rows instead of sorting them all, and one that holds every
// column a pass over the files reads (the scan, the launch clean-up), so
// that it never reads the texts and vectors: a third of the time at
// 100,000 records, for 3 % more file.
constexpr const char* schemaV3 = R"sql(
CREATE INDEX "screenshots_createdAt" ON "screenshots"("createdAt");
CREATE INDEX "screenshots_files" ON "screenshots"("path", "id", "fileSize", "fileModifiedAt", "thumbnailPath");
)sql";

// Whether the row named `row` ("new", "old" or "" for the row in hand) is
// one that allScreenshots() lists, judged by SQL alone for the form in which
// the store writes it: text id, path and text, and a date of 23 characters
// that is a real day and time within the years a Date holds. A row that
// fails it may still be listed (a date written in another form that reads);
// counts() reads those few rows whole and judges them as the lists do.
std::string plainlyListed(const std::string& row) {
    const std::string r = row.empty() ? "" : row + ".";
    const std::string date = r + "\"createdAt\"";
    return "(typeof(" + r + "\"id\") = 'text' AND typeof(" + r + "\"path\") = 'text' AND typeof(" + r +
           "\"ocrText\") = 'text' AND typeof(" + date + ") = 'text' AND length(CAST(" + date + " AS BLOB)) = 23 AND " +
           date +
           " GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]' AND " +
           // Compared as text: the column's numeric affinity would make a number of '2261'.
           "substr(" + date + ", 1, 4) BETWEEN '1678' AND '2261' AND substr(" + date + ", 12, 2) < '24' AND " +
           // A day that does not exist (the 30th of February) comes back as another.
           "date(julianday(substr(" + date + ", 1, 10))) IS substr(" + date + ", 1, 10))";
}

// The events the counting triggers follow, and a trigger on the records
// that runs `body` for each row that meets `condition`.
const std::string inserted = R"(AFTER INSERT ON "screenshots")";
const std::string deleted = R"(AFTER DELETE ON "screenshots")";
const std::string updated = R"(AFTER UPDATE OF "id", "path", "createdAt", "ocrText", "embedding" ON "screenshots")";

std::string trigger(const std::string& name, const std::string& event, const std::string& condition,
                    const std::string& body) {
    return "CREATE TRIGGER \"" + name + "\" " + event + " WHEN " + condition + " BEGIN " + body + " END;\n";
}

// The fourth: how many records there are, with text and with an embedding,
// kept in a row of their own by triggers in the same transaction as every
// change, so that the settings window reads three numbers instead of every
// row (a third of a second at 100,000 records). The rows that the triggers
// cannot judge plainly are indexed apart, for counts() to judge one by one.
// clang-format off
std::string schemaV4() {
    // The change that one row, `row`, makes to the counts.
    auto count = [](const std::string& sign, const std::string& row) {
        return R"(UPDATE "screenshot_counts" SET "total" = "total" )" + sign + R"( 1, "withText" = "withText" )" +
               sign + " (" + row + R"(."ocrText" != ''), "withEmbedding" = "withEmbedding" )" + sign +
               " (typeof(" + row + R"(."embedding") = 'blob');)";
    };
    return R"(CREATE TABLE "screenshot_counts" ("total" INTEGER NOT NULL, "withText" INTEGER NOT NULL, )"
           R"("withEmbedding" INTEGER NOT NULL);
INSERT INTO "screenshot_counts" SELECT count(*), coalesce(sum("ocrText" != ''), 0), )"
           R"(coalesce(sum(typeof("embedding") = 'blob'), 0)
    FROM "screenshots" WHERE )" + plainlyListed("") + R"(;
CREATE INDEX "screenshots_unplain" ON "screenshots"("createdAt") WHERE NOT )" + plainlyListed("") + ";\n" +
           trigger("screenshot_counts_ai", inserted, plainlyListed("new"), count("+", "new")) +
           trigger("screenshot_counts_ad", deleted, plainlyListed("old"), count("-", "old")) +
           trigger("screenshot_counts_au_old", updated, plainlyListed("old"), count("-", "old")) +
           trigger("screenshot_counts_au_new", updated, plainlyListed("new"), count("+", "new"));
}
// clang-format on

// The fifth: the change log (ChangeLog.h), so that what a reader derived
// from the records follows a write by re-reading the rows it changed. Its
// first entry (row 0, no record) keeps it from ever being empty.
std::string schemaV5() {
    return R"sql(
CREATE TABLE "changes" ("sequence" INTEGER PRIMARY KEY, "row" INTEGER NOT NULL);
INSERT INTO "changes"("row") VALUES (0);
CREATE TRIGGER "__changes_ai" AFTER INSERT ON "screenshots" BEGIN
    INSERT INTO "changes"("row") VALUES (new."rowid");
END;
CREATE TRIGGER "__changes_ad" AFTER DELETE ON "screenshots" BEGIN
    INSERT INTO "changes"("row") VALUES (old."rowid");
END;
CREATE TRIGGER "__changes_au" AFTER UPDATE OF "id", "ocrText", "embedding" ON "screenshots" BEGIN
    INSERT INTO "changes"("row") VALUES (new."rowid");
END;
CREATE TRIGGER "__changes_trim" AFTER INSERT ON "changes" BEGIN
    DELETE FROM "changes" WHERE "sequence" <= new."sequence" - )sql" +
           std::to_string(changeLogLength) + R"sql(;
END;
)sql";
}

// The sixth: how many of the counted vectors have each length, kept by
// triggers as the counts are, so that counts() takes the vectors an earlier
// model made off the count without reading every row.
std::string schemaV6() {
    auto lengthOf = [](const std::string& row) { return "length(" + row + R"(."embedding"))"; };
    auto counted = [](const std::string& row) {
        return "typeof(" + row + R"(."embedding") = 'blob' AND )" + plainlyListed(row);
    };
    auto removed = [&](const std::string& row) {
        return R"(UPDATE "embedding_lengths" SET "records" = "records" - 1 WHERE "bytes" = )" + lengthOf(row) + ";";
    };
    auto added = [&](const std::string& row) {
        return R"(INSERT INTO "embedding_lengths" VALUES ()" + lengthOf(row) +
               R"(, 1) ON CONFLICT ("bytes") DO UPDATE SET "records" = "records" + 1;)";
    };
    return R"(CREATE TABLE "embedding_lengths" ("bytes" INTEGER PRIMARY KEY, "records" INTEGER NOT NULL);)"
           "\n"
           R"(INSERT INTO "embedding_lengths" SELECT length("embedding"), count(*) FROM "screenshots" WHERE )" +
           counted("screenshots") + " GROUP BY 1;\n" +
           trigger("embedding_lengths_ai", inserted, counted("new"), added("new")) +
           trigger("embedding_lengths_ad", deleted, counted("old"), removed("old")) +
           trigger("embedding_lengths_au_old", updated, counted("old"), removed("old")) +
           trigger("embedding_lengths_au_new", updated, counted("new"), added("new"));
}

constexpr const char* columns[] = {"id",        "path",         "createdAt", "ocrText",
                                   "openCount", "lastOpenedAt", "embedding", "thumbnailPath"};

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The MATCH text of a query: the phrase of all its words, or all its words
// with a prefix star on those of four or more characters. With
// `wordsAsStrings` every word is an FTS5 string, so that the punctuation in
// it is text to find rather than query syntax.
std::string matchText(const std::string& query, bool wordsAsStrings, bool prefixes = true) {
    auto written = [wordsAsStrings](const std::string& text) {
        if (!wordsAsStrings)
            return text;
        std::string string = "\"";
        for (char c : text)
            string += c == '"' ? std::string("\"\"") : std::string(1, c);  // a quote inside is written twice
        return string + "\"";
    };
    std::vector<std::string> words = Text::words(query);
    std::string phrase;
    std::string prefixed;
    for (const std::string& word : words) {
        const char* separator = phrase.empty() ? "" : " ";
        phrase += separator + word;
        prefixed += separator + written(word) + (prefixes && Text::characterCount(word) > 3 ? "*" : "");
    }
    if (words.size() <= 1)
        return prefixed;
    return "(" + (wordsAsStrings ? written(phrase) : "\"" + phrase + "\"") + ") OR (" + prefixed + ")";
}

constexpr std::string_view logCategory = "Store";

std::vector<SqliteMigration> migrations() {
    return {{"v1", [](SqliteConnection& db) { db.executeScript(schemaV1); }},
            {"v2", [](SqliteConnection& db) { db.executeScript(schemaV2); }},
            {"v3", [](SqliteConnection& db) { db.executeScript(schemaV3); }},
            {"v4", [](SqliteConnection& db) { db.executeScript(schemaV4()); }},
            {"v5", [](SqliteConnection& db) { db.executeScript(schemaV5()); }},
            {"v6", [](SqliteConnection& db) { db.executeScript(schemaV6()); }}};
}

// The files SQLite keeps beside the store's file, whose names follow it.
const std::vector<std::string> journalSuffixes{"-wal", "-shm", "-journal"};
// Those of them a connection in WAL mode keeps open.
constexpr const char* journalNames[] = {"-wal", "-shm"};

bool hasRoom(const std::string& file) {
    struct statvfs disk {};
    return statvfs(file.c_str(), &disk) == 0 &&
           static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= Database::roomToWrite;
}

// SQLite's word that the file itself is damaged, whichever call found it.
bool isDamage(const SqliteError& error) {
    return error.primaryCode() == SQLITE_CORRUPT || error.primaryCode() == SQLITE_NOTADB;
}

// The index holds the text of every screenshot, so its file is for its owner
// only, whatever the umask. A new file is made here with that mode, and
// SQLite gives its -wal and -shm files the mode of the database file; an
// older file more open than that is tightened. A file that cannot be made
// is left to SQLite, which reports why.
void keepPrivate(const std::string& file) {
    constexpr mode_t privateMode = S_IRUSR | S_IWUSR;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateMode);
    if (fd >= 0) {
        ::fchmod(fd, privateMode);  // the umask may have taken the owner's bits
        ::close(fd);
    }
    std::string tightened;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string path = file + suffix;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777 & ~privateMode) == 0)
            continue;
        char modes[32];
        std::snprintf(modes, sizeof modes, " (%04o to %04o)", st.st_mode & 07777, st.st_mode & privateMode);
        if (::chmod(path.c_str(), st.st_mode & privateMode) == 0)
            tightened += (tightened.empty() ? "" : ", ") + path + modes;
        else
            Log::error(logCategory, "Cannot make " + path + " private: " + std::strerror(errno));
    }
    if (!tightened.empty())
        Log::notice(logCategory, "Made the index files readable by their owner only: " + tightened);
}

}  // namespace

Database::Database(std::optional<std::string> path) {
    if (path) {
        file_ = *path;
    } else {
        std::string folder = Paths::kaviplexDirectory();
        Paths::createPrivateDirectory(folder);
        file_ = folder + "/kaviplex.db";
    }
    install(openConnection());
}

Database::~Database() = default;

Database::Connection Database::openConnection() const {
    keepPrivate(file_);
    Connection opened;
    try {
        try {
            opened.sqlite = std::make_unique<Sqlite>(file_);
        } catch (const SqliteError& e) {
            // Making or growing the -wal and -shm files fails with "disk I/O
            // error" or "database or disk is full". They are left behind
            // (the -shm empty or a few bytes); SQLite takes them up again
            // at the next opening.
            if ((e.primaryCode() != SQLITE_IOERR && e.primaryCode() != SQLITE_FULL) || hasRoom(file_))
                throw;
            opened.sqlite = std::make_unique<Sqlite>(file_, Sqlite::Access::readOnlyUnchanging);
            // A file never written has no records to read: the error stands.
            const bool hasSchema = opened.sqlite->read([](SqliteConnection& db) {
                return !db.fetchAll(R"(SELECT 1 FROM sqlite_schema WHERE name = 'applied_migrations')", {},
                                    [](const SqliteRow&) { return true; })
                            .empty();
            });
            if (!hasSchema)
                throw;
            std::string reason = "The disk holding the index " + file_ + " is full (" + e.what() +
                                 "); the index is open for reading only until there is room";
            struct stat wal {};
            if (::stat((file_ + "-wal").c_str(), &wal) == 0 && wal.st_size > 0)
                reason += ", and what the last run wrote after its last checkpoint (the -wal file) is not read";
            opened.status = {Status::State::full, reason};
            opened.code = SQLITE_FULL;
        }
        opened.file = identity(file_);
        std::vector<std::string> unknown;
        if (opened.status.state == Status::State::ready)
            unknown = opened.sqlite->migrate(migrations());
        if (!unknown.empty()) {
            std::string names;
            for (const std::string& identifier : unknown)
                names += (names.empty() ? "\"" : ", \"") + identifier + "\"";
            const std::string reason = "The index " + file_ +
                                       " was written by a newer version of Kaviplex (its schema has " + names +
                                       "); it is open for reading only";
            opened.sqlite->refuseWrites(reason);
            opened.status = {Status::State::readOnly, reason};
            opened.code = SQLITE_READONLY;
        }
        opened.keepsCounts = opened.sqlite->read([](SqliteConnection& db) {
            return db.fetchAll("SELECT 1 AS kept FROM applied_migrations WHERE identifier IN ('v4', 'v6')", {},
                               [](const SqliteRow& row) { return row.value("kept"); })
                       .size() == 2;
        });
        const bool logged = opened.sqlite->read([](SqliteConnection& db) {
            return !db.fetchAll(R"(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'changes')", {},
                                [](const SqliteRow&) { return true; })
                        .empty();
        });
        if (logged) {
            opened.ranking = std::make_unique<TextRanking>();
            opened.ranking->install(*opened.sqlite);
        }
    } catch (const SqliteError& e) {
        if (!isDamage(e))
            throw;
        opened.sqlite.reset();
        opened.ranking.reset();
        opened.file = identity(file_);
        opened.status = {Status::State::damaged, "The index " + file_ + " is damaged: " + e.what()};
        opened.code = e.code();
    }
    return opened;
}

void Database::install(Connection connection) {
    // Numbers the openings of every store in the process, so that a stamp
    // of one is never taken for a stamp of another.
    static std::atomic<std::uint64_t> openings{0};
    std::unique_ptr<Sqlite> closing;
    {
        std::lock_guard guard(interruptMutex_);
        if (interrupted_ && connection.sqlite)
            connection.sqlite->interrupt();
        closing = std::exchange(db_, std::move(connection.sqlite));
    }
    closing.reset();
    ranking_ = std::move(connection.ranking);  // after the connection that called the old one
    keepsCounts_ = connection.keepsCounts;
    opened_ = connection.file;
    for (auto& journal : openedJournals_)
        journal.reset();
    noteJournals();
    loggedFaults_.clear();
    opening_ = ++openings;
    {
        std::lock_guard guard(statusMutex_);
        status_ = connection.status;
        stateCode_ = connection.code;
    }
    if (connection.status.state != Status::State::ready)
        Log::error(logCategory, connection.status.reason);
}

std::string Database::moveDamagedAside() {
    std::unique_lock replacing(connectionMutex_);
    if (status().state != Status::State::damaged)
        throw std::logic_error("The index " + file_ + " is not damaged");
    // The damaged connection stays open until the new store is ready, so
    // that a failure leaves everything as it was. SQLite does not copy the
    // WAL of a file that was moved into it when the last connection closes,
    // nor delete its journals by their old names, now the new store's.
    const std::string copy = Paths::keepAside(file_, journalSuffixes);
    Connection fresh;
    try {
        fresh = openConnection();
        if (fresh.status.state != Status::State::ready)
            throw SqliteError(fresh.code, fresh.status.reason);
    } catch (...) {
        fresh = {};
        // Only what the failed opening made is in the file's place now.
        for (const std::string& suffix : journalSuffixes)
            ::unlink((file_ + suffix).c_str());
        ::unlink(file_.c_str());
        try {
            Paths::putBack(copy, file_, journalSuffixes);
        } catch (const std::exception& e) {
            Log::error(logCategory, "The damaged index stays at " + copy + ": " + e.what());
        }
        throw;
    }
    install(std::move(fresh));
    {
        std::lock_guard guard(statusMutex_);
        replacement_.reset();
    }
    Log::notice(logCategory, "The damaged index was moved aside as " + copy + ", with its journals, and " + file_ +
                                 " was made anew");
    return copy;
}

void Database::reopen() {
    std::unique_lock replacing(connectionMutex_);
    install(openConnection());
}

// With connectionMutex_ held (alone, or shared and fileCheckMutex_ too).
void Database::noteJournals() {
    if (!opened_ || identity(file_) != opened_)
        return;
    for (std::size_t k = 0; k < std::size(journalNames); ++k)
        if (!openedJournals_[k])
            openedJournals_[k] = identity(file_ + journalNames[k]);
}

std::optional<Database::FileIdentity> Database::identity(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return std::nullopt;
    return FileIdentity{file.st_dev, file.st_ino};
}

void Database::followFile() {
    {
        std::lock_guard guard(fileCheckMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!fileUnfollowed_ && now - lastFileCheck_ < fileCheckInterval)
            return;
        lastFileCheck_ = now;
    }
    {
        std::shared_lock held(connectionMutex_);
        if (identity(file_) == opened_) {
            std::lock_guard guard(fileCheckMutex_);
            noteJournals();  // SQLite may have made them since the opening
            return;
        }
    }
    std::optional<Replacement> found;
    {
        std::unique_lock replacing(connectionMutex_);
        const std::optional<FileIdentity> there = identity(file_);
        if (there == opened_)
            return;  // another write followed it meanwhile
        // The WAL and shared memory at the file's name, when they are those
        // of the file opened, would have a new connection read their pages
        // into the file now there. What they hold goes into the file opened
        // (wherever it is now) as far as it can, and the names are left to
        // the new file; journals that came with it are its own. The
        // old connections keep reading through what they have open, and
        // SQLite neither copies nor deletes the journals of a file that has
        // moved when they close.
        if (db_)
            db_->checkpoint();
        for (std::size_t k = 0; k < std::size(journalNames); ++k)
            if (openedJournals_[k] && identity(file_ + journalNames[k]) == openedJournals_[k])
                ::unlink((file_ + journalNames[k]).c_str());
        try {
            install(openConnection());
        } catch (...) {
            std::lock_guard guard(fileCheckMutex_);
            fileUnfollowed_ = true;
            throw;
        }
        {
            std::lock_guard guard(fileCheckMutex_);
            fileUnfollowed_ = false;
        }
        found = Replacement{!there};
        std::lock_guard guard(statusMutex_);
        replacement_ = found;
    }
    Log::notice(
        logCategory,
        found->deleted
            ? "The index " + file_ + " was deleted while Kaviplex ran; a new one was made in its place"
            : "The index " + file_ + " was replaced by another file while Kaviplex ran; Kaviplex now uses that file");
    std::lock_guard guard(onReplacedMutex_);
    if (onReplaced_)
        onReplaced_();
}

std::optional<Database::Replacement> Database::replacement() const {
    std::lock_guard guard(statusMutex_);
    return replacement_;
}

void Database::setOnReplaced(std::function<void()> callback) {
    std::lock_guard guard(onReplacedMutex_);
    onReplaced_ = std::move(callback);
}

Database::Status Database::status() const {
    std::lock_guard guard(statusMutex_);
    return status_;
}

void Database::interrupt() noexcept {
    std::lock_guard guard(interruptMutex_);
    interrupted_ = true;
    if (db_)
        db_->interrupt();
}

void Database::resume() noexcept {
    std::lock_guard guard(interruptMutex_);
    interrupted_ = false;
    if (db_)
        db_->resume();
}

bool Database::enter(Status::State state, const std::string& reason, int code) {
    std::lock_guard guard(statusMutex_);
    // Damage outranks every other state and stays until the file is moved aside.
    if (status_.state == Status::State::damaged || status_.state == state)
        return false;
    status_ = {state, reason};
    stateCode_ = code;
    Log::error(logCategory, reason);
    return true;
}

void Database::setOnDamage(std::function<void(const SqliteError&)> found) {
    std::lock_guard guard(statusMutex_);
    onDamage_ = std::move(found);
}

void Database::damageFound(const SqliteError& damage) {
    if (!enter(Status::State::damaged, damage.what(), damage.code()))
        return;
    // Told on: a store that learns of the damage from another tells its own
    // followers, and the one that found it is damaged already.
    std::function<void(const SqliteError&)> found;
    {
        std::lock_guard guard(statusMutex_);
        found = onDamage_;
    }
    if (found)
        found(damage);
}

void Database::takeUpWritingIfRoom() {
    if (status().state != Status::State::full || !hasRoom(file_))
        return;
    std::unique_lock replacing(connectionMutex_);
    if (status().state != Status::State::full)
        return;  // another call did meanwhile
    try {
        Connection opened = openConnection();
        if (opened.status.state == Status::State::full)
            return;  // the room went again
        install(std::move(opened));
    } catch (const std::exception& e) {
        if (std::exchange(writingRefused_, e.what()) != e.what())
            Log::error(logCategory, "The index " + file_ + " stays open for reading only: " + e.what());
        return;
    }
    writingRefused_.clear();
    Log::notice(logCategory, "The disk holding the index has room again: " + file_ + " is open for writing");
}

template <class Block>
auto Database::run(bool writing, Block&& block) {
    takeUpWritingIfRoom();
    if (writing)
        followFile();
    std::shared_lock connection(connectionMutex_);
    bool unchanging = false;
    {
        std::lock_guard guard(statusMutex_);
        if (status_.state == Status::State::damaged || (writing && status_.state == Status::State::full))
            throw SqliteError(stateCode_, status_.reason);
        unchanging = status_.state == Status::State::full;
    }
    try {
        return writing ? db_->write(std::forward<Block>(block)) : db_->read(std::forward<Block>(block));
    } catch (const SqliteError& e) {
        // A connection that takes the file for unchanging may read pages of
        // two versions when another process writes after all: that proves
        // no damage.
        if (isDamage(e) && !unchanging)
            damageFound(SqliteError(e.code(), "The index " + file_ + " is damaged: " + e.what()));
        throw;
    }
}

template <class Block>
auto Database::read(Block&& block) {
    return run(false, std::forward<Block>(block));
}

template <class Block>
auto Database::write(Block&& block) {
    return run(true, std::forward<Block>(block));
}

bool Database::keep(const SqliteRow& row, const std::string& id, const std::vector<ColumnFault>& faults) {
    if (faults.empty())
        return true;
    SqliteValue rowid = row.value("rowid");
    const std::int64_t number = rowid.get<std::int64_t>() ? *rowid.get<std::int64_t>() : -1;
    bool whole = true;
    for (const ColumnFault& fault : faults) {
        whole = whole && !fault.required;
        if (loggedFaults_.emplace(number, fault.column).second)
            Log::error(logCategory, "Row " + std::to_string(number) + " (id \"" + id + "\"): column \"" + fault.column +
                                        "\" " + fault.reason +
                                        (fault.required ? "; the row is left out of lists" : "; the value is ignored"));
    }
    return whole;
}

std::vector<Screenshot> Database::screenshots(SqliteConnection& db, std::string_view sql,
                                              const std::vector<SqliteValue>& arguments) {
    std::vector<Screenshot> kept;
    db.query(sql, arguments, [&](const SqliteRow& row) {
        DecodedScreenshot decoded = decodeScreenshot(row);
        if (keep(row, decoded.screenshot.id, decoded.faults))
            kept.push_back(std::move(decoded.screenshot));
    });
    return kept;
}

void Database::insert(const Screenshot& screenshot, std::optional<FileStamp> stamp) {
    SqliteArguments values = rowValues(screenshot);
    values.emplace_back(stamp ? std::optional(stamp->size) : std::nullopt);
    values.emplace_back(stamp ? std::optional(stamp->modifiedAt) : std::nullopt);
    write([&](SqliteConnection& db) {
        db.execute(
            R"(INSERT INTO "screenshots" ("id", "path", "createdAt", "ocrText", "openCount", "lastOpenedAt", )"
            R"("embedding", "thumbnailPath", "fileSize", "fileModifiedAt") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
            values);
    });
}

void Database::update(const Screenshot& screenshot) {
    write([&](SqliteConnection& db) {
        // Every column of the record that the table has, the key excepted.
        auto present = db.fetchAll(R"(SELECT name FROM pragma_table_info('screenshots'))", {},
                                   [](const SqliteRow& row) { return *row.value("name").get<std::string>(); });
        std::vector<SqliteValue> values = rowValues(screenshot);
        std::string assignments;
        SqliteArguments arguments;
        for (std::size_t i = 1; i < std::size(columns); ++i) {
            if (std::find(present.begin(), present.end(), columns[i]) == present.end())
                continue;
            assignments += (assignments.empty() ? "" : ", ") + quoted(columns[i]) + " = ?";
            arguments.push_back(std::move(values[i]));
        }
        arguments.emplace_back(screenshot.id);
        db.execute(R"(UPDATE "screenshots" SET )" + assignments + R"( WHERE "id" = ?)", arguments);
        if (db.changes() == 0)
            throw RecordNotFound("no screenshot has the id " + screenshot.id);
    });
}

bool Database::updateEmbedding(const std::string& id, const Blob& embedding, const std::optional<std::string>& ofText) {
    return write([&](SqliteConnection& db) {
        db.execute("UPDATE screenshots SET embedding = ?1 WHERE id = ?2 AND (?3 IS NULL OR ocrText = ?3)",
                   {embedding, id, ofText ? SqliteValue(*ofText) : SqliteValue()});
        return db.changes() > 0;
    });
}

bool Database::updateThumbnailPath(const std::string& id, const std::string& thumbnailPath) {
    return write([&](SqliteConnection& db) {
        db.execute("UPDATE screenshots SET thumbnailPath = ? WHERE id = ?", {thumbnailPath, id});
        return db.changes() > 0;
    });
}

bool Database::replaceContent(const Screenshot& screenshot, const FileStamp& stamp) {
    SqliteArguments values;
    values.emplace_back(formatDate(screenshot.createdAt));
    values.emplace_back(screenshot.ocrText);
    values.emplace_back(screenshot.embedding);
    values.emplace_back(screenshot.thumbnailPath);
    values.emplace_back(stamp.size);
    values.emplace_back(stamp.modifiedAt);
    values.emplace_back(screenshot.id);
    return write([&](SqliteConnection& db) {
        db.execute(R"(UPDATE "screenshots" SET "createdAt" = ?, "ocrText" = ?, "embedding" = ?, "thumbnailPath" = ?, )"
                   R"("fileSize" = ?, "fileModifiedAt" = ? WHERE "id" = ?)",
                   values);
        return db.changes() > 0;
    });
}

int Database::updateFileStamps(const std::vector<std::pair<std::string, FileStamp>>& stamps) {
    return write([&](SqliteConnection& db) {
        int found = 0;
        for (const auto& [id, stamp] : stamps) {
            db.execute(R"(UPDATE "screenshots" SET "fileSize" = ?, "fileModifiedAt" = ? WHERE "id" = ?)",
                       {stamp.size, stamp.modifiedAt, id});
            found += db.changes() > 0 ? 1 : 0;
        }
        return found;
    });
}

Database::Move Database::movePath(const std::string& from, const std::string& to) {
    return write([&](SqliteConnection& db) {
        Move move;
        if (from == to)
            return move;
        db.query("SELECT 1 FROM screenshots WHERE path = ?", {from}, [&](const SqliteRow&) { move.moved = true; });
        if (!move.moved)
            return move;
        db.query("SELECT rowid, * FROM screenshots WHERE path = ?", {to}, [&](const SqliteRow& row) {
            DecodedScreenshot decoded = decodeScreenshot(row);
            keep(row, decoded.screenshot.id, decoded.faults);
            move.replaced = std::move(decoded.screenshot);
        });
        db.execute("DELETE FROM screenshots WHERE path = ?", {to});
        db.execute("UPDATE screenshots SET path = ? WHERE path = ?", {to, from});
        return move;
    });
}

void Database::deleteById(const std::string& id) {
    write([&](SqliteConnection& db) { db.execute("DELETE FROM screenshots WHERE id = ?", {id}); });
}

std::vector<Screenshot> Database::deleteByPathPrefix(const std::string& folder) {
    // The paths under the folder, compared byte by byte (no wildcards, case
    // counts): with p the folder ending in "/", a path starts with p exactly
    // when it sorts at or after p and before p with its final "/" raised to
    // "0", the next byte. The range also lets SQLite use the index of "path".
    std::string first = folder.ends_with('/') ? folder : folder + "/";
    std::string beyond = first;
    beyond.back() = '/' + 1;
    const SqliteArguments range{first, beyond};
    // Both statements use the same condition inside one transaction, so the
    // rows returned are exactly the rows deleted, less those that cannot be
    // read whole: they are deleted too, so the DELETE runs even when the
    // list is empty.
    return write([&](SqliteConnection& db) {
        auto deleted = screenshots(db, "SELECT rowid, * FROM screenshots WHERE path >= ? AND path < ?", range);
        db.execute("DELETE FROM screenshots WHERE path >= ? AND path < ?", range);
        return deleted;
    });
}

void Database::incrementOpenCount(const std::string& id) {
    std::string now = formatDate(Clock::now());
    write([&](SqliteConnection& db) {
        db.execute("UPDATE screenshots SET openCount = openCount + 1, lastOpenedAt = ? WHERE id = ?", {now, id});
    });
}

std::optional<Screenshot> Database::screenshotByPath(const std::string& path) {
    // A row that cannot be read whole is still found: the indexer must not
    // insert a second record for its file.
    return read([&](SqliteConnection& db) -> std::optional<Screenshot> {
        std::optional<Screenshot> found;
        db.query("SELECT rowid, * FROM screenshots WHERE path = ?", {path}, [&](const SqliteRow& row) {
            DecodedScreenshot decoded = decodeScreenshot(row);
            keep(row, decoded.screenshot.id, decoded.faults);
            found = std::move(decoded.screenshot);
        });
        return found;
    });
}

std::vector<Screenshot> Database::allScreenshots() {
    return read([&](SqliteConnection& db) { return screenshots(db, "SELECT rowid, * FROM screenshots", {}); });
}

namespace {

std::optional<Database::KnownFile> knownFileFromRow(const SqliteRow& row) {
    SqliteValue id = row.value("id"), path = row.value("path");
    SqliteValue size = row.value("fileSize"), modifiedAt = row.value("fileModifiedAt");
    if (!id.get<std::string>() || !path.get<std::string>())
        return std::nullopt;
    Database::KnownFile file{*id.get<std::string>(), *path.get<std::string>(), std::nullopt};
    if (size.get<std::int64_t>() && modifiedAt.get<std::int64_t>())
        file.stamp = FileStamp{*size.get<std::int64_t>(), *modifiedAt.get<std::int64_t>()};
    if (const SqliteValue thumbnail = row.value("thumbnailPath"); thumbnail.get<std::string>())
        file.thumbnailPath = *thumbnail.get<std::string>();
    return file;
}

constexpr const char* knownFileQuery = "SELECT id, path, fileSize, fileModifiedAt, thumbnailPath FROM screenshots";

}  // namespace

std::vector<Database::KnownFile> Database::knownFiles() {
    return read([&](SqliteConnection& db) {
        std::vector<KnownFile> files;
        db.query(knownFileQuery, {}, [&](const SqliteRow& row) {
            if (auto file = knownFileFromRow(row))
                files.push_back(std::move(*file));
        });
        return files;
    });
}

std::optional<Database::KnownFile> Database::knownFile(const std::string& path) {
    return read([&](SqliteConnection& db) {
        std::optional<KnownFile> found;
        db.query(std::string(knownFileQuery) + " WHERE path = ?", {path},
                 [&](const SqliteRow& row) { found = knownFileFromRow(row); });
        return found;
    });
}

Database::Counts Database::counts(std::optional<std::size_t> embeddingLength) {
    // Judged as allScreenshots() judges a row: text id, path and ocrText and
    // a date that reads. Only the text's first byte is compared, not copied.
    // With a length, a vector of another length counts as none.
    static const std::string judged =
        "SELECT typeof(id) = 'text' AND typeof(path) = 'text' AND typeof(ocrText) = 'text' AS named, createdAt, "
        "ocrText != '' AS hasText, typeof(embedding) = 'blob' AND (?1 IS NULL OR length(embedding) = ?1) "
        "AS hasEmbedding FROM screenshots";
    static const std::string unplain = judged + " INDEXED BY screenshots_unplain WHERE NOT " + plainlyListed("");
    const SqliteValue bytes =
        embeddingLength ? SqliteValue(static_cast<std::int64_t>(*embeddingLength * sizeof(double))) : SqliteValue();
    return read([&](SqliteConnection& db) {
        Counts counts;
        auto judge = [&](const SqliteRow& row) {
            const SqliteValue date = row.value("createdAt");
            const std::string* text = date.get<std::string>();
            if (row.value("named") != SqliteValue(1) || !text || !parseDate(*text))
                return;
            ++counts.total;
            counts.withText += row.value("hasText") == SqliteValue(1) ? 1 : 0;
            counts.withEmbedding += row.value("hasEmbedding") == SqliteValue(1) ? 1 : 0;
        };
        // A newer version's store that this build could not bring to its
        // fourth and sixth schemas keeps no counts: its rows are judged one
        // by one.
        if (!keepsCounts_) {
            db.query(judged, {bytes}, judge);
            return counts;
        }
        auto number = [](const SqliteRow& row, const char* column) {
            const SqliteValue value = row.value(column);
            const std::int64_t* n = value.get<std::int64_t>();
            return n ? *n : 0;
        };
        db.query(R"(SELECT "total", "withText", "withEmbedding" FROM "screenshot_counts")", {},
                 [&](const SqliteRow& row) {
                     counts = {number(row, "total"), number(row, "withText"), number(row, "withEmbedding")};
                 });
        if (embeddingLength)
            db.query(R"(SELECT coalesce(sum("records"), 0) AS other FROM "embedding_lengths" WHERE "bytes" IS NOT ?)",
                     {bytes}, [&](const SqliteRow& row) { counts.withEmbedding -= number(row, "other"); });
        db.query(unplain, {bytes}, judge);
        return counts;
    });
}

std::vector<Screenshot> Database::recentScreenshots(int limit) {
    // Sorting only dates and rowids, then reading the few rows chosen, spares
    // the sorter every row's text and embedding: two to four times faster
    // than sorting whole rows once there are thousands.
    return read([&](SqliteConnection& db) {
        return screenshots(db,
                           "SELECT rowid, * FROM screenshots WHERE rowid IN "
                           "(SELECT rowid FROM screenshots ORDER BY createdAt DESC LIMIT ?) "
                           "ORDER BY createdAt DESC",
                           {limit});
    });
}

std::vector<std::pair<Screenshot, double>> Database::searchFTS(const std::string& query, int limit) {
    return searchMatch(ftsQuery(query), limit);
}

void Database::prepareSearch() {
    read([&](SqliteConnection& db) {
        if (ranking_)
            ranking_->catchUp(db);
    });
}

std::vector<std::pair<Screenshot, double>> Database::searchMatch(const std::string& matchText, int limit) {
    return read([&](SqliteConnection& db) {
        // Ranked on the text index alone, and only the best rows read whole.
        if (ranking_)
            ranking_->catchUp(db);
        const std::string sql = std::string(
                                    "SELECT screenshots.rowid, screenshots.*, hits.score\n"
                                    "FROM (SELECT rowid, ") +
                                (ranking_ ? TextRanking::functionName : "bm25") +
                                "(screenshots_fts) AS score\n"
                                "      FROM screenshots_fts WHERE screenshots_fts MATCH ?\n"
                                "      ORDER BY score LIMIT ?) AS hits\n"
                                "JOIN screenshots ON screenshots.rowid = hits.rowid\n"
                                "ORDER BY hits.score";
        std::vector<std::pair<Screenshot, double>> hits;
        db.query(sql, {matchText, limit}, [&](const SqliteRow& row) {
            DecodedScreenshot decoded = decodeScreenshot(row);
            if (!keep(row, decoded.screenshot.id, decoded.faults))
                return;
            SqliteValue score = row.value("score");
            const double* real = score.get<double>();
            hits.emplace_back(std::move(decoded.screenshot), real ? *real : 0.0);
        });
        return hits;
    });
}

std::vector<std::int64_t> Database::rowsToEmbed(std::size_t embeddingLength) {
    return read([&](SqliteConnection& db) {
        return db.fetchAll(
            "SELECT rowid FROM screenshots WHERE typeof(ocrText) = 'text' AND ocrText != '' AND "
            "(typeof(embedding) != 'blob' OR length(embedding) != ?) ORDER BY rowid",
            {SqliteValue(static_cast<std::int64_t>(embeddingLength * sizeof(double)))},
            [](const SqliteRow& row) { return *row.value("rowid").get<std::int64_t>(); });
    });
}

std::vector<Database::StoredEmbedding> Database::embeddings(const std::optional<std::vector<std::int64_t>>& rows) {
    std::vector<StoredEmbedding> found;
    forEachEmbedding(rows, [&](StoredEmbedding&& stored) { found.push_back(std::move(stored)); });
    return found;
}

void Database::forEachEmbedding(const std::optional<std::vector<std::int64_t>>& rows,
                                const std::function<void(StoredEmbedding&&)>& visit) {
    // Like allScreenshots(), a scan of the table, so the rows come in the
    // same (rowid) order.
    read([&](SqliteConnection& db) {
        auto take = [&](const SqliteRow& row) {
            SqliteValue rowid = row.value("rowid"), id = row.value("id"), embedding = row.value("embedding");
            std::vector<ColumnFault> faults;
            if (!id.get<std::string>())
                faults.push_back({"id", wrongKind(id, "text"), true});
            if (!embedding.get<Blob>())
                faults.push_back({"embedding", wrongKind(embedding, "a blob"), false});
            if (faults.empty())
                visit({*rowid.get<std::int64_t>(), std::get<std::string>(std::move(id.storage)),
                       std::get<Blob>(std::move(embedding.storage))});
            else
                keep(row, id.get<std::string>() ? *id.get<std::string>() : "?", faults);
        };
        if (!rows) {
            db.query("SELECT rowid, id, embedding FROM screenshots WHERE embedding IS NOT NULL", {}, take);
            return;
        }
        std::vector<std::int64_t> sorted = *rows;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        for (std::int64_t row : sorted) {
            SqliteArguments key;
            key.emplace_back(row);
            db.query("SELECT rowid, id, embedding FROM screenshots WHERE rowid = ? AND embedding IS NOT NULL", key,
                     take);
        }
    });
}

std::vector<Screenshot> Database::screenshotsByRows(const std::vector<std::int64_t>& rows) {
    return read([&](SqliteConnection& db) {
        std::vector<Screenshot> found;
        for (std::int64_t row : rows) {
            SqliteArguments key;
            key.emplace_back(row);
            for (Screenshot& screenshot : screenshots(db, "SELECT rowid, * FROM screenshots WHERE rowid = ?", key))
                found.push_back(std::move(screenshot));
        }
        return found;
    });
}

ChangedRows Database::changedRowsSince(std::optional<std::int64_t> since) {
    return read([&](SqliteConnection& db) { return ranking_ ? readChangedRows(db, since) : ChangedRows{}; });
}

Database::ChangeStamp Database::changeStamp() {
    return read([&](SqliteConnection& db) {
        ChangeStamp stamp;
        stamp.opening = opening_;
        db.query("SELECT (SELECT data_version FROM pragma_data_version) AS other, total_changes() AS own", {},
                 [&](const SqliteRow& row) {
                     stamp.otherConnections = *row.value("other").get<std::int64_t>();
                     stamp.ownChanges = *row.value("own").get<std::int64_t>();
                 });
        return stamp;
    });
}

std::string Database::ftsQuery(const std::string& query) {
    return matchText(query, false);
}

std::string Database::quotedFtsQuery(const std::string& query) {
    return matchText(query, true);
}

std::string Database::wholeWordsFtsQuery(const std::string& query) {
    return matchText(query, true, false);
}

}  // namespace kaviplex
