/*
 * Turns base-36 text into a number with a width and back, so that leading zeros survive the round
 * trip.
 */
#include "core/sid.hpp"

#include <algorithm>

namespace zorv {

namespace {
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string Sid::text() const {
    return base36_encode(value, width);
}

std::string SidError::message() const {
    return "invalid sid format: " + text;
}

// "00ab" gives 10 * 36 + 11 = 371 with width 4. Six digits stay below 36^6, so the value cannot
// overflow. Upper-case letters are refused.
Expected<Sid, SidError> parse_sid(std::string_view text) {
    if (text.size() < 4 || text.size() > 6) return unexpected(SidError{std::string(text)});
    std::uint64_t value = 0;
    for (char c : text) {
        int d = digit_value(c);
        if (d < 0) return unexpected(SidError{std::string(text)});
        value = value * 36 + static_cast<std::uint64_t>(d);
    }
    return Sid{value, text.size()};
}

std::string base36_encode(std::uint64_t value, std::size_t width) {
    std::string digits;
    // The digits come out lowest first, and the loop runs once even for 0, which gives "0" before
    // padding.
    do {
        digits += kDigits[value % 36];
        value /= 36;
    } while (value != 0);
    if (digits.size() < width) digits.append(width - digits.size(), '0');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace zorv
