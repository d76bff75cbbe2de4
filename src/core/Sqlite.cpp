/*
 * Implements the SQLite layer. Sqlite opens one connection: a writable file switched to WAL, or a
 * read-only immutable URI. Its ticket Lock serialises the blocks, each wrapped by begin and
 * commit, or rollback on a throw. Inside a block, SqliteConnection::query borrows a prepared
 * statement from a per-SQL cache through Use, binds the arguments by position and steps the
 * statement. It hands each row to the callback as a SqliteRow that finds columns by the names Use
 * records. Failures leave through fail as SqliteError with the extended code. An interrupted_
 * flag, read by a progress handler, stops statements until resume clears it.
 */
#include "Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kaviplex {

namespace {

// Serves both as SQLite's busy timeout and as the deadline of retryWhileBusy.
constexpr int busyTimeoutMilliseconds = 5000;
// Virtual-machine steps between two looks at an interrupt asked for.
constexpr int progressInterval = 1000;

// Runs an opening step again while another connection holds the file, for
// as long as the busy timeout. The busy handler does not wait out every
// step: switching to WAL while another process opens the same new file
// fails at once with "database is locked".
template <class Step>
auto retryWhileBusy(Step step) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(busyTimeoutMilliseconds);
    // Pauses grow 1, 2, 4, 8, 16, 32 ms, then stay at 50 ms until the deadline.
    for (auto pause = milliseconds(1);; pause = std::min(pause * 2, milliseconds(50))) {
        try {
            return step();
        } catch (const SqliteError& e) {
            // Only a primary code of BUSY or LOCKED is retried. Any other error, or a busy error
            // after the deadline, is rethrown. The step always runs at least once.
            if ((e.primaryCode() != SQLITE_BUSY && e.primaryCode() != SQLITE_LOCKED) || steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

// The path as the path of a "file:" URI: every byte but the unreserved
// ASCII ones and "/" written as "%" and two hex digits, so that "?", "#"
// and "%" in a folder's name stay part of the name.
std::string uriPath(const std::string& path) {
    // Each escaped byte is written as its high and low nibble: a space (0x20) becomes "%20". A
    // multi-byte UTF-8 character gives one "%XX" per byte.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string written;
    for (unsigned char c : path) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            written += static_cast<char>(c);
        } else {
            written += '%';
            written += hex[c >> 4];
            written += hex[c & 15];
        }
    }
    return written;
}

bool isBlank(std::string_view text) {
    // Casts to unsigned char before isspace, so bytes above 127 are valid arguments.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

// A prepared statement for one run: the cached one when it is free, else a
// fresh one (a statement run again from inside its own row callback).
// Leaving resets it, so the cache never holds a statement mid-run.
class SqliteConnection::Use {
public:
    // try_emplace inserts an empty entry first. When prepare throws, the entry is erased so that
    // no null statement stays cached.
    Use(SqliteConnection& connection, std::string_view sql) : connection_(connection) {
        auto [entry, inserted] = connection.statements_.try_emplace(std::string(sql));
        if (inserted) {
            try {
                entry->second = prepare(sql);
            } catch (...) {
                connection.statements_.erase(entry);
                throw;
            }
        } else if (entry->second.inUse) {
            own_ = prepare(sql);
            return;
        }
        // cached_ points into an unordered_map node. Such pointers stay valid when a nested Use
        // inserts other SQL and the map rehashes.
        cached_ = &entry->second;
        cached_->inUse = true;
    }
    ~Use() {
        CachedStatement& used = cached_ ? *cached_ : own_;
        // Resetting and clearing the bindings lets the next Use of this SQL start with no row
        // pending and no old arguments.
        sqlite3_reset(used.statement);
        sqlite3_clear_bindings(used.statement);
        used.inUse = false;
        if (!cached_)
            sqlite3_finalize(own_.statement);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    sqlite3_stmt* statement() const { return cached_ ? cached_->statement : own_.statement; }
    // The SqliteRow keeps this pointer, so names that readNames fills in later reach the row.
    const std::vector<std::string>* names() const { return cached_ ? &cached_->names : &own_.names; }

    // Read once a run has its first row: SQLite prepares a statement again
    // when the schema changed, and "*" may then stand for other columns.
    void readNames() {
        CachedStatement& used = cached_ ? *cached_ : own_;
        int count = sqlite3_column_count(used.statement);
        used.names.clear();
        for (int i = 0; i < count; ++i)
            used.names.emplace_back(sqlite3_column_name(used.statement, i));
    }

private:
    CachedStatement prepare(std::string_view sql) {
        CachedStatement prepared;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(connection_.handle_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &prepared.statement, &tail);
        // fail never returns; it throws the connection's error.
        if (rc != SQLITE_OK)
            connection_.fail(rc);
        std::string_view rest = tail ? std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail))
                                     : std::string_view();
        // A null statement means the SQL held no statement. A non-blank tail means more than one,
        // as in "SELECT 1; SELECT 2", whose tail is " SELECT 2". Both are refused.
        if (!prepared.statement || !isBlank(rest)) {
            sqlite3_finalize(prepared.statement);
            throw SqliteError(SQLITE_MISUSE, "expected exactly one statement: " + std::string(sql));
        }
        return prepared;
    }

    SqliteConnection& connection_;
    CachedStatement* cached_ = nullptr;
    CachedStatement own_;
};

int SqliteRow::index(std::string_view column) const {
    const auto& names = *names_;
    // A linear scan in which the first of two equal column names wins; -1 stands for absent.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == column)
            return static_cast<int>(i);
    return -1;
}

bool SqliteRow::hasColumn(std::string_view column) const {
    return index(column) >= 0;
}

SqliteValue SqliteRow::value(std::string_view column) const {
    int i = index(column);
    if (i < 0)
        throw DecodingError("the row has no column \"" + std::string(column) + "\"");
    // The type is read per value because an SQLite column can hold values of different types in
    // different rows.
    switch (sqlite3_column_type(statement_, i)) {
    case SQLITE_INTEGER:
        return SqliteValue(static_cast<std::int64_t>(sqlite3_column_int64(statement_, i)));
    case SQLITE_FLOAT:
        return SqliteValue(sqlite3_column_double(statement_, i));
    case SQLITE_TEXT: {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
        // The length comes from sqlite3_column_bytes, called after sqlite3_column_text, so
        // embedded NUL bytes are kept.
        return SqliteValue(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, i))));
    }
    case SQLITE_BLOB: {
        auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, i));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, i));
        // A zero-length blob can come back as a null pointer; it becomes an empty vector, not a
        // NULL value.
        return SqliteValue(bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>());
    }
    default:
        return SqliteValue();
    }
}

void SqliteConnection::fail(int code) const {
    // The connection's extended code and message are preferred. When the handle records SQLITE_OK,
    // the code passed in is used.
    int extended = handle_ ? sqlite3_extended_errcode(handle_) : code;
    const char* message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
    throw SqliteError(extended != SQLITE_OK ? extended : code, message);
}

void SqliteConnection::check(int code) const {
    if (code != SQLITE_OK)
        fail(code);
}

// Run before sqlite3_close, which does not close a connection that still has unfinalised
// statements.
void SqliteConnection::finalizeAll() noexcept {
    for (auto& [sql, cached] : statements_)
        sqlite3_finalize(cached.statement);
    statements_.clear();
}

void SqliteConnection::execute(std::string_view sql, const SqliteArguments& arguments) {
    // Running through query with a no-op callback gives execute the same checks: one statement,
    // read blocks refusing writes, and the argument count.
    query(sql, arguments, [](const SqliteRow&) {});
}

void SqliteConnection::executeScript(const std::string& sql) {
    // sqlite3_exec runs several statements with no per-statement write check, so a read block
    // refuses any script.
    if (readOnly_)
        throw SqliteError(SQLITE_READONLY, "a read block cannot run a script");
    check(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr));
}

void SqliteConnection::query(std::string_view sql, const SqliteArguments& arguments,
                             const std::function<void(const SqliteRow&)>& onRow) {
    Use use(*this, sql);
    sqlite3_stmt* statement = use.statement();
    // Checked before binding, so a write in a read block fails without touching the file.
    if (readOnly_ && !sqlite3_stmt_readonly(statement))
        throw SqliteError(SQLITE_READONLY, "a read block cannot write: " + std::string(sql));

    int expected = sqlite3_bind_parameter_count(statement);
    if (expected != static_cast<int>(arguments.size()))
        throw SqliteError(SQLITE_RANGE, "the statement takes " + std::to_string(expected) + " arguments, " +
                                            std::to_string(arguments.size()) + " given: " + std::string(sql));
    for (int i = 0; i < expected; ++i) {
        const SqliteValue::Storage& value = arguments[static_cast<std::size_t>(i)].storage;
        // SQLite numbers its parameters from 1.
        int position = i + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value)) {
            rc = sqlite3_bind_null(statement, position);
        } else if (auto integer = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(statement, position, *integer);
        } else if (auto real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(statement, position, *real);
        } else if (auto text = std::get_if<std::string>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument need not outlive the
            // run.
            rc = sqlite3_bind_text64(statement, position, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto blob = std::get_if<std::vector<std::uint8_t>>(&value)) {
            // An empty blob bound by pointer would be NULL; it stays a blob.
            rc = blob->empty() ? sqlite3_bind_zeroblob(statement, position, 0)
                               : sqlite3_bind_blob64(statement, position, blob->data(), blob->size(), SQLITE_TRANSIENT);
        }
        check(rc);
    }

    // The row is built before the first step; the names it points at are filled on the first row.
    SqliteRow row(statement, use.names());
    for (bool first = true;; first = false) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            if (first)
                use.readNames();
            onRow(row);
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            // An error after some rows leaves those rows already handed to the callback; Use
            // resets the statement as it leaves.
            fail(rc);
        }
    }
}

std::int64_t SqliteConnection::changes() const {
    return sqlite3_changes64(handle_);
}

Sqlite::Sqlite(const std::string& path, Access access) {
    const bool writable = access == Access::readWrite;
    // NOMUTEX leaves serialisation to Lock. EXRESCODE makes SQLite return extended codes. Only the
    // read-only name is parsed as a URI, so a writable path is taken literally.
    const int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY | SQLITE_OPEN_URI) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const std::string name = writable ? path : "file:" + uriPath(path) + "?immutable=1";
    int rc = sqlite3_open_v2(name.c_str(), &handle_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The error is built before the close because its message lives in the handle;
        // sqlite3_open_v2 can return a handle even on failure.
        SqliteError error(rc, handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc));
        sqlite3_close(handle_);
        throw error;
    }
    // connection_ was built with a null handle and only now gets the opened one.
    connection_.handle_ = handle_;
    try {
        connection_.check(sqlite3_busy_timeout(handle_, busyTimeoutMilliseconds));
        // sqlite3_interrupt alone misses a statement that starts after it.
        sqlite3_progress_handler(
            handle_, progressInterval,
            [](void* self) -> int {
                // A nonzero return makes SQLite stop the running statement with SQLITE_INTERRUPT.
                return static_cast<Sqlite*>(self)->interrupted_.load(std::memory_order_relaxed) ? 1 : 0;
            },
            this);
        // The first statement to read the file: a file that is not a
        // database fails here with SQLITE_NOTADB.
        if (writable)
            retryWhileBusy([&] { connection_.executeScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"); });
        else
            connection_.executeScript("SELECT count(*) FROM sqlite_schema");
    } catch (...) {
        // A throwing constructor runs no destructor, so the handle is closed here.
        sqlite3_close(handle_);
        throw;
    }
}

Sqlite::~Sqlite() {
    connection_.finalizeAll();
    sqlite3_close(handle_);
}

Sqlite::Lock::Lock(Sqlite& sqlite) : sqlite_(sqlite) {
    // A nested block on the same thread would wait forever for its own ticket, so it is refused
    // instead.
    if (sqlite.owner_.load() == std::this_thread::get_id())
        throw std::logic_error("the database was called again from inside one of its blocks");
    std::unique_lock guard(sqlite.mutex_);
    std::uint64_t ticket = sqlite.nextTicket_++;
    // Each caller takes the next ticket under the mutex and waits until serving_ reaches it.
    // Tickets 0, 1 and 2 are therefore served in that order.
    sqlite.turn_.wait(guard, [&] { return sqlite.serving_ == ticket; });
    sqlite.owner_.store(std::this_thread::get_id());
}

Sqlite::Lock::~Lock() {
    // The owner is cleared before the turn passes on. notify_all is used because each waiter waits
    // for its own ticket.
    sqlite_.owner_.store(std::thread::id());
    {
        std::lock_guard guard(sqlite_.mutex_);
        ++sqlite_.serving_;
    }
    sqlite_.turn_.notify_all();
}

void Sqlite::begin(bool writing) {
    if (writing && refusal_)
        throw SqliteError(SQLITE_READONLY, *refusal_);
    // readOnly_ becomes true only after BEGIN succeeds, and only for a read block.
    connection_.readOnly_ = false;
    // BEGIN IMMEDIATE takes the write lock at the start, so a busy file is met there and not at
    // the first write.
    connection_.check(sqlite3_exec(handle_, writing ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED", nullptr, nullptr, nullptr));
    connection_.readOnly_ = !writing;
}

void Sqlite::commit() {
    connection_.check(sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr));
}

void Sqlite::rollback() noexcept {
    // When no transaction is open, for example one SQLite already rolled back, ROLLBACK is
    // skipped.
    if (!sqlite3_get_autocommit(handle_))
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::vector<std::string> Sqlite::migrate(const std::vector<SqliteMigration>& migrations) {
    auto unknown = retryWhileBusy([&] {
        return write([&](SqliteConnection& db) {
            db.execute(R"(CREATE TABLE IF NOT EXISTS "applied_migrations" ("identifier" TEXT NOT NULL PRIMARY KEY))");
            return db.fetchAll("SELECT identifier FROM applied_migrations", {}, [&](const SqliteRow& row) {
                SqliteValue identifier = row.value("identifier");
                const std::string* text = identifier.get<std::string>();
                // An identifier that is not text becomes "?", which no migration identifier is
                // expected to match, so it is reported as unknown.
                return text ? *text : std::string("?");
            });
        });
    });
    // Leaves only the identifiers that none of `migrations` has.
    std::erase_if(unknown, [&](const std::string& identifier) {
        return std::any_of(migrations.begin(), migrations.end(),
                           [&](const SqliteMigration& known) { return known.identifier == identifier; });
    });
    if (!unknown.empty())
        return unknown;

    for (const SqliteMigration& migration : migrations) {
        // Checked inside the migration's own transaction, so a second
        // process opening the same file at once cannot apply it twice.
        retryWhileBusy([&] {
            write([&](SqliteConnection& db) {
                bool applied = false;
                db.query("SELECT 1 FROM applied_migrations WHERE identifier = ?", {migration.identifier},
                         [&](const SqliteRow&) { applied = true; });
                if (applied)
                    return;
                migration.migrate(db);
                // The insert shares the migration's transaction, so a migration and its record
                // commit or roll back together.
                db.execute("INSERT INTO applied_migrations (identifier) VALUES (?)", {migration.identifier});
            });
        });
    }
    return {};
}

void Sqlite::refuseWrites(const std::string& reason) {
    // Takes a turn so that the refusal never lands in the middle of a block.
    Lock lock(*this);
    connection_.check(sqlite3_exec(handle_, "PRAGMA query_only = ON", nullptr, nullptr, nullptr));
    refusal_ = reason;
}

void Sqlite::addFts5Function(const char* name, void* context, Fts5Function function) {
    Lock lock(*this);
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    connection_.check(sqlite3_prepare_v2(handle_, "SELECT fts5(?1)", -1, &statement, nullptr));
    // FTS5 fills `api` through a pointer bound with the type "fts5_api_ptr". The pointer stays
    // null when nothing fills it.
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    connection_.check(sqlite3_finalize(statement));
    if (!api)
        throw SqliteError(SQLITE_ERROR, "this SQLite has no FTS5");
    connection_.check(api->xCreateFunction(api, name, context, function, nullptr));
}

void Sqlite::checkpoint() {
    Lock lock(*this);
    // PASSIVE copies what it can without waiting for readers or writers.
    sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void Sqlite::interrupt() noexcept {
    // The flag is set first so that the progress handler also stops statements that start after
    // sqlite3_interrupt has passed.
    interrupted_ = true;
    sqlite3_interrupt(handle_);  // a statement running now; the handler stops later ones
}

void Sqlite::resume() noexcept {
    // Clears only the flag, so statements started after this call run again.
    interrupted_ = false;
}

}  // namespace kaviplex
