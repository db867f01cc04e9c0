// The local record store's check of a request (simdjson, then the canonical
// reader for texts the record writer made) against its reference check
// (nlohmann/json, then the TOML reader): for requests and record texts at
// the edges of JSON and TOML, both give the same reply, and a write stores
// the same text.

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pelm.hpp"
#include "core/pelm_canonical.hpp"
#include "support/check_compare.hpp"
#include "vadu_local/work/request_members.hpp"

namespace zorv::vadu_local_record_check_test {
namespace {

using nlohmann::json;

std::string set_body(const std::string& text, const std::string& method = "business.person.set") {
    return json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", {{"obj", text}}}}
        .dump();
}

class RecordCheck : public ::testing::Test {
  protected:
    void expect_same(const std::string& body) {
        EXPECT_EQ(testing::compare_checks(*db_, "business", context_, body), "") << body;
    }
    std::unique_ptr<vadu::RecordDb> db_ = std::move(vadu::RecordDb::open(":memory:").value());
    const std::optional<std::string> context_ = "larkmoor";
};

// Texts the record writer makes: the canonical reader reads them, and the
// store keeps them as the TOML reader would have.
TEST_F(RecordCheck, TextsTheWriterMadeAreReadAsTheTomlReaderReadsThem) {
    const std::vector<std::string> values = {
        "plain",
        "",
        "tab\there, \"quotes\", back\\slash, \r",
        std::string("controls \x01\x1f\x7f and ") + '\0' + " nul",
        "C1 \u0085 and \u009f, é, ✓, 🐈, \u2028",
        "two\nlines",
        "\nfirst a line feed",
        "ends with quotes \"\"\nthen \"\"\" three and \"\"\"\" four\n\"",
        "\"\"\nquotes first",
        "\r\n windows \\ line \t\x01\x7f \u0085\n",
        "sid = \"0000\"\nsid = \"0000\"",
    };
    for (const std::string& value : values) {
        for (const char* sid : {"0000", "ab12"}) {
            toml::table table{{"note", value},
                              {"sid", sid},
                              {"n", -12},
                              {"zero", 0},
                              {"big", 123456789012345678},
                              {"yes", true},
                              {"B", false},
                              {"1", 1},
                              {"a-b_c", "x"}};
            const std::string text = encode_record_text(table);
            SCOPED_TRACE(text);
            EXPECT_TRUE(read_canonical_record(std::string_view(text).substr(3)));
            expect_same(set_body(text));
        }
    }
}

// A body over kKeptParserBytes has a parser of its own, and its write keeps
// the text where the parser unescaped it; a new record's sid is written
// there. Every case here reads bodies that way too (compare_checks); these
// are of that size, where the store's own path takes them: a text that
// large, and small ones in a body padded past the line with spaces.
TEST_F(RecordCheck, ALargeBodysTextIsKeptWhereItWasRead) {
    const std::string note =
        encode_record_text(toml::table{{"note", std::string(260 * 1024, 'x') + "\n\"\x01\u00e9"}});
    expect_same(set_body(note + "sid = \"0000\"\n"));
    expect_same(set_body("P:\nsid = \"ab12\"\n" + note.substr(3)));  // read by the TOML reader
    auto padded = [](std::string body) {
        body.resize(vadu::kKeptParserBytes + 1, ' ');
        return body;
    };
    const std::vector<std::string> texts = {
        // The writer's form: a create, its sid put in the parser's block, and an update.
        encode_record_text(toml::table{{"a", "tab\t\"q\" \u00e9\n"}, {"sid", "0000"}}),
        encode_record_text(toml::table{{"a", 1}, {"sid", "ab12"}}),
        // Other spellings: written anew, and anew under each sid tried (a
        // text holds the sid's line too).
        "P:\nz = 'x'\nsid = \"0000\"\n",
        "P:\nq = \"\"\"x\nsid = \"0000\"\ny\"\"\"\nsid = \"0000\"\n",
        // Refused.
        "P:\nsid = \"0000\"\nd = 1979-05-27\n",
        "P:\nsid = \"ABCD\"\n",
    };
    for (const std::string& text : texts) expect_same(padded(set_body(text)));
    // Cut short: refused where the padding ends.
    expect_same(padded(set_body("P:\nsid = \"0000\"\n").substr(0, 40)));
}

// Texts of other spellings (read by the TOML reader) and refused texts
// (refused in the same words), each as a new record and as an update.
TEST_F(RecordCheck, TextsAtTheEdgesOfTomlGetTheSameVerdict) {
    std::string deep(33, 'a');
    for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = '.';
    const std::vector<std::string> bodies = {
        // Other spellings of the same kinds of value.
        "a = \"\\u001f lower \\u001F\"",
        "a = \"\\n in one line\"",
        "a = \"\\u0041\\U0001F408 \\b\\f\\e\"",
        "a = 'literal \\ text'",
        "a = '''literal\nlines'''",
        "a = \"\"\"\nfirst line feed trimmed\"\"\"",
        "a = \"\"\"line ending \\\n   backslash\"\"\"",
        "a = \"\"\"quotes at the end\"\"\"\"\"",
        "a = \"\"\"crlf\r\nlines\"\"\"",
        "a = \"\"\"no line feed\"\"\"",
        "a = 0x1F\nb = 1_000\nc = +5\nd = -0\ne = 0o7\nf = 9223372036854775807",
        "a = 1.5\nb = -0.0\nc = inf\nd = nan\ne = 1e200",
        "a = true # a comment\n\n",
        "a   =   1",
        "z = 1\na = 2",
        "\"quoted\" = 1\n\"bare\" = 2",
        "a.b.c = 1\na.d = 2",
        "[t]\nx = 1\n[t.u]\ny = 2",
        "[[rows]]\nx = 1\n[[rows]]\nx = 2",
        "i = {a = 1, b = {c = \"d\"}}\narr = [1, [2, 3], {x = 1}]",
        "m = [{a = 1}, 2]",
        "q = \"\"\"x\nsid = \"0000\"\ny\"\"\"",
        // Dates and times: kept by an update, refused by a create.
        "d = 1979-05-27",
        "t = 07:32:00.999",
        "l = 1979-05-27T07:32:00",
        "o = 1979-05-27T07:32:00-07:00",
        "z = 1979-05-27 07:32:00Z",
        // Refused by the TOML reader or by the store's rules.
        "a = \"unclosed",
        "a = \"raw\x01control\"",
        "a = \"raw\ttab\"",
        "a = 1\na = 2",
        "a = \"\\ud800\"",
        "a = \"\\x41\"",
        deep + " = 1",
        "x = [\n",
    };
    for (const std::string& rest : bodies) {
        for (const char* sid : {"0000", "ab12"}) {
            expect_same(set_body(std::string("P:\nsid = \"") + sid + "\"\n" + rest + "\n"));
            expect_same(set_body(std::string("P:\n") + rest + "\nsid = \"" + sid + "\"\n"));
        }
    }
    const std::vector<std::string> texts = {
        "",
        "P:",
        "P:\r\nsid = \"0000\"\n",
        "sid = \"0000\"\n",
        "P:\nsid = 7\n",
        "P:\nsid = \"ABCD\"\n",
        "P:\nsid = \"\\u0030000\"\n",
        "P:\nsid = \"00ab\"\nsid = \"00ab\"\n",
        "P:\nname = \"x\"\n",
        "P:\nsid = \"0000\"",
        "P:\nsid = \"0000\"\r\n",
        "P:\n\xef\xbb\xbfsid = \"0000\"\n",
    };
    for (const std::string& text : texts) expect_same(set_body(text));
}

// Requests at the edges of JSON: the same reply whichever reader read them.
TEST_F(RecordCheck, RequestsAtTheEdgesOfJsonGetTheSameReply) {
    const std::string record = "P:\\nsid = \\\"0000\\\"\\n";
    const std::vector<std::string> bodies = {
        "",
        "{not json",
        "[1,2]",
        "\"text\"",
        "{}",
        "\xef\xbb\xbf{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":-0,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":1.5e3,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":18446744073709551616,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":9223372036854775808,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":-9223372036854775808,\"method\":\"business.person.lost\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":1e400,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":1e-400,\"method\":\"business.person.lost\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"business.person.lost\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"id\":\"b\",\"method\":\"business.person.lost\"}",
        "{\"jsonrpc\":\"2.0\",\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"1.0\",\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":5}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.\\u0067et\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\",\"params\":null}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\",\"params\":[]}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\",\"params\":[1]}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\",\"params\":5}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.get\",\"params\":[]}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.get\",\"params\":{\"sid\":1}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.get\",\"params\":{\"sid\":"
        "\"zzzz\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":null}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":{\"obj\":\"" +
            record + "\",\"obj\":5}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":{\"obj\":5,"
        "\"obj\":\"" +
            record + "\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":{\"obj\":\"" +
            record + "\"},\"params\":{}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":{\"obj\":\"" +
            record + "\"}} trailing",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":{\"obj\":\"" +
            record + "\\ud800\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.set\",\"params\":{\"obj\":\"" +
            record + "\\u00e9 \\ud83d\\udc08\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"business.person.list\"}",
        "{\"jsonrpc\":\"2.0\",\"id\":\"\xc0\xaf\",\"method\":\"business.person.list\"}",
        std::string(2000, '[') + std::string(2000, ']'),
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"business.person.list\",\"params\":{\"x\":" +
            std::string(2000, '[') + std::string(2000, ']') + "}}",
    };
    for (const std::string& body : bodies) expect_same(body);
    // And without the context header.
    EXPECT_EQ(
        testing::compare_checks(*db_, "business", std::nullopt, set_body("P:\nsid = \"0000\"\n")),
        "");
}

// A new record's text is made under a sid chosen as it is checked; when
// another record holds that sid by the time it is written, it is stored
// under another, in the text made for that one, and the other is untouched.
TEST_F(RecordCheck, ANewRecordWhoseChosenSidIsTakenIsStoredUnderAnother) {
    const vadu::RecordKind kind{"larkmoor", "business", "person"};
    auto text_for = [](const std::string& sid) { return "P:\nsid = \"" + sid + "\"\nx = 1\n"; };
    ASSERT_TRUE(db_->write_together([&](vadu::WriteBatch& batch) {
        EXPECT_TRUE(batch.put(kind, "abcd", "P:\nsid = \"abcd\"\n"));
    }));
    Expected<std::string, std::string> sid = unexpected(std::string());
    ASSERT_TRUE(db_->write_together([&](vadu::WriteBatch& batch) {
        sid = batch.create(kind, "abcd", text_for("abcd"), text_for);
    }));
    ASSERT_TRUE(sid) << sid.error();
    EXPECT_NE(*sid, "abcd");
    EXPECT_EQ(db_->get(kind, *sid).value(), text_for(*sid));
    EXPECT_EQ(db_->get(kind, "abcd").value(), "P:\nsid = \"abcd\"\n");
}

}  // namespace
}  // namespace zorv::vadu_local_record_check_test
