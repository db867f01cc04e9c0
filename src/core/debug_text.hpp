#pragma once
// Quoting of texts inside the debug forms of the error types and log lines.

#include <string>
#include <string_view>

namespace zorv {

// The text between double quotes, with double quotes, backslashes and control
// characters escaped by a backslash: "a\"b\n".
std::string debug_quoted(std::string_view text);

// Control characters (below U+0020 and U+007F) replaced by visible escapes,
// so outside input cannot start a new line or move the cursor in a log.
std::string escape_control_chars(std::string_view text);

}  // namespace zorv
