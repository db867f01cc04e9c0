/*
 * Pins the exact output of two escapers: one for text placed in HTML, the other for text placed
 * inside a quoted JavaScript string in a script element.
 */
#include "ui/html_escape.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zorv {
namespace {

TEST(HtmlEscapeTest, EscapesMarkupCharacters) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    // The sv suffix keeps the NUL bytes, at which a plain literal would end; each one becomes the
    // three bytes of U+FFFD. One expected text is split before its b because the hex escape would
    // otherwise take the b as a further digit.
    const Case cases[] = {
        {R"(<a href="x">Tom & 'Jerry'</a>)",
         "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;"},
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\0b"sv,
         "a\xEF\xBF\xBD"
         "b"},
        {"\0\0"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"tab\there\x01\x7F", "tab\there\x01\x7F"},
    };
    for (const Case& c : cases) EXPECT_EQ(html_escape(c.text), c.escaped) << c.escaped;
}

TEST(HtmlEscapeTest, ScriptLiteralsCannotBeLeftOrEndTheScript) {
    EXPECT_EQ(js_string_escape(R"(it's "x" \ y)"), R"(it\'s \"x\" \\ y)");
    // With no angle brackets left in the output, the HTML parser cannot see an end tag or the
    // start of a comment inside the string.
    EXPECT_EQ(js_string_escape("</script><!--"), "\\u003C/script\\u003E\\u003C!--");
    EXPECT_EQ(js_string_escape("a\nb\r\x01"), "a\\nb\\r\\u0001");
    // These bytes are U+2028 and U+2029, the line and paragraph separators, which JavaScript
    // counts as line terminators.
    EXPECT_EQ(js_string_escape("\xE2\x80\xA8|\xE2\x80\xA9"), "\\u2028|\\u2029");
    EXPECT_EQ(js_string_escape("&amp;"), "\\u0026amp;");
    EXPECT_EQ(js_string_escape("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace zorv
