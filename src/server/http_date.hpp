#pragma once
// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

std::string http_date(std::chrono::system_clock::time_point time);
std::string http_date(std::chrono::sys_seconds time);

// An IMF-fixdate as http_date writes it (the form browsers send back in
// If-Modified-Since); none for any other text. The two obsolete date forms
// are not read: a condition that cannot be read is ignored, and the answer
// is then the file itself. Whole seconds, as the date gives them: every
// four-digit year fits, where the clock's own nanoseconds end in 2262.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace zorv
