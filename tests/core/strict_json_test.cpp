// The strict record reader: what it accepts and the exact error texts, with
// their places, for what it refuses.

#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

// The order matters twice: values come back in it, and a record given as an array must list its
// members in it.
constexpr JsonField kFields[] = {
    {"name", JsonFieldKind::String},
    {"note", JsonFieldKind::OptionalString},
    {"data", JsonFieldKind::Object},
    {"score", JsonFieldKind::Float32},
};

// Turns either outcome into one string to compare: the values as a compact JSON array with one
// slot per field, or "error: " and the message with its path.
std::string read(std::string_view text) {
    auto values = read_json_record(text, "Rec", kFields);
    if (!values) return "error: " + values.error().text_with_path();
    nlohmann::json all = *values;
    return all.dump();
}

TEST(StrictJson, AcceptsObjectsAndFourMemberArrays) {
    // A missing note reads as null, and unknown members are skipped without a range check, so
    // 1e999 passes inside "extra". A key repeated within "data" keeps its last value. The score is
    // rounded to 32 bits, which turns 0.9 into 0.8999999761581421; 1e-400 becomes 0.0.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"name":"a","data":{},"score":1})", R"(["a",null,{},1.0])"},
        {" \t\r\n{\"score\":-2.5,\"data\":{\"z\":1,\"a\":[true,null]},\"name\":\"\\u00e9\\n\","
         "\"note\":null,\"extra\":{\"deep\":[1e999]}} \n",
         R"(["é\n",null,{"a":[true,null],"z":1},-2.5])"},
        {R"({"name":"a","note":"n","data":{"k":1,"k":2},"score":0.9})",
         R"(["a","n",{"k":2},0.8999999761581421])"},
        {R"(["a","n",{},18446744073709551615])", R"(["a","n",{},1.8446744073709552e+19])"},
        {R"({"name":"😀\ud83d\ude00","data":{},"score":1e-400})", R"(["😀😀",null,{},0.0])"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

TEST(StrictJson, RefusalsNameTheFaultAndItsPlace) {
    // A path such as "name: " stands in front once the reader is inside that member; faults of the
    // record as a whole have none. A scalar of the wrong kind is placed at its last byte, so -1.0
    // in columns 9 to 12 gives 12. A sequence is placed just before its bracket: column 19, with
    // the bracket in 20. A missing field shows only at the closing brace, column 22 in the first
    // such case.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"```json\n{}\n```", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"Sure! {}", "expected value at line 1 column 1"},
        {R"({"name":"a","data":{},"score":1} and more)", "trailing characters at line 1 column 34"},
        {R"({"name":"a","data":{}})", "missing field `score` at line 1 column 22"},
        {R"({"data":{},"score":1})", "missing field `name` at line 1 column 21"},
        {"{\"name\":\"a\",\n \"name\" :\"b\"}", "duplicate field `name` at line 2 column 8"},
        {R"({"name":5})", "name: invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":-1.0})",
         "name: invalid type: floating point `-1.0`, expected a string at line 1 column 12"},
        {R"({"name":"a","data":[1]})",
         "data: invalid type: sequence, expected a map at line 1 column 19"},
        {R"({"name":"a","data":{},"score":"high"})",
         "score: invalid type: string \"high\", expected f32 at line 1 column 36"},
        {R"({"name":"a","data":{},"score":1e400})",
         "score: number out of range at line 1 column 35"},
        {R"({"name":null})", "name: invalid type: null, expected a string at line 1 column 12"},
        {R"("text")", "invalid type: string \"text\", expected struct Rec at line 1 column 6"},
        {R"(["a",null])",
         "invalid length 2, expected struct Rec with 4 elements at line 1 column 10"},
        {R"(["a",null,{},1,2])", "trailing characters at line 1 column 16"},
        {R"(["a",null,{},1,])", "trailing comma at line 1 column 16"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "name: expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {R"({"x":[1 2]})", "x: expected `,` or `]` at line 1 column 9"},
        {R"({"x":01})", "x: invalid number at line 1 column 7"},
        {R"({"x":1.})", "x: invalid number at line 1 column 8"},
        {R"({"x":tru})", "x: expected ident at line 1 column 9"},
        {R"({"x":"a\qb"})", "x: invalid escape at line 1 column 9"},
        {"{\"x\":\"a\tb\"}",
         "x: control character (\\u0000-\\u001F) found while parsing a string "
         "at line 1 column 8"},
        {R"({"x":"\udc00"})", "x: lone leading surrogate in hex escape at line 1 column 12"},
        {R"({"name":"a)", "name: EOF while parsing a string at line 1 column 10"},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
        {"{\"x\":\"\xff\"}", "x: invalid unicode code point at line 1 column 7"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(read(text), "error: " + std::string(expected)) << text;
}

TEST(StrictJson, DeepNestingIsRefusedNotOverflowed) {
    // The member x is unknown, yet nesting counts while it is skipped. Five bytes precede the
    // brackets, so column 132 is the 127th bracket, which together with the outer object makes
    // level 128.
    std::string deep = R"({"x":)" + std::string(100000, '[');
    EXPECT_EQ(read(deep), "error: x: recursion limit exceeded at line 1 column 132");
    auto error = read_json_record(deep, "Rec", kFields).error();
    EXPECT_EQ(error.category, JsonReadError::Category::Syntax);
    // The category separates input that stops too early, here "{", from complete JSON that does
    // not fit the record, such as "{}" without its required fields. The nesting limit above counts
    // as a syntax fault.
    EXPECT_EQ(read_json_record("{", "Rec", kFields).error().category, JsonReadError::Category::Eof);
    EXPECT_EQ(read_json_record("{}", "Rec", kFields).error().category,
              JsonReadError::Category::Data);
}

TEST(StrictJson, AnOmittableStringMayBeLeftOutButNotNull) {
    // Unlike OptionalString, this kind refuses a written null, although a member left out still
    // comes back as null in the result.
    constexpr JsonField fields[] = {{"text", JsonFieldKind::String},
                                    {"voice", JsonFieldKind::OmittableString}};
    // Does the same as read, but with the record name and fields of this test.
    auto read_two = [&](std::string_view text) {
        auto values = read_json_record(text, "Speak", fields);
        if (!values) return "error: " + values.error().text_with_path();
        return nlohmann::json(*values).dump();
    };
    EXPECT_EQ(read_two(R"({"text":"a"})"), R"(["a",null])");
    EXPECT_EQ(read_two(R"({"voice":"v","text":"a"})"), R"(["a","v"])");
    EXPECT_EQ(read_two(R"(["a","v"])"), R"(["a","v"])");
    EXPECT_EQ(read_two(R"({"text":"a","voice":null})"),
              "error: voice: invalid type: null, expected a string at line 1 column 24");
    // Array members have no names, so the path gives the index, counted from zero.
    EXPECT_EQ(read_two(R"(["a",null])"),
              "error: [1]: invalid type: null, expected a string at line 1 column 9");
}

}  // namespace
}  // namespace zorv
