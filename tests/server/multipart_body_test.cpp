/*
 * Checks multipart form parsing from the outside in: the boundary from the Content-Type header,
 * the parameters of a header line, the media type of a part, and then the reader that walks the
 * body. The reader is a cursor: next_part moves to a part and yields its head, part_content yields
 * the content of that part, and an empty optional marks the regular end. The read_all helper
 * drives this loop for the tests that need whole bodies.
 */
#include "server/multipart_body.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

TEST(MultipartBoundaryTest, OnlyFormDataWithAUsableBoundary) {
    struct Case {
        std::string content_type;
        std::optional<std::string> boundary;
    };
    // Parameter names match in any letter case and the first boundary wins, so "BOUNDARY=x-1;
    // boundary=second" gives "x-1". The two long cases pin the limit from both sides: 70
    // characters pass and 71 do not. Quotes allow blanks and colons, but no line break and no
    // empty value.
    const std::vector<Case> cases = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x-1; boundary=second", "x-1"},
        {"multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
        {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"a\nb\"", std::nullopt},
        {"multipart/form-data; boundary=\"open", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(multipart_boundary(c.content_type), c.boundary);
    }

    Response refused =
        multipart_request_boundary(make_request("POST", "/", {{"Content-Type", "text/plain"}}))
            .error();
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "Invalid `boundary` for `multipart/form-data` request");
    EXPECT_EQ(header_of(refused, "content-type"), "text/plain; charset=utf-8");
    // A request without a Content-Type header is refused as well.
    EXPECT_FALSE(multipart_request_boundary(make_request("POST", "/")));
}

TEST(HeaderParametersTest, TokensAndQuotedStrings) {
    // Names come back in lower case, values unchanged, and a semicolon inside quotes does not end
    // the value.
    EXPECT_EQ(header_parameters(R"(; name="file"; FileName="a b;c.txt")"),
              (Parameters{{"name", "file"}, {"filename", "a b;c.txt"}}));
    // Escaped quotes and backslashes; other backslashes stay as browsers send them.
    EXPECT_EQ(header_parameters(R"(; filename="say \"hi\" \\ C:\dir\x.txt")"),
              (Parameters{{"filename", R"(say "hi" \ C:\dir\x.txt)"}}));
    // Blanks around names and values are dropped and empty pieces between semicolons are skipped.
    // An empty value is accepted when quoted, while the bare "a=" below is malformed.
    EXPECT_EQ(header_parameters(" ; a = 1 ;; b=\"\";"), (Parameters{{"a", "1"}, {"b", ""}}));
    // No parameters is a success with an empty list, not a failure.
    EXPECT_EQ(header_parameters(""), Parameters{});
    for (std::string_view malformed :
         {"; a", "; =1", "; a=", "; a=\"x", "; a=x y", "x; a=1", "; a=b/c", "; a b=1"}) {
        SCOPED_TRACE(malformed);
        EXPECT_FALSE(header_parameters(malformed));
    }
}

TEST(NormalizedMediaTypeTest, TypeAndSubtypeLowerCased) {
    // Lower-casing stops at the subtype: the outer blanks go, but "Opus" keeps its capital because
    // parameter values may be case-sensitive.
    EXPECT_EQ(normalized_media_type(" Audio/WebM; codecs=Opus "), "audio/webm; codecs=Opus");
    EXPECT_EQ(normalized_media_type("image/png"), "image/png");
    EXPECT_EQ(normalized_media_type("text/plain;charset=\"utf-8\""),
              "text/plain;charset=\"utf-8\"");
    // Malformed parameters refuse the whole value, even when type and subtype are good.
    for (std::string_view invalid : {"", "audio", "audio/", "/webm", "audio/web m", "au dio/webm",
                                     "audio/webm; x", "audio/webm/x", "audio/webm; a=\"b"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(normalized_media_type(invalid));
    }
}

struct ReadPart {
    MultipartPartHead head;
    std::string content;
};

// Reads every part with its content; the error text when reading fails.
Expected<std::vector<ReadPart>, std::string> read_all(std::string_view body,
                                                      std::string_view boundary = "XyZ") {
    MultipartReader reader(body, boundary);
    std::vector<ReadPart> parts;
    while (true) {
        auto head = reader.next_part();
        // The result has two layers: a failed outer one is an error, an empty inner one is the end
        // of the body. The outer layer must be tested first, since it cannot be dereferenced after
        // a failure. Parts read before an error are dropped.
        if (!head) return unexpected(head.error());
        if (!*head) return parts;
        auto content = reader.part_content();
        if (!content) return unexpected(content.error());
        parts.push_back({**head, std::string(*content)});
    }
}

TEST(MultipartReaderTest, ReadsPartsInOrderWithTheirHeads) {
    const std::string body =
        "preamble, ignored\r\n"
        "--XyZ  \r\n"
        "content-disposition: form-data; name=\"file\"; filename=\"v.webm\"\r\n"
        "Content-Type: audio/webm\r\n"
        "X-Other: 1\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "a\r\n--XyZ-not-yet\r\nb\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=note\r\n"
        "\r\n"
        "\r\n"
        "--XyZ--\r\n"
        "epilogue";
    auto parts = read_all(body);
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].head.name, "file");
    EXPECT_EQ((*parts)[0].head.filename, "v.webm");
    // Of the two Content-Type lines in this head, the first one counts.
    EXPECT_EQ((*parts)[0].head.content_type, "audio/webm");
    // A delimiter must be followed by blanks and CRLF or "--": the content holds on.
    EXPECT_EQ((*parts)[0].content, "a\r\n--XyZ-not-yet\r\nb");
    EXPECT_EQ((*parts)[1].head.name, "note");
    EXPECT_EQ((*parts)[1].head.filename, std::nullopt);
    EXPECT_EQ((*parts)[1].head.content_type, std::nullopt);
    // The line break before a delimiter belongs to the delimiter. After the blank line that ends
    // the head comes "\r\n--XyZ--" at once, so nothing is left for the content.
    EXPECT_EQ((*parts)[1].content, "");
}

TEST(MultipartReaderTest, EmptyBodiesAndFailures) {
    // A complete delimiter and head, so that the cases built on it differ only from the content
    // onwards.
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=f\r\n\r\n";
    struct Case {
        std::string body;
        // The number of parts read, or the step that fails.
        std::optional<std::size_t> parts;
    };
    const std::vector<Case> cases = {
        {"--XyZ--", 0u},
        {"--XyZ--\r\n", 0u},
        {"", std::nullopt},
        {"no delimiter at all", std::nullopt},
        {"--XyZ", std::nullopt},                                    // cut after the delimiter
        {"--XyZ junk\r\n\r\nx", std::nullopt},                      // no CRLF after the delimiter
        {"--XyZ\r\nContent-Disposition: form-data", std::nullopt},  // head cut short
        {"--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", std::nullopt},
        {"--XyZ\r\nA: 1\r\n folded\r\n\r\nx\r\n--XyZ--", std::nullopt},
        {"--XyZ\r\nContent-Disposition: form-data; filename=\"open\r\n\r\nx\r\n--XyZ--",
         std::nullopt},
        {head + "content cut short", std::nullopt},
        {head + "x\r\n--XyZ", std::nullopt},  // the second "part" ends the body
        {head + "x\r\n--XyZ--", 1u},
        {head + "x\r\n--XyZ\t \r\n\r\ny\r\n--XyZ--", 2u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto parts = read_all(c.body);
        // This tests whether a count is given, not its value: 0u still means success, with no
        // parts, as for a body that is just "--XyZ--".
        if (c.parts) {
            ASSERT_TRUE(parts) << parts.error();
            EXPECT_EQ(parts->size(), *c.parts);
        } else {
            EXPECT_FALSE(parts);
        }
    }
}

TEST(MultipartReaderTest, ReadsOnlyAsFarAsAsked) {
    // The second part is malformed, but the first is read whole.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\none\r\n--XyZ\r\nbroken";
    MultipartReader reader(body, "XyZ");
    auto head = reader.next_part();
    ASSERT_TRUE(head && *head);
    EXPECT_EQ(*reader.part_content(), "one");
    // The error shows up here and not earlier, because the head of the second part is parsed only
    // when that part is asked for.
    EXPECT_FALSE(reader.next_part());
    // After an error every call fails alike.
    EXPECT_FALSE(reader.part_content());
    EXPECT_FALSE(reader.next_part());

    // A part whose content is not asked for is skipped.
    MultipartReader skipping("--XyZ\r\n\r\none\r\n--XyZ\r\nContent-Type: a/b\r\n\r\ntwo\r\n--XyZ--",
                             "XyZ");
    // The first part has no header lines, yet it counts as a part: the inner optional is filled.
    ASSERT_TRUE(*skipping.next_part());
    auto second = skipping.next_part();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->content_type, "a/b");
    EXPECT_EQ(*skipping.part_content(), "two");
    // The end of the body is a successful result holding nullopt, but with no current part left,
    // asking for content fails.
    EXPECT_EQ(*skipping.next_part(), std::nullopt);
    EXPECT_FALSE(skipping.part_content());
}

TEST(MultipartReaderTest, PartHeadsAreLimited) {
    std::string many = "--XyZ\r\n";
    // The "<=" writes kMaxHeadLines + 1 lines, one more than allowed.
    for (std::size_t i = 0; i <= MultipartReader::kMaxHeadLines; ++i) many += "A: 1\r\n";
    EXPECT_FALSE(read_all(many + "\r\nx\r\n--XyZ--"));
    // The value alone fills kMaxHeadBytes, so the name, colon, blank and line break push this
    // single line over the limit. The 1000-byte value below shows that long lines as such are
    // fine.
    const std::string big_line = "A: " + std::string(MultipartReader::kMaxHeadBytes, 'a') + "\r\n";
    EXPECT_FALSE(read_all("--XyZ\r\n" + big_line + "\r\nx\r\n--XyZ--"));
    EXPECT_TRUE(read_all("--XyZ\r\nA: " + std::string(1000, 'a') + "\r\n\r\nx\r\n--XyZ--"));
}

}  // namespace
}  // namespace zorv::testing
