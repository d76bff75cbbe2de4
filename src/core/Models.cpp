/*
 * Converts between database rows and Screenshot records. decodeScreenshot reads each column
 * through RowReader, which records one fault per bad column instead of stopping, so a single bad
 * value leaves the rest of the row readable. screenshotFromRow turns the first of those faults
 * into a DecodingError, and rowValues writes a record back as eight values. Dates are stored as
 * text: formatDate writes "yyyy-MM-dd HH:mm:ss.SSS", and parseDate reads that form, also accepting
 * a 'T' separator and 1 to 9 fraction digits.
 */
#include "Models.h"

#include "Sqlite.h"

#include <cmath>
#include <cstdio>

namespace kaviplex {

namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `at`; none when any of them is no digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Does no bounds checking, so the caller must ensure at + count fits the text; parseDate
    // checks the length first. At most nine digits are ever read, and 999999999 fits an int.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Reads the columns of one row into a record, noting each fault.
class RowReader {
public:
    RowReader(const SqliteRow& row, DecodedScreenshot& decoded) : row_(row), decoded_(decoded) {}

    // Text, or none with a fault.
    std::optional<std::string> text(std::string_view column, bool required) {
        SqliteValue value = row_.value(column);
        // A null optional column is simply absent; a null required column falls through and is
        // reported as "holds NULL, not text".
        if (!required && value.isNull())
            return std::nullopt;
        // Moves the string out of the local copy of the value.
        if (auto text = std::get_if<std::string>(&value.storage))
            return std::move(*text);
        fault(column, required, wrongKind(value, "text"));
        return std::nullopt;
    }

    std::optional<Date> date(std::string_view column, bool required) {
        SqliteValue value = row_.value(column);
        if (!required && value.isNull())
            return std::nullopt;
        // Dates are stored as text, so any other kind is a fault before parsing is even tried.
        const std::string* text = value.get<std::string>();
        if (!text) {
            fault(column, required, wrongKind(value, "a date"));
            return std::nullopt;
        }
        auto date = parseDate(*text);
        // An unreadable date is recorded as a fault but still returns none, so the caller's
        // fallback applies.
        if (!date)
            fault(column, required, "holds no date it can read: \"" + *text + "\"");
        return date;
    }

    std::optional<std::int64_t> integer(std::string_view column, bool required) {
        SqliteValue value = row_.value(column);
        if (auto integer = value.get<std::int64_t>())
            return *integer;
        // A real that is a whole number in range converts exactly.
        if (auto real = value.get<double>(); real && std::trunc(*real) == *real && *real >= -0x1p63 && *real < 0x1p63)
            return static_cast<std::int64_t>(*real);
        fault(column, required, wrongKind(value, "an integer"));
        return std::nullopt;
    }

    std::optional<Blob> blob(std::string_view column) {
        SqliteValue value = row_.value(column);
        // A blob column is always optional: null gives none without a fault.
        if (value.isNull())
            return std::nullopt;
        if (auto blob = std::get_if<Blob>(&value.storage))
            return std::move(*blob);
        fault(column, false, wrongKind(value, "a blob"));
        return std::nullopt;
    }

    // A bad id of a row that must still be named: SQLite's own text of it.
    std::string anyText(std::string_view column) {
        // Text is returned as it is and a blob's bytes are read as text; every other kind gives an
        // empty string.
        SqliteValue value = row_.value(column);
        if (auto text = std::get_if<std::string>(&value.storage))
            return std::move(*text);
        if (auto blob = std::get_if<Blob>(&value.storage))
            return std::string(blob->begin(), blob->end());
        return "";
    }

private:
    void fault(std::string_view column, bool required, std::string reason) {
        // The required flag is kept with each fault, so a caller can tell a broken row from a bad
        // ranking hint.
        decoded_.faults.push_back({std::string(column), std::move(reason), required});
    }

    const SqliteRow& row_;
    DecodedScreenshot& decoded_;
};

}  // namespace

std::string wrongKind(const SqliteValue& value, std::string_view wanted) {
    // Indexed by storage.index(), so these names must stay in the order of the storage
    // alternatives.
    static constexpr const char* kinds[] = {"NULL", "an integer", "a real", "text", "a blob"};
    return "holds " + std::string(kinds[value.storage.index()]) + ", not " + std::string(wanted);
}

std::string formatDate(Date date) {
    // Truncated to whole milliseconds; flooring the day keeps the time of day non-negative even
    // for instants before the epoch.
    auto instant = floor<milliseconds>(date);
    auto day = floor<days>(instant);
    year_month_day ymd(day);
    hh_mm_ss time(instant - day);
    char text[40];
    // Zero-padded fields with three fraction digits, for example "09:05:03.007" for the time part,
    // which parseDate reads back to the same millisecond.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::optional<Date> parseDate(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss, then optionally "." and 1 to 9 fraction digits.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    int millisecond = 0;
    if (text.size() > 19) {
        std::size_t fraction = text.size() - 20;
        // Character 19 must be '.', and the digits after it are size − 20, so a length of 23 means
        // three digits and a bare "." means zero and is rejected.
        if (text[19] != '.' || fraction < 1 || fraction > 9 || !digits(text, 20, fraction))
            return std::nullopt;
        // Keeps the first three digits and pads on the right: "5" gives 500 ms, "123456789" gives
        // 123; extra digits are cut off, not rounded.
        std::string padded(text.substr(20, 3));
        padded.resize(3, '0');
        millisecond = *digits(padded, 0, 3);
    }
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    // ok() rejects month 13, a 31st in a 30-day month and a 29 February outside a leap year; a
    // leap second of 60 is rejected too.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // Counted in milliseconds, which hold every four-digit year, then
    // checked against what Date holds before it is converted.
    const sys_time<milliseconds> instant =
        sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second) + milliseconds(millisecond);
    // An instant outside what Date can hold returns none instead of overflowing in the conversion
    // below.
    if (instant < ceil<milliseconds>(Date::min()) || instant > floor<milliseconds>(Date::max()))
        return std::nullopt;
    return time_point_cast<Date::duration>(instant);
}

DecodedScreenshot decodeScreenshot(const SqliteRow& row) {
    DecodedScreenshot decoded;
    Screenshot& screenshot = decoded.screenshot;
    RowReader read(row, decoded);
    auto id = read.text("id", true);
    // A bad id is still kept as SQLite's text of it, so the row can be named even when decoding
    // fails.
    screenshot.id = id ? std::move(*id) : read.anyText("id");
    auto path = read.text("path", true);
    screenshot.path = path ? std::move(*path) : read.anyText("path");
    // A bad or missing creation date becomes the epoch; the fault is already recorded.
    screenshot.createdAt = read.date("createdAt", true).value_or(Date{});
    screenshot.ocrText = read.text("ocrText", true).value_or("");
    // Only a ranking hint: a bad count costs the row nothing else.
    screenshot.openCount = read.integer("openCount", false).value_or(0);
    // The optional columns stay none when they are null or bad.
    screenshot.lastOpenedAt = read.date("lastOpenedAt", false);
    screenshot.embedding = read.blob("embedding");
    screenshot.thumbnailPath = read.text("thumbnailPath", false);
    return decoded;
}

Screenshot screenshotFromRow(const SqliteRow& row) {
    DecodedScreenshot decoded = decodeScreenshot(row);
    if (!decoded.faults.empty())
        throw DecodingError("column \"" + decoded.faults.front().column + "\" " + decoded.faults.front().reason);
    return std::move(decoded.screenshot);
}

std::vector<SqliteValue> rowValues(const Screenshot& screenshot) {
    std::vector<SqliteValue> values;
    // The eight values follow decodeScreenshot's column order: id, path, createdAt, ocrText,
    // openCount, lastOpenedAt, embedding, thumbnailPath.
    values.reserve(8);
    values.emplace_back(screenshot.id);
    values.emplace_back(screenshot.path);
    // Written in the text form parseDate reads, so a stored date reads back to the same
    // millisecond.
    values.emplace_back(formatDate(screenshot.createdAt));
    values.emplace_back(screenshot.ocrText);
    values.emplace_back(screenshot.openCount);
    // A record that was never opened stores SQL NULL here, which date() reads back as none.
    values.emplace_back(screenshot.lastOpenedAt ? SqliteValue(formatDate(*screenshot.lastOpenedAt)) : SqliteValue());
    values.emplace_back(screenshot.embedding);
    values.emplace_back(screenshot.thumbnailPath);
    return values;
}

}  // namespace kaviplex
