#pragma once
// Quoting of texts inside the debug forms of the error types.

#include <string>
#include <string_view>

namespace zorv {

// The text between double quotes, with double quotes, backslashes and control
// characters escaped by a backslash: "a\"b\n".
std::string debug_quoted(std::string_view text);

}  // namespace zorv
