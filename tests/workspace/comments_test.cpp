/*
 * The first cases call the record functions directly and compare the JSON they give; the rest send
 * requests through a ToolsApp and check the answers and the files in its comments folder. They fix
 * a state in which creating answers 501, listing is empty and reading or updating finds nothing,
 * even when a file of that id exists. Deletion is the exception: it works on the files themselves,
 * so its cases write bait files first and look at what is left.
 */
#include "workspace/comments.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/system_random.hpp"
#include "workspace/tools_app.hpp"

namespace zorv {
namespace {

using testing::read_file;
using testing::ToolsApp;
using testing::write_file;

// Gives a request whose id, date and texts are fixed, so that the resulting JSON can be compared
// as a whole string. Only the entity word and the requested author vary.
NewComment on(std::string word, std::optional<std::string> author = std::nullopt) {
    return {.entity_word = std::move(word),
            .entity_id = "1a2b",
            .text = "Looks good",
            .requested_author = std::move(author),
            .session_name = "Demo User",
            .date = "2026-12-14",
            .sid = "0f0e0d0c-0b0a-4908-8706-050403020100"};
}

TEST(CommentRecord, JsonListsMembersInBytewiseOrderAndLeavesAbsentOnesOut) {
    Comment comment = build_comment(on("persons"));
    EXPECT_EQ(comment_to_json(comment).dump(),
              R"({"author":"Demo User","comment":"Looks good","date":"2026-12-14",)"
              R"("person_sid":"1a2b","sid":"0f0e0d0c-0b0a-4908-8706-050403020100"})");

    // An unset member must leave no key at all, not a null. The order is that of the key bytes:
    // "person_sid" stood before "sid" above, and "transaction_sid" comes after it.
    comment.author.reset();
    comment.person_sid.reset();
    comment.transaction_sid = "9";
    EXPECT_EQ(comment_to_json(comment).dump(),
              R"({"comment":"Looks good","date":"2026-12-14",)"
              R"("sid":"0f0e0d0c-0b0a-4908-8706-050403020100","transaction_sid":"9"})");
}

// Only an absent author is replaced by the session's name. An empty string is a value of its own
// and stays, so the test for absence must not be a test for emptiness.
TEST(CommentRecord, AnEmptyAuthorIsKeptAndNoneFallsBackToTheSessionUser) {
    EXPECT_EQ(build_comment(on("persons", "")).author, std::optional<std::string>(""));
    EXPECT_EQ(build_comment(on("persons", "Ann")).author, std::optional<std::string>("Ann"));
    EXPECT_EQ(build_comment(on("persons")).author, std::optional<std::string>("Demo User"));
}

TEST(CommentRecord, OnlyTheExactPluralWordLinksTheRecord) {
    struct Case {
        const char* word;
        const char* member;  // nullptr: no link member
    };
    // The singular, the capitalised and the unrelated word give no link and no error either: the
    // record is built without one.
    for (const Case& c : {Case{"companies", "company_sid"}, Case{"contacts", "contact_sid"},
                          Case{"milestones", "milestone_sid"}, Case{"person", nullptr},
                          Case{"Persons", nullptr}, Case{"comments", nullptr}}) {
        nlohmann::json object = comment_to_json(build_comment(on(c.word)));
        std::size_t links = 0;
        // The record's own "sid" has no underscore before it and is not counted, so the count
        // covers link members alone.
        for (const auto& [name, value] : object.items())
            if (name.ends_with("_sid")) ++links;
        if (c.member == nullptr) {
            EXPECT_EQ(links, 0u) << c.word;
        } else {
            EXPECT_EQ(links, 1u) << c.word;
            // With the default "" a missing member shows up as a failed comparison instead of an
            // exception.
            EXPECT_EQ(object.value(c.member, ""), "1a2b") << c.word;
        }
    }
}

TEST(CommentRecord, NewIdsAreDistinctVersion4Uuids) {
    // The third group starts with 4, the version, and the fourth with 8, 9, a or b, because the
    // two top bits of that digit are fixed to 10 as the variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto first = new_uuid_v4();
    auto second = new_uuid_v4();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, form)) << *first;
    EXPECT_TRUE(std::regex_match(*second, form)) << *second;
    EXPECT_NE(*first, *second);
}

TEST(CommentEndpoints, CreateSaysHonestlyThatCommentsAreNotStored) {
    ToolsApp app;
    // An empty comment, a null author and an unknown member are all readable, so these bodies get
    // past parsing and meet the 501.
    for (const char* body : {R"({"comment":"hi"})", R"({"comment":"","author":null})",
                             R"({"author":"","comment":"x","extra":1})"}) {
        Response r = app.json("POST", "/api/comments/person/1a2b", body);
        EXPECT_EQ(r.status, 501) << body;
        EXPECT_EQ(r.body, R"({"error":"Comments are not stored","success":false})");
        EXPECT_EQ(testing::header_of(r, "content-type"), "application/json");
    }
    EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "comments"));
}

TEST(CommentEndpoints, BodiesThatCannotBeReadAreRefusedBeforeTheHandler) {
    ToolsApp app;
    struct Case {
        const char* method;
        const char* target;
        const char* content_type;
        const char* body;
        int status;
        // Only the beginning is compared, which leaves the detail after it free to change.
        const char* starts;
    };
    // The status tells how far reading got: 415 for the wrong content type, even with good JSON,
    // 400 for text that is not JSON, and 422 for JSON of the wrong shape.
    for (const Case& c : {
             Case{"POST", "/api/comments/persons/1", "text/plain", R"({"comment":"x"})", 415,
                  "Expected request with `Content-Type: application/json`"},
             Case{"POST", "/api/comments/persons/1", "application/json", "{", 400,
                  "Failed to parse the request body as JSON: "},
             Case{"POST", "/api/comments/persons/1", "application/json", R"({"author":"a"})", 422,
                  "Failed to deserialize the JSON body into the target type: missing field"},
             Case{"POST", "/api/comments/persons/1", "application/json", R"({"comment":5})", 422,
                  "Failed to deserialize the JSON body into the target type: invalid type"},
             Case{"POST", "/api/comments/persons/1", "application/json",
                  R"({"comment":"x","author":7})", 422, "Failed to deserialize"},
             Case{"PUT", "/api/comments/abc", "application/json", "[]", 422,
                  "Failed to deserialize"},
         }) {
        Response r = app.send(
            testing::make_request(c.method, c.target, {{"Content-Type", c.content_type}}, c.body));
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_TRUE(r.body.starts_with(c.starts)) << r.body;
    }
}

TEST(CommentEndpoints, ListReadAndUpdateAnswerThatThereAreNoComments) {
    ToolsApp app;
    // The file shows that the 404 answers below do not depend on the folder being empty, and that
    // an update leaves an existing file as it was.
    write_file(app.data_dir() / "comments" / "abc.toml", "x");

    // Neither the entity word nor the id is checked here: a made-up pair gets an empty list, not a
    // 404.
    Response list = app.get("/api/comments/nonsense/zz");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, R"({"comments":[],"success":true})");

    Response update = app.json("PUT", "/api/comments/abc", R"({"comment":"new"})");
    EXPECT_EQ(update.status, 404);
    EXPECT_EQ(update.body, R"({"error":"Comment not found","success":false})");
    EXPECT_EQ(read_file(app.data_dir() / "comments" / "abc.toml"), "x");

    // The page route answers in plain text, whereas the API route above wraps the same message in
    // JSON.
    Response detail = app.get("/c/pembry/comments/abc");
    EXPECT_EQ(detail.status, 404);
    EXPECT_EQ(detail.body, "Comment not found");
    EXPECT_EQ(testing::header_of(detail, "content-type"), "text/plain; charset=utf-8");
}

TEST(CommentEndpoints, ThePageShowsTheTableHeadAndAnEmptyBody) {
    ToolsApp app;
    Response page = app.send(testing::make_request("GET", "/c/coldane/comments"), "/crm");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Comments"), std::string::npos);
    EXPECT_NE(page.body.find("<tr><th>ID</th><th>Date</th><th>Comment</th></tr>"),
              std::string::npos);
    EXPECT_NE(page.body.find("<tbody></tbody>"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/crm/c/coldane"), std::string::npos);
    // A context the application does not know has no comments page.
    EXPECT_EQ(app.get("/c/elsewhere/comments").status, 404);
}

TEST(CommentEndpoints, DeleteRemovesTheFileOnceThenAnswersNotFound) {
    ToolsApp app;
    // Hyphens, underscores, digits and capitals are all allowed in an id, and ".toml" is added to
    // it to name the file.
    const auto file = app.data_dir() / "comments" / "c0ffee-Id_1.toml";
    write_file(file, "x");

    Response first = app.del("/api/comments/c0ffee-Id_1");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"success":true})");
    EXPECT_FALSE(std::filesystem::exists(file));

    Response second = app.del("/api/comments/c0ffee-Id_1");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, R"({"error":"Comment not found","success":false})");
}

TEST(CommentEndpoints, DeleteOfAFolderAnswersTheSystemError) {
    ToolsApp app;
    // The name fits an id, but it belongs to a folder. That has to be told apart from a missing
    // file: 500 with the system's message, and the folder stays.
    std::filesystem::create_directories(app.data_dir() / "comments" / "dir.toml");
    Response r = app.del("/api/comments/dir");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.starts_with(R"({"error":"Is a directory)")) << r.body;
    EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "comments" / "dir.toml"));
}

TEST(CommentEndpoints, IdsThatAreNoPlainFileNameTouchNothing) {
    ToolsApp app;
    const auto comments = app.data_dir() / "comments";
    write_file(comments / "a" / "b.toml", "nested");
    write_file(app.data_dir() / "secret.toml", "outside the folder");
    write_file(comments / "x.toml", "x");
    // This is the name that the id "." would give once ".toml" is added.
    write_file(comments / "..toml", "dot");
    // After decoding, these hold a slash, a NUL byte or a dot. A NUL would cut the name short in a
    // system call, so "x.toml%00" would hit x.toml. The answer is the same 404 as for a missing
    // file.
    for (const char* id : {"a%2Fb", "..%2Fsecret", "x.toml%00", "x%00", "%2E", "x.toml"}) {
        Response r = app.del(std::string("/api/comments/") + id);
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_EQ(r.body, R"({"error":"Comment not found","success":false})") << id;
    }
    EXPECT_TRUE(std::filesystem::exists(comments / "a" / "b.toml"));
    EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "secret.toml"));
    EXPECT_TRUE(std::filesystem::exists(comments / "x.toml"));
    EXPECT_TRUE(std::filesystem::exists(comments / "..toml"));
}

}  // namespace
}  // namespace zorv
