#include "ui/html_escape.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(HtmlEscapeTest, EscapesMarkupCharacters) {
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
    EXPECT_EQ(html_escape("plain \xC3\xA9"), "plain \xC3\xA9");
}

TEST(HtmlEscapeTest, ScriptLiteralsCannotBeLeftOrEndTheScript) {
    EXPECT_EQ(js_string_escape(R"(it's "x" \ y)"), R"(it\'s \"x\" \\ y)");
    EXPECT_EQ(js_string_escape("</script><!--"), "\\u003C/script\\u003E\\u003C!--");
    EXPECT_EQ(js_string_escape("a\nb\r\x01"), "a\\nb\\r\\u0001");
    EXPECT_EQ(js_string_escape("\xE2\x80\xA8|\xE2\x80\xA9"), "\\u2028|\\u2029");
    EXPECT_EQ(js_string_escape("&amp;"), "\\u0026amp;");
    EXPECT_EQ(js_string_escape("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace zorv
