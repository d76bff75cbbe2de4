#pragma once
// The store: one SQLite file holding a row per indexed image and a full-text
// index of the recognised text kept in step by triggers. Every call is
// synchronous, blocks its caller until done and may throw SqliteError (Sqlite.h); a write
// is one transaction. One Database per process, shared by reference.
//
// A row that cannot be read whole (a bad id, path, createdAt or ocrText) is
// left out of every list and logged once per run; a bad optional column
// reads as absent. A file written by a newer build opens for reading only.
// A damaged file (SQLite reports it corrupt or no database, opening
// included) puts the store in the damaged state until it is moved aside:
// every call throws, so that no caller takes the damage for an empty index.
// A file that cannot be opened for writing because its disk is full is
// opened for reading as it is on disk, and for writing once the disk has
// room (see Status).
// The file and its -wal and -shm files are private to their owner.
//
// The store writes only into the file it opened: before a write, at most
// once every fileCheckInterval, it looks whether the file at its path is
// still that one (device and inode). When another file was put there, or
// the file was deleted, it opens what is there now as a new Database would
// (a new store where there is none), logs it once and then writes there.
// A file copied over the one opened keeps its inode and is not told apart.
#include "ChangeLog.h"
#include "Models.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kaviplex {

class Sqlite;
class SqliteConnection;
class SqliteError;
class TextRanking;

class Database {
public:
    // None: the default file "kaviplex.db" in the Kaviplex data folder, which
    // is created first (its failure is thrown as std::filesystem::filesystem_error).
    // A damaged file does not throw here: see status().
    explicit Database(std::optional<std::string> path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // `stamp`: the size and time of the file the record was recognised from.
    void insert(const Screenshot& screenshot, std::optional<FileStamp> stamp = std::nullopt);
    void update(const Screenshot& screenshot);  // throws RecordNotFound when no row has its id
    // Each writes its one column only, so an open counted meanwhile stays;
    // false when no row has the id.
    // With `ofText`, the embedding is written only while the record still
    // holds that text: a vector made from a text it no longer has is not.
    bool updateEmbedding(const std::string& id, const Blob& embedding,
                         const std::optional<std::string>& ofText = std::nullopt);
    bool updateThumbnailPath(const std::string& id, const std::string& thumbnailPath);
    // Writes what was recognised from a record's file anew (createdAt,
    // ocrText, embedding, thumbnailPath and the file's stamp), keeping its
    // id, path and opens; false when no row has the id.
    bool replaceContent(const Screenshot& screenshot, const FileStamp& stamp);
    // The stamps of several records (id, stamp) in one transaction; returns
    // how many of the ids have a record.
    int updateFileStamps(const std::vector<std::pair<std::string, FileStamp>>& stamps);
    // Gives the record of `from` the path `to`, in one transaction with the
    // removal of a record that had `to`, which is returned (also when it
    // cannot be read whole) so that its thumbnail can go. `moved` is false,
    // and nothing changes, when no record has `from`.
    struct Move {
        bool moved = false;
        std::optional<Screenshot> replaced;
    };
    Move movePath(const std::string& from, const std::string& to);
    void deleteById(const std::string& id);
    std::vector<Screenshot> deleteByPathPrefix(const std::string& folder);
    void incrementOpenCount(const std::string& id);
    // Also a row that cannot be read whole, with at least its id and path.
    std::optional<Screenshot> screenshotByPath(const std::string& path);
    std::vector<Screenshot> allScreenshots();

    // A record as a scan or the clean-up compares it with the folders: its
    // id, its path, the stamp of the file it was recognised from (none for a
    // record of an earlier version, which kept none) and its thumbnail. Only
    // these columns are read, so that a pass over a large index stays cheap;
    // a row without a text id and path is left out.
    struct KnownFile {
        std::string id;
        std::string path;
        std::optional<FileStamp> stamp;
        std::optional<std::string> thumbnailPath{};
    };
    std::vector<KnownFile> knownFiles();
    std::optional<KnownFile> knownFile(const std::string& path);

    // How many records allScreenshots() lists, how many of them have text
    // and how many an embedding, read without the texts and vectors. With a
    // length, only embeddings of that many values count: a vector of another
    // model is as good as none.
    struct Counts {
        std::int64_t total = 0;
        std::int64_t withText = 0;
        std::int64_t withEmbedding = 0;
        bool operator==(const Counts&) const = default;
    };
    Counts counts(std::optional<std::size_t> embeddingLength = std::nullopt);
    std::vector<Screenshot> recentScreenshots(int limit);
    std::vector<std::pair<Screenshot, double>> searchFTS(const std::string& query, int limit);

    // Reads what the full-text ranking keeps in memory, so that the first
    // search does not wait for it.
    void prepareSearch();

    // The same full-text query with a MATCH text taken as it is given.
    std::vector<std::pair<Screenshot, double>> searchMatch(const std::string& matchText, int limit);

    // The rowid, id and embedding blob of every record that has one (of
    // those among `rows`, when given), in the order in which allScreenshots()
    // lists the records. Only these columns are read: a row whose other
    // columns are bad is listed here, and left out by screenshotsByRows()
    // when its record is fetched.
    struct StoredEmbedding {
        std::int64_t row = 0;
        std::string id;
        Blob embedding;
    };
    std::vector<StoredEmbedding> embeddings(const std::optional<std::vector<std::int64_t>>& rows = std::nullopt);
    // The same, each handed to `visit` as it is read, so that a pass over
    // every record never holds all the blobs at once. `visit` must not call
    // the store.
    void forEachEmbedding(const std::optional<std::vector<std::int64_t>>& rows,
                          const std::function<void(StoredEmbedding&&)>& visit);

    // The rowids of the records with text that have no embedding of
    // `embeddingLength` values (none, or one an earlier model made), in
    // rowid order. Neither the texts nor the vectors are copied out.
    std::vector<std::int64_t> rowsToEmbed(std::size_t embeddingLength);

    // The records with these rowids, in the order of `rows`; a rowid that
    // has no record is left out.
    std::vector<Screenshot> screenshotsByRows(const std::vector<std::int64_t>& rows);

    // The rows changed after change number `since` (ChangeLog.h); rows none
    // when everything is to be read again, as it always is for a file that
    // keeps no log.
    ChangedRows changedRowsSince(std::optional<std::int64_t> since);

    // Moves on with every change of the rows, whether made through this
    // store or by another process; equal stamps mean nothing was written in
    // between. Lets a reader keep what it derived from the rows until then.
    // A store opened anew (reopen(), moveDamagedAside()) has another
    // `opening`, and its change numbers are not those of the file before.
    struct ChangeStamp {
        std::int64_t otherConnections = 0;  // SQLite's data_version
        std::int64_t ownChanges = 0;  // rows changed by this connection
        std::uint64_t opening = 0;  // the connection's number in this process
        bool operator==(const ChangeStamp&) const = default;
    };
    ChangeStamp changeStamp();

    // What the store can do: ready; readOnly (written by a newer build:
    // reads work, every write throws SqliteError SQLITE_READONLY with the
    // reason); full (its disk had no room to open the file for writing:
    // reads work, every write throws SqliteError SQLITE_FULL with the
    // reason, until the first call that finds roomToWrite free on that disk
    // opens the file anew, as reopen() does); damaged (every call throws).
    // The reason is one line for a person, empty when ready.
    struct Status {
        enum class State { ready, readOnly, full, damaged };
        State state = State::ready;
        std::string reason;
        bool operator==(const Status&) const = default;
    };
    Status status() const;

    // Runs `found` each time a call of this store finds the file damaged
    // after it opened, once the store is in the damaged state: on the thread
    // of that call, outside the store's own locks, with the error that every
    // call throws from then on. `found` may call damageFound() of another
    // store, not this one's other calls. None: nobody is told.
    void setOnDamage(std::function<void(const SqliteError& damage)> found);
    // Puts the store in the damaged state that another connection to the same
    // file found (`damage` as setOnDamage() hands it on), as if one of its own
    // calls had found it: the search's connection and the indexer's share
    // what either finds. Nothing when the store is damaged already.
    void damageFound(const SqliteError& damage);

    // The way out of the damaged state: moves the damaged file aside with
    // its journals, as "<file>.damaged-<UTC date and time>" (+ "-wal",
    // "-shm"; Paths::keepAside), and opens a new, empty store in its place,
    // ready for records. The damaged files are never deleted. The calls of
    // other threads wait until it is done, then use the new store. Returns the
    // damaged file's new name. When a step fails, the damaged files are put
    // back under their names, the store stays damaged and the error is
    // thrown (std::filesystem::filesystem_error, SqliteError;
    // std::logic_error when the store is not damaged).
    std::string moveDamagedAside();

    // Closes the connection and opens the file at path() anew, as a new
    // Database would: how a second Database on the file follows a new file
    // that took its place. Throws what opening throws, keeping the
    // connection it had.
    void reopen();

    // What the last look before a write found at path(), when it was not the
    // file opened before: another file (deleted false) or none (deleted
    // true), and the store opened there in its place. None until then, and
    // again once a damaged store was moved aside.
    struct Replacement {
        bool deleted = false;
        bool operator==(const Replacement&) const = default;
    };
    std::optional<Replacement> replacement() const;
    // Run on the writing thread, once per replacement, after the store
    // opened the file that took the place of its own and before the write
    // that found it: whatever holds a connection of its own to the file
    // (another Database) is to open it anew. It must not call this store;
    // setting it waits for a run in progress, so once set to none it is
    // never run again.
    void setOnReplaced(std::function<void()> callback);
    // How often at most a write looks at the file at path(); set before the
    // store is shared. Tests shorten it.
    std::chrono::milliseconds fileCheckInterval{1000};

    // Asks the calls of other threads to stop: from now until resume(),
    // every statement, the one in progress included, fails soon with
    // SqliteError SQLITE_INTERRUPT. The store's state stays as it was.
    void interrupt() noexcept;
    void resume() noexcept;

    // The database file.
    const std::string& path() const { return file_; }

    // The room a store in the full state waits for on its disk.
    static constexpr std::uint64_t roomToWrite = 1 << 20;

    // The FTS5 MATCH text for a user's query.
    static std::string ftsQuery(const std::string& query);

    // The same MATCH text with every word written as an FTS5 string (a
    // prefix star stays outside the quotes), for a query whose punctuation
    // is no valid FTS5 syntax.
    static std::string quotedFtsQuery(const std::string& query);

    // The quoted MATCH text without prefix stars: each word found whole.
    static std::string wholeWordsFtsQuery(const std::string& query);

private:
    template <class Block>
    auto read(Block&& block);
    template <class Block>
    auto write(Block&& block);
    template <class Block>
    auto run(bool writing, Block&& block);
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identity(const std::string& path);
    // What an opening of the file gives: a damaged file gives no
    // connection. The ranking is declared first so that it outlives the
    // connection that calls it.
    struct Connection {
        std::unique_ptr<TextRanking> ranking;
        std::unique_ptr<Sqlite> sqlite;
        bool keepsCounts = false;
        std::optional<FileIdentity> file;  // the file opened
        Status status;
        int code = 0;  // the SQLite code a store in that state throws
    };
    // Opens the file and brings its schema up to date; on a disk without
    // room, opens it for reading only (the full state). Throws what is not
    // damage.
    Connection openConnection() const;
    // A store in the full state: opens the file anew once its disk has room.
    void takeUpWritingIfRoom();
    // Puts `connection` in place of the one held (with connectionMutex_
    // held alone, or in the constructor), which closes.
    void install(Connection connection);
    // False when the store was in that state, or damaged, already.
    bool enter(Status::State state, const std::string& reason, int code);
    // Before a write: opens the file at path() when it is not the one
    // opened (see the header's comment); throws what that opening throws,
    // and every write then throws until an opening succeeds.
    void followFile();
    // Notes the identities of the journals beside the file opened that are
    // not noted yet.
    void noteJournals();
    // Whether a row goes into a list (no required column is bad); logs each
    // fault the first time it is seen in this run.
    bool keep(const SqliteRow& row, const std::string& id, const std::vector<ColumnFault>& faults);
    // The rows of a query on "rowid, *" that can be read whole.
    std::vector<Screenshot> screenshots(SqliteConnection& db, std::string_view sql,
                                        const std::vector<SqliteValue>& arguments);

    std::string file_;
    // Held shared by every call, and alone while the connection is replaced.
    mutable std::shared_mutex connectionMutex_;
    std::unique_ptr<TextRanking> ranking_;  // none for a file without the change log; outlives db_
    std::unique_ptr<Sqlite> db_;  // none when damaged while opening
    std::uint64_t opening_ = 0;
    std::optional<FileIdentity> opened_;  // the file db_ is on
    // The WAL and shared-memory files of the file opened, as far as seen:
    // only these are removed when another file takes the store's name, so a
    // journal that came with that file stays with it.
    std::optional<FileIdentity> openedJournals_[2];
    // When a write last looked at the file at the path; whether the last
    // look found another file that could not be opened.
    std::mutex fileCheckMutex_;
    std::chrono::steady_clock::time_point lastFileCheck_{};
    bool fileUnfollowed_ = false;
    // Why the last opening for writing after a full disk failed, logged once
    // while it stays the same; under connectionMutex_ held alone.
    std::string writingRefused_;
    std::optional<Replacement> replacement_;  // under statusMutex_
    std::mutex onReplacedMutex_;
    std::function<void()> onReplaced_;
    // Lets interrupt() and resume() reach the connection while a call holds
    // it; a connection put in place takes on an interrupt asked for.
    std::mutex interruptMutex_;
    bool interrupted_ = false;
    mutable std::mutex statusMutex_;
    Status status_;
    int stateCode_ = 0;  // the SQLite code a damaged store throws
    std::function<void(const SqliteError&)> onDamage_;  // under statusMutex_
    bool keepsCounts_ = false;  // the file has the counts of the fourth and sixth schemas
    // Rows and columns whose fault is logged; touched only inside a block.
    std::set<std::pair<std::int64_t, std::string>> loggedFaults_;
};

}  // namespace kaviplex
