#include "pages/form_rules.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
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
    return date_text_to_seconds(trim_date(text)).has_value();
}

std::vector<std::string> split_line_list(const std::optional<std::string>& text) {
    return split_trimmed(text, '\n');
}

std::string date_refusal(std::string_view label) {
    return fmt::format("{} must be a date (YYYY-MM-DD)", label);
}

}  // namespace zorv::pages
