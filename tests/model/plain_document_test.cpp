// The quick reader of record documents: it reads the canonical shape to the
// same record as the full TOML reader, and hands everything else over to it,
// so record_from_text answers exactly as the full reader alone would.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/record_decode.hpp"
#include "model/record_encode.hpp"

namespace zorv {
namespace {

const std::string kPerson = "name = \"Ana\"\nsid = \"00ab\"\n";

template <class R>
void expect_same_as_full_reader(const std::string& document) {
    auto full = record_from_toml_document<R>(document);
    auto chosen = record_from_text<R>(std::string(kPelmMarker) + document);
    ASSERT_EQ(full.has_value(), chosen.has_value()) << document;
    if (full) {
        EXPECT_EQ(*record_to_text(*full), *record_to_text(*chosen)) << document;
    } else {
        EXPECT_EQ(full.error().text, chosen.error().text) << document;
    }
}

TEST(PlainDocument, ReadsTheCanonicalShapeAsTheFullReaderDoes) {
    const std::string documents[] = {
        kPerson,
        "active = true\ncountry = \"GB\"\nemails = [\"a@b.c\", \"d@e.f\"]\nname = \"Ana\"\n"
        "phones = []\nroles = [\"investor\", \"board_member\"]\nsid = \"00ab\"\ntags = [\"x\"]\n",
        // Escapes, UTF-8 and the writer's escaped controls.
        "name = \"\\\"Q\\\" \\\\ \\t\\r\\n\\b\\f \\u00E9\\u0085\\U0001F600 \xC3\xA9\xE2\x82\xAC\"\n"
        "sid = \"00ab\"\n",
        "name = \"\"\nsid = \"00ab\"\n",
        // Keys no field names are passed over, nested arrays too.
        "name = \"Ana\"\nother = [[1, -2], [true, \"x\", 2.5e+300]]\nsid = \"00ab\"\nz = false\n",
        // The last line without its line feed.
        "name = \"Ana\"\nsid = \"00ab\"",
    };
    for (const auto& document : documents) {
        EXPECT_TRUE(record_from_plain_document<Person>(document).has_value()) << document;
        expect_same_as_full_reader<Person>(document);
    }
}

TEST(PlainDocument, FloatsKeepTheirBits) {
    const std::string base =
        "close_date = 1700000000\ndeal_type = \"investment\"\nname = \"d\"\nsid = \"00cd\"\n";
    const std::pair<std::string, double> cases[] = {
        {"-0.0", -0.0},
        {"3.0", 3.0},
        {"12", 12.0},
        {"0.0000001", 1e-7},
        {"1e+200", 1e+200},
        {"1.5E-130", 1.5e-130},
        {"99999999999999991611392.0", 1e23},
        {"-9223372036854775808", -9223372036854775808.0},
    };
    for (const auto& [text, value] : cases) {
        std::string document = "amount = " + text + "\n" + base;
        auto deal = record_from_plain_document<Deal>(document);
        ASSERT_TRUE(deal.has_value()) << text;
        EXPECT_EQ(*deal->amount, value) << text;
        EXPECT_EQ(std::signbit(*deal->amount), std::signbit(value)) << text;
        expect_same_as_full_reader<Deal>(document);
    }
}

// Valid TOML of other shapes, and documents that do not make a record: the
// quick reader declines them all and the full reader answers as it always did.
TEST(PlainDocument, HandsEverythingElseToTheFullReader) {
    const std::string documents[] = {
        // Other spellings the full reader takes.
        "name = \"\"\"Ana\nLine\"\"\"\nsid = \"00ab\"\n",
        "# note\n" + kPerson,
        "\n" + kPerson,
        "name=\"Ana\"\nsid = \"00ab\"\n",
        "name = \"Ana\"  \nsid = \"00ab\"\n",
        "name = \"Ana\"\r\nsid = \"00ab\"\n",
        "name = 'Ana'\nsid = \"00ab\"\n",
        "\"name\" = \"Ana\"\nsid = \"00ab\"\n",
        "tags = [\"a\",]\n" + kPerson,
        "tags = [ \"a\" ]\n" + kPerson,
        "tags = [\n\"a\"]\n" + kPerson,
        "other = { a = 1 }\n" + kPerson,
        "other = 1979-05-27\n" + kPerson,
        "other = 0x1F\n" + kPerson,
        "other = +1\n" + kPerson,
        "other = 1_000\n" + kPerson,
        "other = inf\n" + kPerson,
        "name = \"\xC2\x85\"\nsid = \"00ab\"\n",
        "[other]\na = 1\n" + kPerson,
        "a.b = 1\n" + kPerson,
        // Not TOML, or not a person.
        "name = \"Ana\"\nname = \"Bo\"\nsid = \"00ab\"\n",
        "other = 1\nother = 2\n" + kPerson,
        "name = \"Ana\"\n",
        "name = 1\nsid = \"00ab\"\n",
        "name = \"\xC3\"\nsid = \"00ab\"\n",
        "name = \"a\x01\"\nsid = \"00ab\"\n",
        "name = \"\\uD800\"\nsid = \"00ab\"\n",
        "name = \"\\x41\"\nsid = \"00ab\"\n",
        "name = \"Ana\nsid = \"00ab\"\n",
        "roles = [\"pilot\"]\n" + kPerson,
        "sid = \"AB\"\nname = \"Ana\"\n",
        "other = 01\n" + kPerson,
        "other = 1.\n" + kPerson,
        "other = 99999999999999999999\n" + kPerson,
        "other = 1" + std::string(120, '0') + ".0\n" + kPerson,
        "other = truex\n" + kPerson,
    };
    for (const auto& document : documents) {
        EXPECT_FALSE(record_from_plain_document<Person>(document).has_value()) << document;
        expect_same_as_full_reader<Person>(document);
    }
}

TEST(PlainDocument, IntegerRangesAndLanesFallBack) {
    const std::string company = "name = \"C\"\nsid = \"00cd\"\n";
    EXPECT_TRUE(record_from_plain_document<Company>("founded = 1999\n" + company));
    EXPECT_FALSE(record_from_plain_document<Company>("founded = 70000\n" + company));
    EXPECT_FALSE(record_from_plain_document<Company>("founded = -1\n" + company));
    expect_same_as_full_reader<Company>("founded = 70000\n" + company);
    // Lanes are records inside the record: always the full reader's.
    const std::string project =
        "created_at = 1\nname = \"P\"\npriority = \"high\"\nsid = \"p001\"\nstatus = "
        "\"active\"\nupdated_at = 2\n";
    EXPECT_TRUE(record_from_plain_document<Project>(project));
    EXPECT_TRUE(record_from_plain_document<Project>(project + "swimlanes = []\n"));
    const std::string lanes = project + "swimlanes = [[\"l1\", \"Todo\", 0]]\n";
    EXPECT_FALSE(record_from_plain_document<Project>(lanes));
    expect_same_as_full_reader<Project>(lanes);
}

}  // namespace
}  // namespace zorv
