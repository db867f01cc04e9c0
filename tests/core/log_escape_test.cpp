/*
 * Feeds log_text ordinary, hostile and malformed strings and compares the escaped result byte for
 * byte, then checks that no control byte is left in it.
 */
#include "core/log_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

TEST(LogEscape, EscapesEveryLineBreakAndControlAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text", "GET /c/larkmoor/persons 200", "GET /c/larkmoor/persons 200"},
        {"a forged line", "x\n2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED LINE",
         "x\\n2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED LINE"},
        {"CR, LF and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"other C0, ESC and DEL", std::string("\x00\x01\x0b\x0c\x1b[31m\x7f", 10),
         "\\x00\\x01\\x0b\\x0c\\x1b[31m\\x7f"},
        {"C1 controls and the next line", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f",
         "\\u0080\\u0085\\u009b\\u009f"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"bidirectional overrides and isolates", "\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
         "\\u202e\\u2066\\u2069"},
        {"letters, symbols and emoji kept", "caf\xc3\xa9 \xc2\xa0\xe2\x80\x94 \xf0\x9f\x98\x80 \\n",
         "caf\xc3\xa9 \xc2\xa0\xe2\x80\x94 \xf0\x9f\x98\x80 \\n"},
        {"raw C1 bytes, not UTF-8",
         "a\x85"
         "b\x9b",
         "a\\x85b\\x9b"},
        {"overlong, surrogate and cut sequences", "\xc0\x8a\xed\xa0\x80\xe2\x80",
         "\\xc0\\x8a\\xed\\xa0\\x80\\xe2\\x80"},
        {"an overlong line feed", "\xe0\x80\x8a", "\\xe0\\x80\\x8a"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const std::string logged = log_text(c.text);
        EXPECT_EQ(logged, c.logged) << c.name;
        // The unsigned type matters: as a signed char, the bytes of a kept é would be negative and
        // fail the comparison.
        for (const unsigned char byte : logged) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << c.name;
    }
}

}  // namespace
}  // namespace zorv
