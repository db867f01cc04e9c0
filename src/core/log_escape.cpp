/*
 * Escapes text in one forward pass. Printable ASCII is copied in runs, other ASCII bytes go
 * through a switch, and from 0x80 up valid_sequence_length tells a whole character from a stray
 * byte. Each turn moves on by at least one byte, so the loop ends.
 */
#include "core/log_escape.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "core/utf8.hpp"

namespace zorv {

namespace {

bool is_plain_ascii(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

// Whether a character of two or three bytes (`code_point`) is escaped.
bool escapes(char32_t code_point) {
    return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 ||
           code_point == 0x2029 || (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

// Expects two or three bytes already found valid, as it checks neither the length nor the marker
// bits. E2 80 A8 gives 0x2000 | 0 | 0x28, which is U+2028.
char32_t decode(std::string_view bytes) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    if (bytes.size() == 2) return ((char32_t{byte(0)} & 0x1F) << 6) | (byte(1) & 0x3F);
    return ((char32_t{byte(0)} & 0x0F) << 12) | ((char32_t{byte(1)} & 0x3F) << 6) |
           (byte(2) & 0x3F);
}

}  // namespace

void append_log_text(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of printable ASCII, most of any line, are copied whole.
        std::size_t plain = i;
        while (plain < text.size() && is_plain_ascii(static_cast<unsigned char>(text[plain])))
            ++plain;
        out.append(text, i, plain - i);
        i = plain;
        if (i == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = valid_sequence_length(text, i);
        // One byte is escaped and the scan resumes at the next, so a valid character right after a
        // broken one is kept.
        if (length == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
            ++i;
            continue;
        }
        const std::string_view character = text.substr(i, length);
        // Four-byte characters begin at U+10000, above all the escaped ranges, and decode cannot
        // read them, so the length is tested first.
        if (length <= 3 && escapes(decode(character)))
            fmt::format_to(std::back_inserter(out), "\\u{:04x}",
                           static_cast<std::uint32_t>(decode(character)));
        else
            out += character;
        i += length;
    }
}

std::string log_text(std::string_view text) {
    std::string out;
    // A starting size, not a limit: one ESC byte grows to four characters.
    out.reserve(text.size());
    append_log_text(out, text);
    return out;
}

}  // namespace zorv
