#pragma once
// Escaping for text placed into HTML and into script string literals.

#include <string>
#include <string_view>

namespace zorv {

// For element content and quoted attribute values: & < > " ' escaped, NUL
// written as U+FFFD; every other byte as it is.
std::string html_escape(std::string_view text);

// For the inside of a JavaScript string literal (either quote) that sits in
// a <script> element: backslash, both quotes, line breaks, "<" and ">" (so
// "</script>" cannot end the element) and U+2028/U+2029 become escapes. Text
// inside an HTML attribute needs html_escape on top.
std::string js_string_escape(std::string_view text);

}  // namespace zorv
