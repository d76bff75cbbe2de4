#pragma once
// The ranking of the full-text hits: the function kaviplex_bm25(), which
// gives for each row exactly the value FTS5's own bm25() gives (k1 1.2,
// b 0.75, the one column at weight 1), summed term for term in the same
// order. bm25() looks up the length of each hit's text in the index's table
// of lengths, and for a word that most records hold that lookup is most of
// the search; here the lengths are kept in memory, read once and then
// followed through the store's change log (ChangeLog.h). A row whose length
// is not at hand is looked up as bm25() does, so a value is never guessed.
#include <cstdint>
#include <optional>
#include <vector>

namespace kaviplex {

class Sqlite;
class SqliteConnection;

class TextRanking {
public:
    static constexpr const char* functionName = "kaviplex_bm25";

    TextRanking() = default;
    TextRanking(const TextRanking&) = delete;
    TextRanking& operator=(const TextRanking&) = delete;

    // Adds the function to the connection; the ranking must outlive it.
    void install(Sqlite& sqlite);

    // Brings the lengths up to the snapshot of the caller's read block; the
    // block's queries then rank with them.
    void catchUp(SqliteConnection& db);

    // The length in tokens of the row's text, when known.
    std::optional<int> length(std::int64_t row) const;

private:
    void readAll(SqliteConnection& db);
    void read(SqliteConnection& db, const std::vector<std::int64_t>& rows);
    void set(std::int64_t row, int length);

    std::vector<std::int32_t> lengths_;  // by rowid; -1: not known
    std::optional<std::int64_t> through_;
};

}  // namespace kaviplex
