/*
 * Checks that a sid is read as a base-36 number together with its width, so that leading zeros
 * survive and the same text can be written again.
 */
#include "core/sid.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Sid, ParsesValueAndKeepsWidth) {
    struct Case {
        const char* text;
        std::uint64_t value;
        std::size_t width;
    };
    // "00ab" is 10 * 36 + 11 = 371; "000ab" has the same value and differs only in width. "zzzzzz"
    // is 36^6 - 1.
    for (const Case& c : {Case{"00ab", 371, 4}, Case{"0000", 0, 4}, Case{"000ab", 371, 5},
                          Case{"zzzzzz", 2176782335u, 6}}) {
        auto sid = parse_sid(c.text);
        ASSERT_TRUE(sid) << c.text;
        EXPECT_EQ(sid->value, c.value) << c.text;
        EXPECT_EQ(sid->width, c.width) << c.text;
        EXPECT_EQ(sid->text(), c.text);
    }
}

TEST(Sid, RefusesBadTexts) {
    for (const char* text : {"ABCD", "ab-1", "abc", "abcdefg", "ab c", "", "ab\xc3\xa9", "+abc"}) {
        auto sid = parse_sid(text);
        ASSERT_FALSE(sid) << text;
        EXPECT_EQ(sid.error().text, text);
        EXPECT_EQ(sid.error().message(), std::string("invalid sid format: ") + text);
    }
}

TEST(Sid, DefaultIsFourZeros) {
    EXPECT_EQ(Sid{}.text(), "0000");
}

TEST(Sid, Base36EncodePadsButNeverCuts) {
    EXPECT_EQ(base36_encode(0, 4), "0000");
    EXPECT_EQ(base36_encode(0, 0), "0");
    EXPECT_EQ(base36_encode(371, 0), "ab");
    // 36^6 needs seven digits, so the width of 6 is exceeded rather than a digit lost.
    EXPECT_EQ(base36_encode(2176782336u, 6), "1000000");
    EXPECT_EQ(base36_encode(UINT64_MAX, 4), "3w5e11264sgsf");
}

}  // namespace
}  // namespace zorv
