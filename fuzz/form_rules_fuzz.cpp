// libFuzzer target of the form rules' value readers: an unsigned number is
// the whole text's decimal value within its bound, a float the whole text's
// finite value, and a date is read the same with or without the blanks
// around it; a year-month-day is taken exactly when the store's conversion
// of it, written back as a date, gives the same year, month and day (no
// roll-over into another date).

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "pages/form_rules.hpp"
#include "store/record_dates.hpp"

namespace {

using zorv::pages::read_float;
using zorv::pages::read_unsigned;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void check_unsigned(std::string_view text, std::uint64_t max) {
    auto value = read_unsigned(text, max);
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::uint64_t reference = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), reference);
    const bool whole = !digits.empty() && is_digit(digits.front()) &&
                       end == digits.data() + digits.size() && ec == std::errc{};
    if (value) {
        FUZZ_CHECK(whole && *value == reference && *value <= max);
    } else {
        FUZZ_CHECK(!whole || reference > max);
    }
}

void check_float(std::string_view text) {
    auto value = read_float(text);
    // std::from_chars reads no "+": the reference reads the text without it.
    std::string_view number = text;
    if (number.starts_with('+')) {
        number.remove_prefix(1);
        if (number.starts_with('+') || number.starts_with('-')) number = {};  // one sign at most
    }
    double reference = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), reference);
    const bool whole = !number.empty() && end == number.data() + number.size();
    bool plain = true;  // only the characters of a decimal number
    for (char c : text)
        plain = plain && (is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E');
    if (value) {
        FUZZ_CHECK(std::isfinite(*value) && plain && whole);
        if (ec == std::errc{}) FUZZ_CHECK(*value == reference);
    } else if (plain && whole && ec == std::errc{}) {
        FUZZ_CHECK(!std::isfinite(reference));
    }
}

void check_date(std::string_view text) {
    const std::string_view trimmed = zorv::pages::trim_date(text);
    FUZZ_CHECK(zorv::pages::trim_date(trimmed) == trimmed);
    const bool readable = zorv::pages::is_readable_date(text);
    FUZZ_CHECK(readable == zorv::pages::is_readable_date(trimmed));
    FUZZ_CHECK(readable == zorv::pages::is_readable_date(" " + std::string(text) + "\t"));
    if (readable) FUZZ_CHECK(!trimmed.empty());

    const auto seconds = zorv::date_text_to_seconds(trimmed);
    if (!seconds) {
        FUZZ_CHECK(!readable);
        return;
    }
    std::string_view digits = trimmed;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    bool whole_seconds = !digits.empty();
    for (char c : digits) whole_seconds = whole_seconds && is_digit(c);
    if (whole_seconds) {
        FUZZ_CHECK(readable);
        return;
    }
    // Year, month and day numbers of "Y-M-D" (each with an optional "+").
    auto numbers = [](std::string_view date, std::int64_t(&out)[3]) {
        for (std::int64_t& value : out) {
            const auto dash = date.find('-');
            std::string_view piece = date.substr(0, dash);
            if (piece.starts_with('+')) piece.remove_prefix(1);
            value = -1;
            std::from_chars(piece.data(), piece.data() + piece.size(), value);
            date = dash == std::string_view::npos ? std::string_view{} : date.substr(dash + 1);
        }
    };
    std::int64_t posted[3];
    numbers(trimmed, posted);
    std::string back = zorv::unix_seconds_to_date(*seconds);
    if (back.empty()) back = "1970-01-01";
    bool same = !back.starts_with('-');
    if (same) {
        std::int64_t stored[3];
        numbers(back, stored);
        same = posted[0] == stored[0] && posted[1] == stored[1] && posted[2] == stored[2];
    }
    FUZZ_CHECK(readable == same);
}

}  // namespace

// The first byte picks the bound of the unsigned reader; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::uint64_t kBounds[] = {
        std::numeric_limits<std::uint8_t>::max(), std::numeric_limits<std::uint16_t>::max(),
        std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint64_t>::max()};
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint64_t max = data[0] < 4 * 60 ? kBounds[data[0] % 4] : data[0] - 4 * 60;
    check_unsigned(text, max);
    check_float(text);
    check_date(text);
    return 0;
}
