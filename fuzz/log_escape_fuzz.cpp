// libFuzzer target of the log escaper (`log_text`): any bytes give valid
// UTF-8 with no control character, line or paragraph separator nor
// bidirectional override left, so no text forges a log line; a text with no
// backslash reads back from its escapes exactly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_escape.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The number the `digits` hex digits at `at` spell; -1 when they are none.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = hex_value(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The text an escaped one stands for, backslashes being escapes only.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < text.size());
        const char kind = text[++i];
        if (kind == 'n') {
            out += '\n';
        } else if (kind == 'r') {
            out += '\r';
        } else if (kind == 't') {
            out += '\t';
        } else if (kind == 'x') {
            const long byte = hex_at(text, i + 1, 2);
            FUZZ_CHECK(byte >= 0);
            out += static_cast<char>(byte);
            i += 2;
        } else {
            FUZZ_CHECK(kind == 'u');
            const long code_point = hex_at(text, i + 1, 4);
            FUZZ_CHECK(code_point >= 0);
            zorv::append_utf8(out, static_cast<char32_t>(code_point));
            i += 4;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string logged = zorv::log_text(text);
    FUZZ_CHECK(zorv::is_valid_utf8(logged));
    zorv::for_each_code_point(logged, [](std::int32_t c, std::string_view) {
        FUZZ_CHECK(c >= 0x20 && c != 0x7f && !(c >= 0x80 && c <= 0x9f));
        FUZZ_CHECK(c != 0x2028 && c != 0x2029 && !(c >= 0x202a && c <= 0x202e) &&
                   !(c >= 0x2066 && c <= 0x2069));
    });
    if (text.find('\\') == std::string_view::npos) FUZZ_CHECK(unescaped(logged) == text);
    return 0;
}
