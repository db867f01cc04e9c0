// Dates between page texts and stored seconds.

#include "store/record_dates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zorv::record_dates_test {
namespace {

// Checks both directions between stored Unix seconds and the date texts of the pages, and the
// clock fallback for required dates. Tables pin single values and the odd texts the parser accepts
// or refuses. Two sweeps then cover wide ranges: one compares the parser with a slow count over
// years and months, the other feeds formatted dates back to the parser. In the table and the
// sweep, 0 seconds stands apart, because it formats as an empty text.
TEST(UnixSecondsToDate, CalendarTable) {
    struct Case {
        std::int64_t seconds;
        std::string date;
    };
    const Case cases[] = {
        {0, ""},
        {1, "1970-01-01"},
        {86399, "1970-01-01"},
        {86400, "1970-01-02"},
        {951782400, "2000-02-29"},
        {4107456000, "2100-02-28"},
        {4107542400, "2100-03-01"},
        {1705276800, "2024-01-15"},
        {-1, "1969-12-31"},
        {-86400, "1969-12-31"},
        {-86401, "1969-12-30"},
        {-2208988800, "1900-01-01"},
        {-62135596800, "0001-01-01"},
        {253402300799, "9999-12-31"},
        {253402300800, "10000-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(unix_seconds_to_date(c.seconds), c.date) << c.seconds;
}

TEST(UnixSecondsToDate, ExtremeValuesAreAnsweredDirectly) {
    // A count over the years would take minutes here.
    auto start = std::chrono::steady_clock::now();
    // The outermost values have years too large to be worth spelling out, so it is enough that
    // some text comes back; the next case checks a far date exactly.
    EXPECT_FALSE(unix_seconds_to_date(std::numeric_limits<std::int64_t>::max()).empty());
    EXPECT_FALSE(unix_seconds_to_date(std::numeric_limits<std::int64_t>::min()).empty());
    EXPECT_EQ(unix_seconds_to_date(std::int64_t{1} << 40), "36812-02-20");
    // The steady clock cannot be set back or forward, so a change of the system time does not
    // disturb this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(DateTextToSeconds, Table) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    // A text is either one whole number, taken as seconds, or exactly three parts split at '-'.
    // Each part may carry a '+' but needs a digit. Day and month are not checked against the
    // calendar: 2024-02-30 is February 1 plus 29 days, hence March 1.
    const Case cases[] = {
        {"2024-01-15", 1705276800},
        {"1970-01-01", 0},
        {"1969-12-31", -86400},
        {"1900-01-01", -2208988800},
        {"2024-02-30", 1709251200},  // runs on into March
        {"2024-03-01", 1709251200},
        {"2023-13-01", 1704067200},  // month 13 counts the whole year
        {"2024-01-01", 1704067200},
        {"2023-99-01", 1704067200},
        {"2023-00-01", 1672531200},  // month 0 adds nothing
        {"2024-03-00", 1709164800},  // day 0 is the day before the first
        {"2024-01-32", 1706745600},
        {"+2024-+01-+15", 1705276800},
        {"0-1-1", -62167219200},
        {"1700000000", 1700000000},  // a whole number is the seconds
        {"-5", -5},
        {"+7", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},  // out of range and no date
        {"2024/01/15", std::nullopt},
        {"15.01.2024", std::nullopt},
        {" 2024-01-15", std::nullopt},
        {"2024-01-15 ", std::nullopt},
        {"2024-01-15T00:00", std::nullopt},
        {"-2024-01-15", std::nullopt},  // four parts
        {"2024-01", std::nullopt},
        {"2024--15", std::nullopt},
        {"2024-1-+", std::nullopt},
        {"2024--1-15", std::nullopt},
        {"2147483648-01-01", std::nullopt},  // year beyond 32 bits
        {"2024-4294967296-01", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(date_text_to_seconds(c.text), c.seconds) << c.text;
}

// The year-by-year, month-by-month count that the closed form replaces.
std::optional<std::int64_t> counted_days(std::int32_t year, std::uint32_t month,
                                         std::uint32_t day) {
    // The Gregorian rule is applied to early years too, so year 0 is a leap year and 1900 is not.
    auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    std::int64_t days = 0;
    if (year >= 1970) {
        for (std::int64_t y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
    } else {
        // Going back subtracts the year itself as well: 1969 gives -365, the number of its first
        // day.
        for (std::int64_t y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
    }
    // Month 0 and month 1 both skip the loop, and a month above 12 stops after December. For
    // 2023-13-01 that adds all 365 days and lands on 2024-01-01.
    for (std::uint32_t m = 1; m < month && m <= 12; ++m) {
        static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        days += m == 2 && leap(year) ? 29 : kLengths[m - 1];
    }
    // Days count from 1, so the first of a month adds nothing and day 0 steps back one day.
    return days + static_cast<std::int64_t>(day) - 1;
}

TEST(DateToUnixSeconds, AgreesWithTheCountOverYearsAndMonths) {
    // Years from 0 (a '-' before a year would make four parts) to well past 2100.
    for (std::int32_t year = 0; year <= 2801; year += 13) {
        for (std::uint32_t month : {0u, 1u, 2u, 3u, 7u, 12u, 13u, 40u}) {
            for (std::uint32_t day : {0u, 1u, 28u, 29u, 31u, 400u}) {
                std::string text =
                    std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
                EXPECT_EQ(date_to_unix_seconds(text), *counted_days(year, month, day) * 86400)
                    << text;
            }
        }
    }
}

TEST(DateToUnixSeconds, IsTheInverseOfTheDateText) {
    // From 0000-01-01 (a negative year has no date text that reads back) on.
    for (std::int64_t day = -719528; day <= 3000000; day += 97) {
        std::int64_t seconds = day * 86400;
        // Zero seconds formats as an empty text, which does not read back as a date.
        if (seconds == 0) continue;
        EXPECT_EQ(date_to_unix_seconds(unix_seconds_to_date(seconds)), seconds) << day;
    }
    // The largest and smallest years a date text can hold.
    EXPECT_EQ(unix_seconds_to_date(*date_to_unix_seconds("2147483647-12-31")), "2147483647-12-31");
    EXPECT_EQ(date_to_unix_seconds("+0000-01-01"), -62167219200);
}

TEST(RequiredDateSeconds, FallsBackToTheClock) {
    // A whole number such as "42" counts as readable, so it wins over the clock; only the empty
    // text and "soon" take the clock's time.
    auto clock = ManualClock::at_unix_seconds(1700000123);
    EXPECT_EQ(required_date_seconds("2024-01-15", clock), 1705276800);
    EXPECT_EQ(required_date_seconds("42", clock), 42);
    EXPECT_EQ(required_date_seconds("", clock), 1700000123);
    EXPECT_EQ(required_date_seconds("soon", clock), 1700000123);
    clock.advance(std::chrono::milliseconds(999));  // the fraction is dropped
    EXPECT_EQ(required_date_seconds("", clock), 1700000123);

    // A clock set before 1970 gives 0 and not -10, so the fallback never stores a negative time.
    auto before_epoch = ManualClock::at_unix_seconds(-10);
    EXPECT_EQ(required_date_seconds("", before_epoch), 0);
}

}  // namespace
}  // namespace zorv::record_dates_test
