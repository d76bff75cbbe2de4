/*
 * Supplies an FTS5 ranking function that scores each hit by BM25, taking each text's token length
 * from an in-memory table instead of the index when it can. catchUp() fills that table, indexed by
 * rowid, from the docsize rows: all of them, or only the rows the change log names, with through_
 * recording how far it got. install() registers rank() with this object as its user data, so each
 * call can reach length(); a row missing from the table falls back to FTS5's own column size.
 * Per-query figures are computed at the first ranked row and kept as FTS5 auxdata for the rest of
 * the query.
 */
#include "TextRanking.h"

#include "ChangeLog.h"
#include "Sqlite.h"

#include <sqlite3.h>

#include <cmath>
#include <memory>

namespace kaviplex {
namespace {

// Rows numbered beyond this are looked up, not kept, so that a stray huge
// rowid cannot make the table of lengths huge.
constexpr std::int64_t largestKeptRow = std::int64_t{1} << 24;

// The query's share of the computation, made at its first row: the inverse
// document frequency of each phrase and the average length of a text.
struct QueryStatistics {
    double averageLength = 0;
    std::vector<double> inverseFrequencies;
    // Sized once to the phrase count and refilled for each row, so ranking a row allocates
    // nothing.
    std::vector<double> frequencies;  // the current row's, per phrase
};

// The token count of an FTS5 "docsize" value: a varint per column.
std::optional<int> decodeLength(const std::vector<std::uint8_t>& blob) {
    // Each byte adds seven bits, and a set high bit means more bytes follow: 0x85 0x03 gives (5 <<
    // 7) | 3 = 643. Column values are summed. A blob ending on a byte with its high bit set leaves
    // bytes non-zero and yields none.
    std::int64_t total = 0;
    std::uint32_t value = 0;
    int bytes = 0;
    for (std::uint8_t byte : blob) {
        value = (value << 7) | (byte & 0x7f);
        if (++bytes > 4)
            return std::nullopt;  // longer than any text the store holds
        if (!(byte & 0x80)) {
            total += value;
            value = 0;
            bytes = 0;
        }
    }
    if (bytes != 0 || total > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(total);
}

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

QueryStatistics* statistics(const Fts5ExtensionApi* api, Fts5Context* fts, int& rc) {
    if (auto* known = static_cast<QueryStatistics*>(api->xGetAuxdata(fts, 0)))
        return known;
    auto made = std::make_unique<QueryStatistics>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0, tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK)
        made->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        // xQueryPhrase calls countRow once per row holding phrase i, so hits ends as the number of
        // matching rows.
        rc = api->xQueryPhrase(fts, i, &hits, countRow);
        double idf =
            std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        // A phrase in at least half the rows makes the logarithm zero or negative; it is kept at a
        // tiny positive weight so it still adds a little to the score.
        made->inverseFrequencies.push_back(idf <= 0.0 ? 1e-6 : idf);
    }
    if (rc != SQLITE_OK)
        return nullptr;
    made->frequencies.resize(static_cast<std::size_t>(phrases));
    QueryStatistics* kept = made.get();
    // Ownership passes to FTS5, which deletes the statistics through the lambda when the query
    // ends; kept stays valid until then.
    rc = api->xSetAuxdata(fts, made.release(), [](void* p) { delete static_cast<QueryStatistics*>(p); });
    return rc == SQLITE_OK ? kept : nullptr;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    const auto* ranking = static_cast<const TextRanking*>(api->xUserData(fts));
    int rc = SQLITE_OK;
    QueryStatistics* query = statistics(api, fts, rc);
    if (!query) {
        sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_ERROR : rc);
        return;
    }
    // The counts are shared by every row of the query, so each row starts from zero.
    std::fill(query->frequencies.begin(), query->frequencies.end(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            query->frequencies[static_cast<std::size_t>(phrase)] += 1.0;
    }
    double length = 0;
    if (rc == SQLITE_OK) {
        // The kept length is used when present; otherwise FTS5 reads the size of all columns (-1)
        // itself.
        if (const auto known = ranking->length(api->xRowid(fts))) {
            length = *known;
        } else {
            int tokens = 0;
            rc = api->xColumnSize(fts, -1, &tokens);
            length = tokens;
        }
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    double score = 0.0;
    for (std::size_t i = 0; i < query->frequencies.size(); ++i) {
        const double f = query->frequencies[i];
        score +=
            query->inverseFrequencies[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / query->averageLength)));
    }
    // Negated so the best match has the lowest value and comes first in an ascending ORDER BY.
    sqlite3_result_double(context, -1.0 * score);
}

}  // namespace

void TextRanking::install(Sqlite& sqlite) {
    sqlite.addFts5Function(functionName, this, rank);
}

std::optional<int> TextRanking::length(std::int64_t row) const {
    if (row < 0 || row >= static_cast<std::int64_t>(lengths_.size()) || lengths_[static_cast<std::size_t>(row)] < 0)
        return std::nullopt;
    return lengths_[static_cast<std::size_t>(row)];
}

void TextRanking::set(std::int64_t row, int length) {
    if (row < 0 || row > largestKeptRow)
        return;
    const auto at = static_cast<std::size_t>(row);
    // Growth at least doubles: with 10 slots, row 12 gives max(13, 20) = 20 slots, and the new
    // ones start at -1.
    if (at >= lengths_.size())
        lengths_.resize(std::max(at + 1, lengths_.size() * 2), -1);
    lengths_[at] = length;
}

void TextRanking::catchUp(SqliteConnection& db) {
    // When no list of changed rows is given, every length is read again from the table.
    ChangedRows changes = readChangedRows(db, through_);
    if (changes.rows)
        read(db, *changes.rows);
    else
        readAll(db);
    through_ = changes.through;
}

void TextRanking::readAll(SqliteConnection& db) {
    lengths_.clear();
    // A row whose id is not an integer, whose size is not a blob, or whose blob does not decode
    // stays unknown.
    db.query(R"(SELECT "id", "sz" FROM "screenshots_fts_docsize")", {}, [&](const SqliteRow& row) {
        SqliteValue id = row.value("id"), size = row.value("sz");
        const auto* number = id.get<std::int64_t>();
        const auto* blob = size.get<std::vector<std::uint8_t>>();
        if (number && blob)
            if (const auto length = decodeLength(*blob))
                set(*number, *length);
    });
}

void TextRanking::read(SqliteConnection& db, const std::vector<std::int64_t>& rows) {
    for (std::int64_t row : rows) {
        // Marked unknown first, so a row whose docsize entry is gone or unreadable is looked up by
        // rank() instead of keeping its old length.
        if (row >= 0 && row < static_cast<std::int64_t>(lengths_.size()))
            lengths_[static_cast<std::size_t>(row)] = -1;
        SqliteArguments key;
        key.emplace_back(row);
        db.query(R"(SELECT "sz" FROM "screenshots_fts_docsize" WHERE "id" = ?)", key, [&](const SqliteRow& found) {
            SqliteValue size = found.value("sz");
            if (const auto* blob = size.get<std::vector<std::uint8_t>>())
                if (const auto length = decodeLength(*blob))
                    set(row, *length);
        });
    }
}

}  // namespace kaviplex
