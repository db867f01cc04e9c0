#pragma once
// Percent-decoding, urlencoded pairs and cookie headers.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.hpp"  // is_valid_utf8, utf8_lossy

namespace zorv {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: split at "&", skip empty pieces, split
// each at its first "=", "+" as a blank, percent escapes decoded, bytes read
// as UTF-8 with invalid sequences replaced.
NameValues parse_urlencoded(std::string_view body);

// The cookies of every Cookie header, in order: "a=1; b=2". Pieces without
// "=" are skipped; names and values are trimmed of blanks.
NameValues parse_cookie_headers(const std::vector<std::string_view>& headers);

// The first value of `name`, if any.
std::optional<std::string> find_value(const NameValues& pairs, std::string_view name);

}  // namespace zorv
