/*
 * Rewrites text byte by byte for two places in a page: HTML markup and JavaScript string literals.
 * Each function builds a new string in one pass over the input, so an escape just written is not
 * escaped again. They share no state.
 */
#include "ui/html_escape.hpp"

#include <fmt/core.h>

namespace zorv {

std::string html_escape(std::string_view text) {
    std::string out;
    // Leaves room for an eighth more than the input, so 80 bytes reserve 90; with more escapes
    // than that the string simply grows.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            case '\0':
                // A browser reads NUL as U+FFFD anyway; a page never holds it.
                out += "\xEF\xBF\xBD";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string js_string_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because plain char may be signed: 0xE2 would then not match below, and bytes
        // from 0x80 up would count as less than 0x20.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
                out += "\\u003C";
                break;
            case '>':
                out += "\\u003E";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                // U+2028 and U+2029 end a line inside older script engines.
                if (c == 0xE2 && i + 2 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                     static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    // Skips the two bytes read ahead; the loop's own step covers the first of the
                    // three.
                    i += 2;
                } else if (c < 0x20) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace zorv
