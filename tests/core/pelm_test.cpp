/*
 * Fixes the text form of records byte for byte and checks that it survives a TOML reader. A record
 * text is the marker line "P:" followed by the canonical table: simple entries first, sorted by
 * key, then the arrays of tables as [[...]] blocks. Some tests compare exact output, others parse
 * the output again and compare the data, which covers texts and floats that are hard to write. The
 * rest check the removal of the marker, the comparison of data and the error texts.
 */
#include "core/pelm.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorv {
namespace {

// A lane that is not done has no is_done key at all, so the expected texts show the key only where
// it is true.
toml::table swimlane(std::string name, int order, bool done = false) {
    toml::table t{{"name", name}, {"order", order}};
    if (done) t.insert("is_done", true);
    return t;
}

TEST(PelmWriter, WorkedRecordExampleByteForByte) {
    toml::table root{
        {"active", true},
        {"budget", 100.0},
        {"name", "Alpha"},
        {"note", "line1\nline2"},
        {"sid", "00ab"},
        {"tags", toml::array{"a", "b"}},
        {"swimlanes", toml::array{swimlane("Backlog", 1), swimlane("Done", 2, true)}},
    };
    // The budget keeps its ".0", without which a reader would take it for an integer. Text with a
    // line feed goes between triple quotes, starting right after them.
    EXPECT_EQ(encode_record_text(root),
              "P:\n"
              "active = true\n"
              "budget = 100.0\n"
              "name = \"Alpha\"\n"
              "note = \"\"\"line1\nline2\"\"\"\n"
              "sid = \"00ab\"\n"
              "tags = [\"a\", \"b\"]\n"
              "\n"
              "[[swimlanes]]\n"
              "name = \"Backlog\"\n"
              "order = 1\n"
              "\n"
              "[[swimlanes]]\n"
              "is_done = true\n"
              "name = \"Done\"\n"
              "order = 2\n");
}

TEST(PelmWriter, KeysInBytewiseOrder) {
    toml::table t{{"b", 1}, {"a_b", 2}, {"a", 3}, {"B", 4}};
    // By byte value B is 0x42, the underscore 0x5F and a 0x61, so capitals come first, and "a"
    // precedes the longer "a_b".
    EXPECT_EQ(canonical_encode_table(t), "B = 4\na = 3\na_b = 2\nb = 1\n");
}

TEST(PelmWriter, BlocksOfArraysOfTables) {
    // Only an array of tables: the first header opens the text.
    toml::table only{{"swimlanes", toml::array{swimlane("A", 1)}}};
    EXPECT_EQ(canonical_encode_table(only), "[[swimlanes]]\nname = \"A\"\norder = 1\n");

    // A nested array of tables in an element without simple entries follows its parent header.
    toml::table nested{
        {"swimlanes", toml::array{toml::table{{"checks", toml::array{toml::table{{"x", 1}}}}}}}};
    EXPECT_EQ(canonical_encode_table(nested), "[[swimlanes]]\n[[swimlanes.checks]]\nx = 1\n");

    // With a simple entry first, an empty line stands before the nested block.
    toml::table nested2{
        {"swimlanes",
         toml::array{toml::table{{"name", "A"}, {"checks", toml::array{toml::table{{"x", 1}}}}}}}};
    EXPECT_EQ(canonical_encode_table(nested2),
              "[[swimlanes]]\nname = \"A\"\n\n[[swimlanes.checks]]\nx = 1\n");

    // An empty list is a simple entry.
    toml::table empty_lanes{{"name", "P"}, {"swimlanes", toml::array{}}};
    // Without elements there is no [[swimlanes]] header to write, so as a block the key would
    // vanish from the text.
    EXPECT_EQ(canonical_encode_table(empty_lanes), "name = \"P\"\nswimlanes = []\n");

    // An empty table gives no text, yet its record still has the marker line.
    EXPECT_EQ(canonical_encode_table(toml::table{}), "");
    EXPECT_EQ(encode_record_text(toml::table{}), "P:\n");
}

TEST(PelmWriter, ValueForms) {
    struct Case {
        // The table owns the value, so the node passed to the encoder stays alive with the case.
        toml::table holder;  // one entry "v"
        std::string text;
    };
    // The C++ type of the argument decides the TOML kind: 3.0 makes a float, -42 an integer and
    // toml::date a date.
    auto v = [](auto value) { return toml::table{{"v", value}}; };
    // Floats always show that they are floats, by ".0", a fraction, an exponent or a name such as
    // inf. 1e23 is written with the exact digits of its double, 99999999999999991611392.0, while
    // 0.1 stays short. Date-times lose their fraction and offset, so 07:32:00.999 with offset zero
    // and a local 07:32:00 give the same text. Control characters are escaped, U+0085 among them,
    // but é is kept.
    const Case cases[] = {
        {v(3.0), "3.0"},
        {v(0.5), "0.5"},
        {v(-0.0), "-0.0"},
        {v(1e21), "1000000000000000000000.0"},
        {v(1e23), "99999999999999991611392.0"},
        {v(0.1), "0.1"},
        {v(1e-7), "0.0000001"},
        {v(std::numeric_limits<double>::infinity()), "inf"},
        {v(-std::numeric_limits<double>::infinity()), "-inf"},
        {v(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {v(-42), "-42"},
        {v(false), "false"},
        {v("a\"b\tc"), R"("a\"b\tc")"},
        {v("x\x01y\x7fz\r\\"), R"("x\u0001y\u007Fz\r\\")"},
        {v("c1:\xc2\x85 \xc3\xa9"), "\"c1:\\u0085 \xc3\xa9\""},
        {v(toml::array{1, toml::table{{"x", 1}}}), "[1, { x = 1 }]"},
        {v(toml::table{{"b", 2}, {"a", toml::table{}}}), "{ a = {  }, b = 2 }"},
        {v(toml::array{}), "[]"},
        {v(toml::date_time{toml::date{1979, 5, 27}, toml::time{7, 32, 0, 999000000},
                           toml::time_offset{0, 0}}),
         "\"1979-05-27 07:32:00\""},
        {v(toml::date_time{toml::date{1979, 5, 27}, toml::time{7, 32, 0}}),
         "\"1979-05-27 07:32:00\""},
        {v(toml::date{2024, 1, 31}), "\"2024-01-31\""},
        {v(toml::time{7, 32, 5}), "\"07:32:05\""},
        // Past about 120 characters the plain form cannot be read back.
        {v(1e100),
         "10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469"
         "985856815104.0"},
        {v(1e200), "1e+200"},
        {v(-1.5e-200), "-1.5e-200"},
        {v(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {v(toml::table{{"a b", 1}, {"a.b", 2}, {"\n", 3}}),
         R"({ "\u000A" = 3, "a b" = 1, "a.b" = 2 })"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_encode(*c.holder.get("v"), true), c.text);
    }
}

// Every text must come back unchanged from a TOML reader.
TEST(PelmWriter, AwkwardTextsRoundTripThroughTomlReader) {
    // Each text touches a rule of TOML strings: a reader drops a line feed directly after the
    // opening triple quotes, three quotes in a row can end the string, a backslash starts an
    // escape, and a lone carriage return or most other control characters may not stand raw.
    const std::string texts[] = {
        "plain",
        "line1\nline2",
        "back\\slash\nsecond",
        "crlf\r\nline",
        "lone\rcr\nx",
        "quotes \"\"\" inside\nx",
        "four \"\"\"\" quotes\nx",
        "ends with quote\n\"",
        "ends with two\n\"\"",
        "\nstarts with line feed",
        "\n\n",
        "ctrl \x01\x1b\x7f\nx",
        "tab\there\nx",
        "non-ASCII \xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80\nx \xc2\x85",
        "\"\"\"",
        "trailing backslash\\",
        "",
    };
    for (const std::string& text : texts) {
        toml::table t{{"v", text}};
        std::string doc = canonical_encode_table(t);
        toml::table parsed;
        try {
            parsed = toml::parse(doc);
        } catch (const toml::parse_error& e) {
            FAIL() << doc << "\n" << e.description();
        }
        // Gives an empty optional if the value came back as something other than a string.
        auto back = parsed["v"].value<std::string>();
        ASSERT_TRUE(back.has_value()) << doc;
        EXPECT_EQ(*back, text) << doc;
    }
}

// Whatever a table holds apart from date-times, its record text reads back
// as the same data: keys that are not bare, arrays that mix tables with
// other values, floats of every magnitude.
TEST(PelmWriter, RecordTextsReadBackAsTheSameData) {
    // The floats 1e119 and 1e-118 lie near the length where the plain form gives way to the
    // exponent: 1e-118 in plain form is "0.", 117 zeros and a 1, which is 120 characters.
    const char* documents[] = {
        R"("bad key" = 1)",
        R"("a.b" = 1)",
        "\"line\\nbreak\" = 1\nsid = \"0000\"",
        R"("" = 1)",
        R"(m = [{a = 1}, 2])",
        R"(m = [2, {a = 1}])",
        R"(m = [[{a = 1}], [{"b c" = 2}]])",
        "[[blocks]]\n\"q k\" = 1\n[[blocks.\"in ner\"]]\nx = 1\n[[\"odd.name\"]]\ny = 2",
        "a = 1e200\nb = -1e-200\nc = 1.7976931348623157e308\nd = 5e-324\ne = 1e119\nf = 1e-118",
        "n = nan\nz = -0.0\ni = -inf",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        toml::table table = toml::parse(document);
        std::string text = encode_record_text(table);
        // Asks the library's own check first; the steps below repeat the round trip by hand, so
        // the two must agree.
        EXPECT_TRUE(record_text_round_trips(table)) << text;
        toml::table back;
        try {
            // The marker is not TOML and has to be skipped before parsing.
            back = toml::parse(std::string_view(text).substr(kPelmMarker.size()));
        } catch (const toml::parse_error& e) {
            FAIL() << text << "\n" << e.description();
        }
        EXPECT_TRUE(same_toml_data(table, back)) << text;
    }
    // The writer keeps date-times as quoted texts: not the same data.
    toml::table dated = toml::parse("d = 1979-05-27T07:32:00-07:00");
    EXPECT_FALSE(record_text_round_trips(dated));
}

TEST(PelmData, SameDataComparesKindsKeysAndFloatsExactly) {
    auto same = [](const char* a, const char* b) {
        return same_toml_data(toml::parse(a), toml::parse(b));
    };
    // Key order does not count, and nan equals nan here, unlike with the == operator. Otherwise a
    // record holding nan could never pass the round-trip check.
    EXPECT_TRUE(same("a = 1\nb = [1, {c = nan}]", "b = [1, {c = nan}]\na = 1"));
    EXPECT_FALSE(same("a = 1", "a = 1.0"));
    // The == operator holds 0.0 and -0.0 equal, so the sign needs a comparison of its own.
    EXPECT_FALSE(same("a = 0.0", "a = -0.0"));
    EXPECT_FALSE(same("a = [1, 2]", "a = [1]"));
    EXPECT_FALSE(same("a = {b = 1}", "a = {c = 1}"));
    EXPECT_FALSE(same("a = 1\nb = 2", "a = 1"));
    EXPECT_FALSE(same("a = 1979-05-27T07:32:00Z", "a = 1979-05-27T07:32:00+01:00"));
}

TEST(PelmWriter, PlainMultilineTextIsWrittenUnchanged) {
    // One quote at a time cannot close a triple-quoted string, and a tab is allowed raw, so
    // nothing here needs an escape.
    toml::table t{{"v", "a \"quoted\" word\n\ttabbed \xc3\xa9 line"}};
    EXPECT_EQ(canonical_encode_table(t),
              "v = \"\"\"a \"quoted\" word\n\ttabbed \xc3\xa9 line\"\"\"\n");
}

TEST(PelmMarker, ChecksTheMarkerLine) {
    auto ok = strip_pelm_marker("P:\nsid = \"00ab\"\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "sid = \"00ab\"\n");
    // A marker with nothing after it is valid and leaves an empty text.
    EXPECT_EQ(*strip_pelm_marker("P:\n"), "");

    // The marker is exactly P, colon and line feed: a missing line feed, a carriage return before
    // it, a small p or a leading blank is refused, all with the same text.
    for (const char* bad : {"", "P:", "P:\r\nx = 1", "p:\nx", " P:\n", "Q:\n"}) {
        auto r = strip_pelm_marker(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(pelm_error_text(r.error()),
                  "Invalid PELM format: PELM data must start with 'P:' prefix");
    }
}

TEST(PelmError, TextForms) {
    // The kind picks the words before the colon; the detail follows unchanged.
    EXPECT_EQ(pelm_error_text({PelmError::Kind::TomlSerialization, "u64 value was too large"}),
              "TOML serialization error: u64 value was too large");
    EXPECT_EQ(pelm_error_text({PelmError::Kind::TomlParse, "x"}), "TOML parse error: x");
}

}  // namespace
}  // namespace zorv
