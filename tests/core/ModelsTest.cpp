#include "Models.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace kaviplex {
namespace {

using namespace std::chrono;

Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, milliseconds ms = 0ms) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) + seconds(s) + ms;
}

TEST(Dates, AreStoredAsUtcTextCutToTheMillisecond) {
    test::ScopedEnv zone("TZ", "Asia/Kolkata");
    tzset();
    const std::pair<Date, const char*> cases[] = {
        {utc(2024, 3, 5, 14, 7, 9, 123ms), "2024-03-05 14:07:09.123"},
        {utc(2024, 3, 5, 12, 0, 0) + microseconds(123'400), "2024-03-05 12:00:00.123"},
        {utc(2024, 3, 5, 12, 0, 0) + nanoseconds(999'999), "2024-03-05 12:00:00.000"},
        {utc(1969, 12, 31, 23, 59, 59, 999ms), "1969-12-31 23:59:59.999"},
        {utc(2000, 2, 29, 0, 0, 0), "2000-02-29 00:00:00.000"},
    };
    for (const auto& [date, text] : cases) {
        EXPECT_EQ(formatDate(date), text);
        EXPECT_EQ(parseDate(text), floor<milliseconds>(date)) << text;
    }
}

TEST(Dates, ReadOtherToolsFormsAndRejectTheRest) {
    const Date noon = utc(2024, 3, 5, 12, 0, 0);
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

}  // namespace
}  // namespace kaviplex
