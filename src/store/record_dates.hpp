#pragma once
// Dates between page records and store records: "YYYY-MM-DD" texts in pages,
// whole seconds since the Unix epoch (a date is its UTC midnight) in records.
// Every conversion is a direct calendar computation, so its cost does not
// depend on how far a date lies from 1970.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace zorv {

// "YYYY-MM-DD" of the UTC day holding `seconds` (proleptic Gregorian; the
// year zero-padded to four digits, longer years in full); "" for 0.
std::string unix_seconds_to_date(std::int64_t seconds);

// "Y-M-D" with a signed 32-bit year and unsigned 32-bit month and day, none
// for any other shape. Month and day are numbers rather than calendar
// positions: a day past the month's end runs on into the next month, a month
// above 12 counts as the whole year, a month of 0 as January, and a day of 0
// as the last day of the month before.
std::optional<std::int64_t> date_to_unix_seconds(std::string_view text);

// A whole signed decimal 64-bit number is taken as the seconds themselves;
// any other text goes to `date_to_unix_seconds`.
std::optional<std::int64_t> date_text_to_seconds(std::string_view text);

// As `date_text_to_seconds`, but a text that reads as neither (the empty text
// included) gives the clock's current time.
std::int64_t required_date_seconds(std::string_view text, const Clock& clock = system_clock());

}  // namespace zorv
