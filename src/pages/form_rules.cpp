#include "pages/form_rules.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "store/record_dates.hpp"

namespace zorv::pages {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Optional sign, digits with an optional point and fraction (at least one
// digit in all), optional exponent with its own sign and digits.
bool is_decimal_number(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// A whole decimal number with an optional sign: the seconds themselves.
bool is_unix_seconds(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

// Year, month and day of a "Y-M-D" text the store's date conversion reads
// name a day of the calendar: month 1 to 12, a day the month has.
bool is_calendar_day(std::string_view text) {
    const auto first = text.find('-');
    const auto second = text.find('-', first + 1);
    auto number = [](std::string_view piece) {
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::int64_t value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        return value;
    };
    const std::int64_t year = number(text.substr(0, first));
    const std::int64_t month = number(text.substr(first + 1, second - first - 1));
    const std::int64_t day = number(text.substr(second + 1));
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}
}  // namespace

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > max || value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> read_float(std::string_view text) {
    if (!is_decimal_number(text)) return std::nullopt;
    // The syntax is checked above, so strtod reads exactly this text.
    const std::string copy(text);
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string_view trim_date(std::string_view text) {
    return trim_unicode(text);
}

bool is_readable_date(std::string_view text) {
    const std::string_view date = trim_date(text);
    if (!date_text_to_seconds(date)) return false;
    // The store rolls a day past the month's end on into the next month; a
    // form takes only a day that exists, so a typo is not saved as another date.
    return is_unix_seconds(date) || is_calendar_day(date);
}

std::vector<std::string> split_line_list(const std::optional<std::string>& text) {
    return split_trimmed(text, '\n');
}

std::string date_refusal(std::string_view label) {
    return fmt::format("{} must be a date (YYYY-MM-DD)", label);
}

}  // namespace zorv::pages
