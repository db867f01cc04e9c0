/*
 * Checks how decode_form turns a urlencoded POST body into a struct, or into the error response to
 * send instead. SampleForm lists its fields once in form_fields, and the tests read either the
 * filled struct or the status and text of the refusal. The refusals covered are 415 for the
 * content type, 413 for a body too large to read, and 422 for duplicate or missing fields.
 */
#include "server/form_body.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

struct SampleForm {
    std::string name;
    std::optional<std::string> tags;
    std::string kind;

    // The order matters: with an empty body both required fields are missing, and the error names
    // `name`, the first listed.
    static constexpr auto form_fields() {
        return std::array{required_field("name", &SampleForm::name),
                          optional_field("tags", &SampleForm::tags),
                          required_field("kind", &SampleForm::kind)};
    }
};

Expected<SampleForm, Response> decode(std::string body) {
    return decode_form<SampleForm>(form_post("/x", std::move(body)));
}

TEST(FormBodyTest, DecodesValuesAndSkipsUnknownKeys) {
    // "+" decodes to a space and %C3%B6 to the two bytes of one letter. The repeated person_role
    // is no duplicate error because the form does not declare it, and "kind=" is enough for a
    // required field.
    auto f = decode("name=Ada+L%C3%B6w%2C+Jr.&person_role=a&person_role=b&kind=&other");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->name, "Ada L\xC3\xB6w, Jr.");
    EXPECT_EQ(f->kind, "");
    EXPECT_FALSE(f->tags.has_value());

    // The empty piece in "&&" is skipped, and a bare "name" counts as present with an empty value.
    // "tags=" gives an empty string, unlike the nullopt of an absent key.
    auto g = decode("kind=k&&name&tags=");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->name, "");
    EXPECT_EQ(g->tags, std::optional<std::string>(""));

    // %FF is not valid UTF-8; it becomes the replacement character U+FFFD, and the form is still
    // accepted.
    auto invalid = decode("name=%FF&kind=k");
    ASSERT_TRUE(invalid.has_value());
    EXPECT_EQ(invalid->name, "\xEF\xBF\xBD");
}

TEST(FormBodyTest, RefusesDuplicatesAndMissingFieldsWith422) {
    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "missing field `name`"},
        {"kind=k", "missing field `name`"},
        {"Name=x&kind=k", "missing field `name`"},  // names are case-sensitive
        {"name=x", "missing field `kind`"},
        {"name=a&name=b&kind=k", "duplicate field `name`"},
        {"tags=&tags=x&name=a&kind=k", "duplicate field `tags`"},
        {"name=a&name=b", "duplicate field `name`"},  // duplicate before missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto f = decode(c.body);
        ASSERT_FALSE(f.has_value());
        EXPECT_EQ(f.error().status, 422);
        EXPECT_EQ(f.error().body, "Failed to deserialize form body: " + c.message);
        EXPECT_EQ(header_of(f.error(), "content-type"), "text/plain; charset=utf-8");
    }
}

TEST(FormBodyTest, ContentTypeMustBeUrlencoded) {
    auto with_type = [](std::optional<std::string> type) {
        // The body is valid for SampleForm, so a refusal can only come from the content type.
        Request r = make_request("POST", "/x", {}, "name=a&kind=b");
        if (type) r.headers.add("Content-Type", *type);
        return decode_form<SampleForm>(r);
    };
    EXPECT_TRUE(with_type("application/x-www-form-urlencoded; charset=UTF-8").has_value());
    EXPECT_TRUE(with_type("Application/X-WWW-Form-Urlencoded").has_value());
    for (auto type : std::vector<std::optional<std::string>>{
             std::nullopt, "application/json", "multipart/form-data; boundary=x", "text/plain",
             "application/x-www-form-urlencodedx"}) {
        auto f = with_type(type);
        ASSERT_FALSE(f.has_value());
        EXPECT_EQ(f.error().status, 415);
        EXPECT_EQ(f.error().body,
                  "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
    }
}

TEST(FormBodyTest, ABodyTooLargeToReadAnswers413) {
    // The empty body alone would answer 422 for a missing field, so a 413 shows that the flag is
    // checked first.
    Request r = form_post("/x", "");
    r.body_too_large = true;
    auto f = decode_form<SampleForm>(r);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().status, 413);
}

}  // namespace
}  // namespace zorv::testing
