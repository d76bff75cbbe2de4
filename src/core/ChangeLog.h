#pragma once
// The store's log of changed records: triggers number every insert, every
// delete and every change of a record's id, text or embedding, whichever
// connection or process makes it, and keep the last `changeLogLength` of
// them. A reader that keeps something derived from the records (the vectors
// of the search, the lengths of the texts) notes the number it read up to
// and later re-reads only the rows changed since.
#include "Models.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kaviplex {

class SqliteConnection;

inline constexpr std::int64_t changeLogLength = 10000;

struct ChangedRows {
    std::int64_t through = 0;  // the number of the newest change
    // The rowids changed after the given number, each once, in no order;
    // none when that number is none or the log no longer reaches back to
    // it: everything is to be read again.
    std::optional<std::vector<std::int64_t>> rows;
};

// Inside a read or write block.
ChangedRows readChangedRows(SqliteConnection& db, std::optional<std::int64_t> since);

}  // namespace kaviplex
