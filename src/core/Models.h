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
    std::optional<Date> lastOpenedAt;
    std::optional<Blob> embedding;
    std::optional<std::string> thumbnailPath;

    static constexpr std::string_view databaseTableName = "screenshots";
};

struct SearchResult {
    Screenshot screenshot;
    double score = 0;
};

// The stored date form: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, 23 characters, so
// ordering the texts orders the instants. A finer fraction is cut.
std::string formatDate(Date date);

// Reads the stored form, and also a "T" in place of the space or no
// fraction, as other tools write them. None when the text is no such date.
std::optional<Date> parseDate(std::string_view text);

}  // namespace kaviplex
