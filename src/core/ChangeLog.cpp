/*
 * Reads the change log's range of numbers and, when the log still reaches back to the caller's
 * number, the distinct rowids changed after it. No number yields no rows, an empty or already-seen
 * log yields an empty list, and a trimmed log leaves rows unset.
 */
#include "ChangeLog.h"

#include "Sqlite.h"

#include <algorithm>

namespace kaviplex {

ChangedRows readChangedRows(SqliteConnection& db, std::optional<std::int64_t> since) {
    ChangedRows changes;
    std::optional<std::int64_t> oldest;
    db.query(R"(SELECT min("sequence") AS oldest, max("sequence") AS newest FROM "changes")", {},
             [&](const SqliteRow& row) {
                 SqliteValue first = row.value("oldest"), last = row.value("newest");
                 if (const auto* value = first.get<std::int64_t>())
                     oldest = *value;
                 if (const auto* value = last.get<std::int64_t>())
                     changes.through = *value;
             });
    if (!since)
        return changes;
    // `through` never drops below `since`, so a caller keeps its own number when nothing is newer.
    if (!oldest || changes.through <= *since) {
        changes.through = std::max(changes.through, *since);
        changes.rows.emplace();
        return changes;
    }
    // Since 5 with oldest 7: change 6 was trimmed, so rows stays unset. Oldest 6 still reads.
    if (*oldest > *since + 1)
        return changes;  // trimmed past what the reader saw
    SqliteArguments after;
    after.emplace_back(*since);
    changes.rows =
        db.fetchAll(R"(SELECT DISTINCT "row" FROM "changes" WHERE "sequence" > ?)", after, [](const SqliteRow& row) {
            SqliteValue value = row.value("row");
            return value.get<std::int64_t>() ? *value.get<std::int64_t>() : std::int64_t{0};
        });
    return changes;
}

}  // namespace kaviplex
