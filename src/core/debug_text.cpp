/*
 * Builds the quoted form byte by byte: a byte goes through the escape helper or, when that
 * declines it, into the output unchanged.
 */
#include "core/debug_text.hpp"

#include <fmt/format.h>

namespace zorv {
namespace {

// Appends the escape of one control or quoting byte; false for ordinary bytes.
bool append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\0':
            out += "\\0";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        case '"':
            out += "\\\"";
            return true;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", c);
                return true;
            }
            return false;
    }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        if (!append_escape(out, c)) out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

}  // namespace zorv
