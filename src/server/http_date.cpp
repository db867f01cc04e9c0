/*
 * Converts between time points and the fixed 29-character GMT text. Both directions share the
 * English name tables, so the locale plays no part. Reading checks the shape, then the fields,
 * then their ranges, and gives none at the first failure.
 */
#include "server/http_date.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

namespace zorv {

namespace {

// Sunday comes first because `tm_wday` counts from it.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The digits at text[at, at + width) as a number; none unless all are digits.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t width) {
    std::string_view part = text.substr(at, width);
    // The digit test also keeps out a minus sign, which `from_chars` would accept in "-1".
    if (part.size() != width ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    return value;
}

}  // namespace

std::string http_date(std::chrono::system_clock::time_point time) {
    // Floor rounds towards the past, also before 1970: half a second before the epoch gives
    // 23:59:59, not 00:00:00.
    return http_date(std::chrono::floor<std::chrono::seconds>(time));
}

std::string http_date(std::chrono::sys_seconds time) {
    const auto t = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": every field at a fixed place; the
    // shape's lower-case letters stand for fields, the rest is literal.
    constexpr std::string_view kShape = "www, dd mmm yyyy hh:mm:ss GMT";
    // The equal length keeps every fixed index and `substr` below within the text.
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i)
        if ((kShape[i] < 'a' || kShape[i] > 'z') && text[i] != kShape[i]) return std::nullopt;
    if (std::find(kDays.begin(), kDays.end(), text.substr(0, 3)) == kDays.end())
        return std::nullopt;
    auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
    auto day = digits_at(text, 5, 2);
    auto year = digits_at(text, 12, 4);
    auto hour = digits_at(text, 17, 2);
    auto minute = digits_at(text, 20, 2);
    auto second = digits_at(text, 23, 2);
    if (month == kMonths.end() || !day || !year || !hour || !minute || !second) return std::nullopt;
    using namespace std::chrono;
    // Table positions start at 0 and chrono months at 1: "Nov" is found at 10 and becomes 11.
    const year_month_day date{
        std::chrono::year(*year),
        std::chrono::month(static_cast<unsigned>(month - kMonths.begin()) + 1),
        std::chrono::day(static_cast<unsigned>(*day))};
    // `ok()` refuses days such as 31 Feb before the conversion to `sys_days`. Second 60 is let
    // through for leap seconds and carries over: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return sys_seconds(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second);
}

}  // namespace zorv
