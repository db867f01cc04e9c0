#pragma once
// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

std::string http_date(std::chrono::system_clock::time_point time);

// An IMF-fixdate as http_date writes it (the form browsers send back in
// If-Modified-Since); none for any other text. The two obsolete date forms
// are not read: a condition that cannot be read is ignored, and the answer
// is then the file itself.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace zorv
