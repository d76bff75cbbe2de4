#pragma once
// The records that cross every boundary: one indexed image file
// (`Screenshot`, also one row of the table "screenshots") and one search hit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaviplex {

using Clock = std::chrono::system_clock;
using Date = Clock::time_point;
using Blob = std::vector<std::uint8_t>;

// Records have no equality of their own: wherever two are compared, their
// `id` values are.
struct Screenshot {
    std::string id;
    std::string path;
    Date createdAt{};
    std::string ocrText;
    std::int64_t openCount = 0;
    // Braced, so `Screenshot{id, path, createdAt, text, 0}` leaves them
    // absent without a missing-initializer warning.
    std::optional<Date> lastOpenedAt{};
    std::optional<Blob> embedding{};
    std::optional<std::string> thumbnailPath{};

    static constexpr std::string_view databaseTableName = "screenshots";
};

// What tells a file unchanged without reading it again: its size and its
// modification time in nanoseconds since 1970, as stat(2) gives them.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedAt = 0;
    bool operator==(const FileStamp&) const = default;
};

struct SearchResult {
    Screenshot screenshot;
    double score = 0;
};

// The stored date form: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, 23 characters, so
// ordering the texts orders the instants. A finer fraction is cut.
std::string formatDate(Date date);

// Reads the stored form, and also a "T" in place of the space or no
// fraction, as other tools write them. None when the text is no such date,
// or a date that Date cannot hold (before 1677-09-21 or after 2262-04-11:
// the clock counts nanoseconds in 64 bits).
std::optional<Date> parseDate(std::string_view text);

class SqliteRow;
struct SqliteValue;

// A column of a row that does not hold what its field needs, and why
// ("holds a blob, not text"). A fault of a required column leaves the
// record not whole.
struct ColumnFault {
    std::string column;
    std::string reason;
    bool required = false;
};

// Why a value does not do for a column that needs `wanted` ("text", "a
// blob"): "holds a blob, not text".
std::string wrongKind(const SqliteValue& value, std::string_view wanted);

// A row read field by field. A bad optional column (lastOpenedAt, embedding,
// thumbnailPath) reads as absent and a bad openCount as 0; the record stays
// usable. A bad id, path, createdAt or ocrText leaves the record not whole:
// it keeps the id and path as far as they can be read, so that the row can
// still be found and named, and lists leave it out.
struct DecodedScreenshot {
    Screenshot screenshot;
    std::vector<ColumnFault> faults;
};

// The row mapping of the store: one column per field, named like it. Reading
// takes the columns by name, so extra columns are ignored; a row without one
// of the eight columns throws DecodingError (Sqlite.h).
DecodedScreenshot decodeScreenshot(const SqliteRow& row);

// The same mapping, strict: a fault in any column throws DecodingError.
Screenshot screenshotFromRow(const SqliteRow& row);

// The eight column values in field order; absent fields are NULL and dates
// are the stored text.
std::vector<SqliteValue> rowValues(const Screenshot& screenshot);

}  // namespace kaviplex
