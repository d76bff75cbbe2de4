#pragma once
// The store: one SQLite file holding a row per indexed image and a full-text
// index of the recognised text kept in step by triggers. Every call is
// synchronous, blocks its caller until done and may throw SqliteError (Sqlite.h); a write
// is one transaction. One Database per process, shared by reference.
#include "Models.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kaviplex {

class Sqlite;

class Database {
public:
    // None: the default file "kaviplex.db" in the Kaviplex data folder, which
    // is created first (its failure is thrown as std::filesystem::filesystem_error).
    explicit Database(std::optional<std::string> path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void insert(const Screenshot& screenshot);
    void update(const Screenshot& screenshot);  // throws RecordNotFound when no row has its id
    void deleteById(const std::string& id);
    std::vector<Screenshot> deleteByPathPrefix(const std::string& folder);
    void incrementOpenCount(const std::string& id);
    std::optional<Screenshot> screenshotByPath(const std::string& path);
    std::vector<Screenshot> allScreenshots();
    std::vector<Screenshot> recentScreenshots(int limit);
    std::vector<std::pair<Screenshot, double>> searchFTS(const std::string& query, int limit);

    // The FTS5 MATCH text for a user's query.
    static std::string ftsQuery(const std::string& query);

private:
    std::unique_ptr<Sqlite> db_;
};

}  // namespace kaviplex
