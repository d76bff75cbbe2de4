#include "Models.h"

#include "Sqlite.h"

#include <cmath>
#include <cstdio>

namespace kaviplex {

namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `at`; none when any of them is no digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

[[noreturn]] void undecodable(std::string_view column, std::string_view what) {
    throw DecodingError("column \"" + std::string(column) + "\" " + std::string(what));
}

template <class T>
std::optional<T> take(SqliteValue&& value) {
    if (auto held = std::get_if<T>(&value.storage))
        return std::move(*held);
    return std::nullopt;
}

std::string requiredText(const SqliteRow& row, std::string_view column) {
    auto text = take<std::string>(row.value(column));
    if (!text)
        undecodable(column, "holds no text");
    return std::move(*text);
}

std::optional<std::string> optionalText(const SqliteRow& row, std::string_view column) {
    SqliteValue value = row.value(column);
    if (value.isNull())
        return std::nullopt;
    auto text = take<std::string>(std::move(value));
    if (!text)
        undecodable(column, "holds no text");
    return text;
}

std::optional<Date> optionalDate(const SqliteRow& row, std::string_view column) {
    auto text = optionalText(row, column);
    if (!text)
        return std::nullopt;
    auto date = parseDate(*text);
    if (!date)
        undecodable(column, "holds no date: " + *text);
    return date;
}

std::int64_t requiredInteger(const SqliteRow& row, std::string_view column) {
    SqliteValue value = row.value(column);
    if (auto integer = value.get<std::int64_t>())
        return *integer;
    // A real that is a whole number in range converts exactly.
    if (auto real = value.get<double>(); real && std::trunc(*real) == *real && *real >= -0x1p63 && *real < 0x1p63)
        return static_cast<std::int64_t>(*real);
    undecodable(column, "holds no integer");
}

}  // namespace

std::string formatDate(Date date) {
    auto instant = floor<milliseconds>(date);
    auto day = floor<days>(instant);
    year_month_day ymd(day);
    hh_mm_ss time(instant - day);
    char text[40];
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
        if (text[19] != '.' || fraction < 1 || fraction > 9 || !digits(text, 20, fraction))
            return std::nullopt;
        std::string padded(text.substr(20, 3));
        padded.resize(3, '0');
        millisecond = *digits(padded, 0, 3);
    }
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // Counted in milliseconds, which hold every four-digit year, then
    // checked against what Date holds before it is converted.
    const sys_time<milliseconds> instant =
        sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second) + milliseconds(millisecond);
    if (instant < ceil<milliseconds>(Date::min()) || instant > floor<milliseconds>(Date::max()))
        return std::nullopt;
    return time_point_cast<Date::duration>(instant);
}

Screenshot screenshotFromRow(const SqliteRow& row) {
    Screenshot screenshot;
    screenshot.id = requiredText(row, "id");
    screenshot.path = requiredText(row, "path");
    auto createdAt = optionalDate(row, "createdAt");
    if (!createdAt)
        undecodable("createdAt", "is NULL");
    screenshot.createdAt = *createdAt;
    screenshot.ocrText = requiredText(row, "ocrText");
    screenshot.openCount = requiredInteger(row, "openCount");
    screenshot.lastOpenedAt = optionalDate(row, "lastOpenedAt");
    SqliteValue embedding = row.value("embedding");
    if (!embedding.isNull()) {
        screenshot.embedding = take<Blob>(std::move(embedding));
        if (!screenshot.embedding)
            undecodable("embedding", "holds no blob");
    }
    screenshot.thumbnailPath = optionalText(row, "thumbnailPath");
    return screenshot;
}

std::vector<SqliteValue> rowValues(const Screenshot& screenshot) {
    std::vector<SqliteValue> values;
    values.reserve(8);
    values.emplace_back(screenshot.id);
    values.emplace_back(screenshot.path);
    values.emplace_back(formatDate(screenshot.createdAt));
    values.emplace_back(screenshot.ocrText);
    values.emplace_back(screenshot.openCount);
    values.emplace_back(screenshot.lastOpenedAt ? SqliteValue(formatDate(*screenshot.lastOpenedAt)) : SqliteValue());
    values.emplace_back(screenshot.embedding);
    values.emplace_back(screenshot.thumbnailPath);
    return values;
}

}  // namespace kaviplex
