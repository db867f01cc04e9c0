#pragma once

#include <string_view>

namespace zorv {

// HTTP's optional whitespace: spaces and horizontal tabs, nothing else.
constexpr bool is_http_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

// The text without the spaces and tabs at either end (a header value's or a
// list item's surrounding whitespace).
constexpr std::string_view trim_http_blanks(std::string_view text) {
    while (!text.empty() && is_http_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_http_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace zorv
