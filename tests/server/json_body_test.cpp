/*
 * Checks how a request body becomes a JSON object, how string members are taken out of it, and how
 * JSON answers are written. The status of a refusal tells which step failed: 415 for the media
 * type, 400 for text that does not parse, 422 for valid JSON of the wrong shape.
 */
#include "server/json_body.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv {
namespace {

using testing::make_request;

Request with_type(std::string type, std::string body) {
    return make_request("POST", "/x", {{"Content-Type", std::move(type)}}, std::move(body));
}

TEST(JsonBody, AcceptsJsonMediaTypesOnly) {
    struct Case {
        const char* type;
        bool accepted;
    };
    // Letter case, outer blanks and parameters do not matter. A "+json" suffix counts only with a
    // name before it, so "application/+json" is refused.
    for (const Case& c :
         {Case{"application/json", true}, Case{" Application/JSON ; charset=utf-8", true},
          Case{"application/vnd.api+json", true}, Case{"application/jsonx", false},
          Case{"text/json", false}, Case{"application/+json", false}, Case{"", false}}) {
        auto body = read_json_object(with_type(c.type, R"({"a":1})"));
        EXPECT_EQ(body.has_value(), c.accepted) << c.type;
        if (!c.accepted) {
            EXPECT_EQ(body.error().status, 415);
            EXPECT_EQ(body.error().body, kJsonContentTypeRefusal);
        }
    }
    EXPECT_EQ(read_json_object(make_request("POST", "/x", {}, "{}")).error().status, 415);
}

TEST(JsonBody, RefusesWhatIsNoObjectAndMembersOfTheWrongShape) {
    EXPECT_EQ(read_json_object(with_type("application/json", "")).error().status, 400);
    EXPECT_EQ(read_json_object(with_type("application/json", "{} x")).error().status, 400);
    auto array = read_json_object(with_type("application/json", "[1]"));
    EXPECT_EQ(array.error().status, 422);
    EXPECT_EQ(array.error().body,
              std::string(kJsonShapeRefusal) + "invalid type: array, expected an object");

    auto object = nlohmann::json::parse(R"({"s":"t","n":null,"i":3})");
    EXPECT_EQ(*json_string_member(object, "s"), "t");
    EXPECT_EQ(json_string_member(object, "gone").error().body,
              std::string(kJsonShapeRefusal) + "missing field `gone`");
    EXPECT_EQ(json_string_member(object, "n").error().status, 422);
    // The star unwraps the result, leaving the optional: null and a missing member both read as
    // nullopt, while json_string_member refuses both.
    EXPECT_EQ(*json_optional_string_member(object, "n"), std::nullopt);
    EXPECT_EQ(*json_optional_string_member(object, "gone"), std::nullopt);
    EXPECT_EQ(**json_optional_string_member(object, "s"), "t");
    EXPECT_EQ(json_optional_string_member(object, "i").error().body,
              std::string(kJsonShapeRefusal) + "invalid type: number, expected a string");
}

TEST(JsonBody, AnswersKeepMembersInNameOrderAndSurviveBrokenText) {
    // The byte 0xFF cannot occur in UTF-8, so it is written as U+FFFD, the bytes EF BF BD, instead
    // of making serialization fail.
    Response r = json_response({{"z", 1}, {"a", std::string("\xff")}, {"m", true}}, 404);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{\"a\":\"\xEF\xBF\xBD\",\"m\":true,\"z\":1}");
    EXPECT_EQ(testing::header_of(r, "content-type"), "application/json");
}

}  // namespace
}  // namespace zorv
