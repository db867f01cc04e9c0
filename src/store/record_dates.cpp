#include "store/record_dates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace zorv {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (month 1 to 12, day 1 to 31), counted in 400-year eras.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Days from January 1 to the first of `month` in `year`; a month above 12
// stands for the whole year, a month of 0 or 1 for none of it.
std::int64_t days_before_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::array<std::int64_t, 13> kCumulative = {0,   31,  59,  90,  120, 151, 181,
                                                                 212, 243, 273, 304, 334, 365};
    if (month <= 1) return 0;
    const std::uint32_t full_months = std::min<std::uint32_t>(month - 1, 12);
    const std::int64_t leap_day = full_months >= 2 && is_leap_year(year) ? 1 : 0;
    return kCumulative[full_months] + leap_day;
}

// Digits only, at least one, into T; no blanks, no other characters.
template <class T>
std::optional<T> parse_digits(std::string_view digits, bool negative) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars reads the sign itself, so a negative number keeps its '-'.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An optional '+' (or '-' where `allow_minus`), then decimal digits.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return parse_digits<T>(text, negative);
}

}  // namespace

std::string unix_seconds_to_date(std::int64_t seconds) {
    if (seconds == 0) return {};
    // Floor division: the instant one second before the epoch lies in day -1.
    std::int64_t days = seconds / kSecondsPerDay;
    if (seconds % kSecondsPerDay < 0) --days;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<std::int64_t> date_to_unix_seconds(std::string_view text) {
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (text.find('-', second + 1) != std::string_view::npos) return std::nullopt;

    auto year = parse_decimal<std::int32_t>(text.substr(0, first), true);
    auto month = parse_decimal<std::uint32_t>(text.substr(first + 1, second - first - 1), false);
    auto day = parse_decimal<std::uint32_t>(text.substr(second + 1), false);
    if (!year || !month || !day) return std::nullopt;

    const std::int64_t days = days_from_civil(*year, 1, 1) + days_before_month(*year, *month) +
                              static_cast<std::int64_t>(*day) - 1;
    return days * kSecondsPerDay;
}

std::optional<std::int64_t> date_text_to_seconds(std::string_view text) {
    if (auto seconds = parse_decimal<std::int64_t>(text, true)) return seconds;
    return date_to_unix_seconds(text);
}

std::int64_t required_date_seconds(std::string_view text, const Clock& clock) {
    if (auto seconds = date_text_to_seconds(text)) return *seconds;
    return static_cast<std::int64_t>(clock.unix_seconds());
}

}  // namespace zorv
