/*
 * Tests formatDate and parseDate, which store a Date as UTC text with millisecond precision. The
 * tests cover a round trip under a non-UTC zone, the other text forms that parse, those that must
 * not, and the limits of a 64-bit nanosecond clock.
 */
#include "Models.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace kaviplex {
namespace {

using namespace std::chrono;

// Builds a UTC instant from calendar fields with the chrono calendar, whatever the process's zone.
// For example, utc(2000, 2, 29, 0, 0, 0) is midnight of that leap day.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, milliseconds ms = 0ms) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) + seconds(s) + ms;
}

TEST(Dates, AreStoredAsUtcTextCutToTheMillisecond) {
    // The zone is UTC+5:30, so any use of local time would shift the text by hours and a half.
    // tzset makes the C library reread TZ after it changes.
    test::ScopedEnv zone("TZ", "Asia/Kolkata");
    tzset();
    // Extra digits are cut, not rounded: 123400 microseconds give .123 and 999999 nanoseconds give
    // .000. A date before 1970 still shows its positive milliseconds.
    const std::pair<Date, const char*> cases[] = {
        {utc(2024, 3, 5, 14, 7, 9, 123ms), "2024-03-05 14:07:09.123"},
        {utc(2024, 3, 5, 12, 0, 0) + microseconds(123'400), "2024-03-05 12:00:00.123"},
        {utc(2024, 3, 5, 12, 0, 0) + nanoseconds(999'999), "2024-03-05 12:00:00.000"},
        {utc(1969, 12, 31, 23, 59, 59, 999ms), "1969-12-31 23:59:59.999"},
        {utc(2000, 2, 29, 0, 0, 0), "2000-02-29 00:00:00.000"},
    };
    for (const auto& [date, text] : cases) {
        EXPECT_EQ(formatDate(date), text);
        // Parsing the text gives the date cut to whole milliseconds, the same cut formatDate made.
        EXPECT_EQ(parseDate(text), floor<milliseconds>(date)) << text;
    }
}

TEST(Dates, ReadOtherToolsFormsAndRejectTheRest) {
    const Date noon = utc(2024, 3, 5, 12, 0, 0);
    // A T or a space between date and time is read, as are no fraction or a fraction of any
    // length, with digits past three cut. A zone suffix, an empty fraction, an impossible day,
    // month or hour, other separators and free text all give nullopt.
    const std::pair<const char*, std::optional<Date>> cases[] = {
        {"2024-03-05T12:00:00.250", noon + 250ms},
        {"2024-03-05 12:00:00", noon},
        {"2024-03-05T12:00:00", noon},
        {"2024-03-05 12:00:00.5", noon + 500ms},
        {"2024-03-05 12:00:00.123456789", noon + 123ms},
        {"2024-03-05", std::nullopt},
        {"2024-03-05 12:00:00.", std::nullopt},
        {"2024-03-05 12:00:00Z", std::nullopt},
        {"2024-03-05 12:00:00.123Z", std::nullopt},
        {"2024-02-30 12:00:00.000", std::nullopt},
        {"2024-13-05 12:00:00.000", std::nullopt},
        {"2024-03-05 24:00:00.000", std::nullopt},
        {"2024/03/05 12:00:00.000", std::nullopt},
        {"yesterday at noon, roughly", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseDate(text), expected) << text;
}

// The clock counts nanoseconds since 1970 in 64 bits; a stored date beyond
// that would wrap around to another instant, so it reads as no date.
TEST(Dates, BeyondWhatTheClockHoldsAreNoDates) {
    // The earliest accepted text is Date::min rounded up to a whole millisecond, and the latest is
    // Date::max rounded down. One millisecond further either way is rejected.
    const std::pair<const char*, std::optional<Date>> cases[] = {
        {"1677-09-21 00:12:43.146", ceil<milliseconds>(Date::min())},
        {"2262-04-11 23:47:16.854", floor<milliseconds>(Date::max())},
        {"1677-09-21 00:12:43.145", std::nullopt},
        {"2262-04-11 23:47:16.855", std::nullopt},
        {"1600-01-01 00:00:00.000", std::nullopt},
        {"9999-12-31 23:59:59.999", std::nullopt},
        {"0000-01-01 00:00:00.000", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseDate(text), expected) << text;
        // Only accepted texts are formatted back, showing that both limits round-trip to the same
        // characters.
        if (expected) {
            EXPECT_EQ(formatDate(*expected), text);
        }
    }
}

}  // namespace
}  // namespace kaviplex
