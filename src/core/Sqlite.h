#pragma once
// The SQLite access layer: one connection behind a mutex. Every statement runs
// inside a read block or a write block; blocks run one at a time in the order
// their calls arrive, and each call blocks its caller until its block is
// done. A write block is one transaction that commits when the block returns
// and rolls back when it throws. SQLite's own errors pass through as
// SqliteError with SQLite's extended result code and message.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;
struct Fts5ExtensionApi;
struct Fts5Context;

namespace kaviplex {

// An error reported by SQLite: its extended result code and its message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message);
    int code() const noexcept { return code_; }
    // The primary result code (SQLITE_CONSTRAINT of SQLITE_CONSTRAINT_UNIQUE).
    int primaryCode() const noexcept { return code_ & 0xff; }

private:
    int code_;
};

// An update addressed a record that has no row.
class RecordNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A row that does not hold what the record needs: a missing column, a NULL in
// a required one, or a value of another kind.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of a column or a statement argument.
struct SqliteValue {
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
    Storage storage;

    SqliteValue() : storage(nullptr) {}
    SqliteValue(std::nullptr_t) : storage(nullptr) {}
    SqliteValue(int value) : storage(std::int64_t{value}) {}
    SqliteValue(std::int64_t value) : storage(value) {}
    SqliteValue(double value) : storage(value) {}
    SqliteValue(std::string value) : storage(std::move(value)) {}
    SqliteValue(std::string_view value) : storage(std::string(value)) {}
    SqliteValue(const char* value) : storage(std::string(value)) {}
    SqliteValue(std::vector<std::uint8_t> value) : storage(std::move(value)) {}
    template <class T>
    SqliteValue(const std::optional<T>& value) : SqliteValue() {
        if (value)
            *this = SqliteValue(*value);
    }

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&storage);
    }
    bool operator==(const SqliteValue&) const = default;
};

using SqliteArguments = std::vector<SqliteValue>;

// The current row of a running query; valid only inside the row callback.
class SqliteRow {
public:
    // Throws DecodingError when the row has no column of that name.
    SqliteValue value(std::string_view column) const;
    bool hasColumn(std::string_view column) const;
    const std::vector<std::string>& columnNames() const { return *names_; }

private:
    friend class SqliteConnection;
    SqliteRow(sqlite3_stmt* statement, const std::vector<std::string>* names) : statement_(statement), names_(names) {}
    int index(std::string_view column) const;

    sqlite3_stmt* statement_;
    const std::vector<std::string>* names_;
};

// The connection as a block sees it. Arguments bind to the statement's "?"
// placeholders in order.
class SqliteConnection {
public:
    void execute(std::string_view sql, const SqliteArguments& arguments = {});
    // Runs several statements without arguments (schema scripts).
    void executeScript(const std::string& sql);
    void query(std::string_view sql, const SqliteArguments& arguments,
               const std::function<void(const SqliteRow&)>& onRow);

    template <class Decode>
    auto fetchAll(std::string_view sql, const SqliteArguments& arguments, Decode decode) {
        std::vector<std::invoke_result_t<Decode, const SqliteRow&>> rows;
        query(sql, arguments, [&](const SqliteRow& row) { rows.push_back(decode(row)); });
        return rows;
    }

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

private:
    friend class Sqlite;
    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        std::vector<std::string> names;
        bool inUse = false;
    };
    class Use;

    explicit SqliteConnection(sqlite3* handle) : handle_(handle) {}
    ~SqliteConnection() = default;
    void finalizeAll() noexcept;
    [[noreturn]] void fail(int code) const;
    void check(int code) const;

    sqlite3* handle_;
    bool readOnly_ = false;
    std::unordered_map<std::string, CachedStatement> statements_;
};

// A named step of the schema, applied once per database file.
struct SqliteMigration {
    std::string identifier;
    std::function<void(SqliteConnection&)> migrate;
};

class Sqlite {
public:
    // readWrite: opens or creates the file. Journal mode WAL with
    // synchronous=FULL keeps each committed write durable; a busy timeout
    // lets a second process wait. Switching to WAL waits for another
    // process's switch as long.
    // readOnlyUnchanging: opens an existing file for reading only, as one
    // that nothing changes while it is open (SQLite's immutable=1): SQLite
    // makes no -wal or -shm file and takes no lock, so it reads a file on a
    // disk without a byte of room. What only a -wal file holds is not read,
    // and later writes of other connections are not seen.
    enum class Access { readWrite, readOnlyUnchanging };
    explicit Sqlite(const std::string& path, Access access = Access::readWrite);
    ~Sqlite();
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    // A consistent snapshot for reading; a statement that would write fails.
    template <class Block>
    auto read(Block&& block) {
        return run(false, std::forward<Block>(block));
    }

    // One transaction (BEGIN IMMEDIATE): commits when the block returns,
    // rolls back when it throws and passes the exception on.
    template <class Block>
    auto write(Block&& block) {
        return run(true, std::forward<Block>(block));
    }

    // Applies, in order, each migration whose identifier `applied_migrations`
    // does not hold yet, each in one transaction with the insert of its
    // identifier; a step that finds the file busy (another process opening
    // it) is tried again within the busy timeout. When `applied_migrations`
    // holds an identifier that none of `migrations` has, the file was written
    // by a newer schema: nothing is applied and those identifiers are returned.
    [[nodiscard]] std::vector<std::string> migrate(const std::vector<SqliteMigration>& migrations);

    // From now on every write block throws SqliteError(SQLITE_READONLY,
    // reason) before it starts, and the connection refuses any change to the
    // file (PRAGMA query_only). Read blocks work as before.
    void refuseWrites(const std::string& reason);

    // Asks the statements of this connection to stop: the one running now
    // and every one started after it fail with SQLITE_INTERRUPT, until
    // resume(). Both are safe from any thread and take no turn: they reach
    // the block in progress.
    void interrupt() noexcept;
    void resume() noexcept;

    // Copies what the WAL holds into the database file this connection
    // opened, as far as no reader holds it back; an error is dropped.
    void checkpoint();

    // Adds an auxiliary function to the connection's FTS5 module, called
    // like bm25(); `context` reaches it through the API's xUserData.
    using Fts5Function = void (*)(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                                  int argumentCount, sqlite3_value** arguments);
    void addFts5Function(const char* name, void* context, Fts5Function function);

private:
    class Lock {
    public:
        explicit Lock(Sqlite& sqlite);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Sqlite& sqlite_;
    };

    template <class Block>
    auto run(bool writing, Block&& block) {
        Lock lock(*this);
        begin(writing);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Block, SqliteConnection&>>) {
                block(connection_);
                commit();
            } else {
                auto result = block(connection_);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    void begin(bool writing);  // throws the refusal of a write
    void commit();
    void rollback() noexcept;

    sqlite3* handle_ = nullptr;
    SqliteConnection connection_{nullptr};
    std::optional<std::string> refusal_;  // set under the lock
    // A ticket lock: the blocks take their turns in arrival order.
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
    std::atomic<std::thread::id> owner_{};
    std::atomic<bool> interrupted_{false};
};

}  // namespace kaviplex
