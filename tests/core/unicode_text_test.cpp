#include "core/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

TEST(TrimUnicode, RemovesWhiteSpaceOfEveryKindAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\t\n\r\v\f a\t", "a"},
        {"\u00A0name\u3000", "name"},                // no-break space, ideographic space
        {"\u2028\u2003x\u2009y\u0085", "x\u2009y"},  // inner white space stays
        {"\u200Bzero", "\u200Bzero"},                // zero-width space is no White_Space
        {"\u00E9t\u00E9", "\u00E9t\u00E9"},
        {"\xFF a \xFE", "\xFF a \xFE"},  // invalid bytes are no white space
        {" \xC3", "\xC3"},               // a cut sequence at the end
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.text), c.trimmed) << c.text;
    EXPECT_TRUE(is_blank_unicode("\u00A0 \t"));
    EXPECT_FALSE(is_blank_unicode(" . "));
}

TEST(ToUpperUnicode, UsesTheFullMappingWithoutLocaleRules) {
    EXPECT_EQ(to_upper_unicode("de"), "DE");
    EXPECT_EQ(to_upper_unicode(" ch"), " CH");
    EXPECT_EQ(to_upper_unicode("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(to_upper_unicode("i\u0131"), "II");  // no Turkish dotted capital I
    EXPECT_EQ(to_upper_unicode("\u00E9\u03C3"), "\u00C9\u03A3");
    EXPECT_EQ(to_upper_unicode(""), "");
    EXPECT_EQ(to_upper_unicode("a\xFF"), "A\uFFFD");
}

TEST(ToLowerUnicode, AsciiAndFullMappingAgree) {
    EXPECT_EQ(to_lower_unicode("Persons_2"), "persons_2");
    EXPECT_EQ(to_lower_unicode("TAS\u212A"), "task");  // KELVIN SIGN
    EXPECT_EQ(to_lower_unicode("\u00C9\u03A3A"), "\u00E9\u03C3a");
    EXPECT_EQ(to_lower_unicode("I"), "i");  // no Turkish dotless i
    EXPECT_EQ(to_lower_unicode(""), "");
}

}  // namespace
}  // namespace zorv
