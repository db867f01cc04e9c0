// The record-context and debug endpoints through the application's router,
// against the real vadu-local record store.

#include "ai/context_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ai/entity_context.hpp"
#include "ai_test_app.hpp"
#include "server/sessions.hpp"
#include "store/record_saves.hpp"

namespace zorv {
namespace {

using testing::AiTestApp;
using testing::header_of;

// What a request without a session and without a named context reads: the
// demo session's "default" is none of the tenants, so the default one.
constexpr std::string_view kDemoContext = "larkmoor";

// gtest builds a new fixture object for each test, so each has its own app_. Records are written
// straight to the app's store, while reads go through its routes, which keeps the saving endpoints
// out of these tests.
class ContextEndpoints : public ::testing::Test {
  protected:
    // Both the save function and the record are generic, so one helper serves persons, companies
    // and deals. A failed save is reported with EXPECT because ASSERT cannot be used in a function
    // that returns a value; the test then goes on with an empty sid.
    std::string save(const auto& save_fn, const auto& record,
                     std::string_view context = kDemoContext) {
        auto sid = save_fn(app_.store(), record, context, SaveOptions{});
        EXPECT_TRUE(sid.has_value());
        return sid ? *sid : std::string();
    }

    // The body is compared as text, so key order and spacing count. A failure is reported at the
    // lines in here, not at the caller's.
    static void expect_json(const Response& r, int status, const std::string& body) {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(r.body, body);
    }

    AiTestApp app_;
};

TEST_F(ContextEndpoints, ThePersonsContextIsTheBuildersObject) {
    std::string company = save(save_company, CompanyView{.name = "Acme"});
    // Ada names a company, yet the expected object has no links: a person's company is not
    // followed.
    std::string sid =
        save(save_person, PersonView{.name = "Ada", .country = "GB", .company_sid = company});
    // In these raw literals \n is a backslash and an n, the JSON escape as it stands in the
    // response body.
    expect_json(app_.get("/api/context/persons/" + sid), 200,
                R"({"entity_id":")" + sid +
                    R"(","entity_type":"persons","linked_count":0,"linked_entities":[],)"
                    R"("markdown":"# Ada\n\n**Country:** GB"})");
}

TEST_F(ContextEndpoints, RefusalsAnswer404WithTheBuildersText) {
    std::string sid = save(save_person, PersonView{.name = "Ada"});
    // Both endpoints must refuse alike. "Person" fails on case and "task" is no known type, while
    // "deals" is known and only its record is missing, so that text comes from the load and says
    // "Deal".
    for (const char* path : {"/api/context/", "/api/debug/"}) {
        expect_json(app_.get(path + std::string("Person/") + sid), 404,
                    R"({"error":"Unknown entity type: Person"})");
        expect_json(app_.get(path + std::string("task/") + sid), 404,
                    R"({"error":"Unknown entity type: task"})");
        expect_json(app_.get(path + std::string("deals/zz99")), 404,
                    R"({"error":"Not found: Deal with id 'zz99'"})");
    }
    // Percent-decoded words are compared as decoded.
    expect_json(app_.get("/api/context/per%22son/" + sid), 404,
                R"({"error":"Unknown entity type: per\"son"})");
}

TEST_F(ContextEndpoints, TheNamedContextIsReadElseTheSessionsTenant) {
    // The record under "default" really exists in the store. That makes the later checks
    // meaningful: it stays hidden because no request may read that context, not because it is
    // absent.
    std::string in_default = save(save_person, PersonView{.name = "Default Ada"}, "default");
    std::string in_pembry = save(save_person, PersonView{.name = "Pembry Ada"}, "pembry");
    std::string in_larkmoor = save(save_person, PersonView{.name = "Lark Ada"}, "larkmoor");
    // s1 belongs to a tenant and s2 to "default", which is none, so a request with s2 and no named
    // context falls back to larkmoor just like one without a cookie.
    app_.state().sessions.insert(Session{"s1", "u1", "User", "pembry"});
    app_.state().sessions.insert(Session{"s2", "u2", "User", "default"});
    const std::pair<std::string, std::string> pembry_cookie{"Cookie", "redadod_session=s1"};
    const std::pair<std::string, std::string> default_cookie{"Cookie", "redadod_session=s2"};

    struct Case {
        std::string target;
        std::pair<std::string, std::string> cookie;
        std::string markdown;  // starts with "!": must not be shown
    };
    // The query wins over the session: with the pembry cookie and ?context=larkmoor the Lark
    // record is read. An empty pair stands for a request without a cookie.
    const std::vector<Case> cases = {
        // A record page names its own tenant, whatever the session's.
        {"/api/debug/person/" + in_pembry + "?context=pembry", {}, "# Pembry Ada"},
        {"/api/context/person/" + in_pembry + "?context=pembry", default_cookie, "# Pembry Ada"},
        {"/api/debug/person/" + in_larkmoor + "?context=larkmoor", pembry_cookie, "# Lark Ada"},
        // Named none: the session's context when it is a tenant, else the default one.
        {"/api/debug/person/" + in_larkmoor, {}, "# Lark Ada"},
        {"/api/debug/person/" + in_larkmoor, default_cookie, "# Lark Ada"},
        {"/api/debug/person/" + in_pembry, pembry_cookie, "# Pembry Ada"},
        // Another context's record is never shown, whatever its sid.
        {"/api/debug/person/" + in_pembry, {}, "!Pembry Ada"},
        {"/api/debug/person/" + in_larkmoor + "?context=coldane", {}, "!Lark Ada"},
        {"/api/context/person/" + in_default, {}, "!Default Ada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.cookie.second);
        Response r = c.cookie.first.empty() ? app_.get(c.target) : app_.get(c.target, {c.cookie});
        // For the hidden records only the absence of the name is checked, not the status.
        // substr(1) drops the "!" marker before the search.
        if (c.markdown.starts_with("!")) {
            EXPECT_EQ(r.body.find(c.markdown.substr(1)), std::string::npos) << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        auto body = nlohmann::json::parse(r.body);
        // The debug endpoint nests the entity context one level down, while the context endpoint
        // returns it as the top-level object.
        EXPECT_EQ(c.target.starts_with("/api/debug/") ? body["entity_context"]["markdown"]
                                                      : body["markdown"],
                  c.markdown);
    }

    // A named context that is none of the tenants never reaches the store.
    for (const char* query : {"?context=default", "?context=", "?context=PEMBRY",
                              "?context=pembry%00", "?context=nowhere&context=pembry"}) {
        // An empty value counts as a named context, case is not folded, and a trailing NUL is not
        // cut off. With two values the valid second one does not rescue the first. The refusal is
        // plain text, unlike the JSON errors for a bad type or a missing record.
        for (const char* path : {"/api/context/person/", "/api/debug/person/"}) {
            SCOPED_TRACE(path + in_default + query);
            Response r = app_.get(path + in_default + query);
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.body, "Context not found");
        }
    }
}

TEST_F(ContextEndpoints, TheDebugObjectOfADeal) {
    std::string company =
        save(save_company,
             CompanyView{.name = "Acme", .description = "Tools", .types = {CompanyType::Fintech}});
    std::string person =
        save(save_person, PersonView{.name = "Ada", .roles = {PersonRole::Advisor}});
    // No deal type is set, yet the markdown below says investment, so that line comes from the
    // view's default.
    std::string deal = save(save_deal, DealView{.name = "Series A",
                                                .company_sid = company,
                                                .person_sid = person,
                                                .amount = 250000.5,
                                                .currency = "usd"});
    // The doubled backslashes leave JSON escapes in these strings, so they can be pasted into the
    // expected body unchanged.
    const std::string deal_md =
        "# Series A\\n\\n**Type:** investment\\n\\n**Amount:** 250000.5 usd";
    const std::string company_md = "# Acme\\n\\nTools\\n\\n**Types:** fintech";
    const std::string person_md = "# Ada\\n\\n**Roles:** advisor";
    // Keys come out in alphabetical order. full_ai_context is the deal's markdown, one "Related
    // Entities" heading, then a "### Type sid" section for each link, company before person, with
    // rules between them. The R"j( )j" delimiters are needed because summaries such as "Acme
    // (fintech)" contain a parenthesis followed by a quote, which would end a plain raw literal
    // early.
    expect_json(
        app_.get("/api/debug/deals/" + deal), 200,
        R"({"chat_count":0,"chat_history":[],"entity_context":{"entity_id":")" + deal +
            R"(","entity_type":"deals","linked_count":2,"linked_entities":[{"id":")" + company +
            R"(","markdown":")" + company_md +
            R"j(","summary":"Acme (fintech)","type":"company"},{"id":")j" + person +
            R"(","markdown":")" + person_md +
            R"j(","summary":"Ada (advisor)","type":"person"}],"markdown":")j" + deal_md +
            R"("},"entity_id":")" + deal + R"(","entity_type":"deals","full_ai_context":")" +
            deal_md + R"(\n\n---\n\n## Related Entities\n\n### Company )" + company + R"(\n\n)" +
            company_md + R"(\n\n---\n\n### Person )" + person + R"(\n\n)" + person_md + R"("})");
}

TEST_F(ContextEndpoints, ThePersonsDebugContextIsItsMarkdown) {
    std::string sid = save(save_person, PersonView{.name = "Ada", .country = "GB"});
    auto body = nlohmann::json::parse(app_.get("/api/debug/persons/" + sid).body);
    // Parsing has turned the escapes into real line breaks. With no links there is no "Related
    // Entities" heading, so the text equals the markdown.
    EXPECT_EQ(body["full_ai_context"], "# Ada\n\n**Country:** GB");
    EXPECT_EQ(body["chat_count"], 0);
    EXPECT_EQ(body["chat_history"], nlohmann::json::array());
    EXPECT_EQ(body["entity_type"], "persons");
}

TEST(FullAiContext, SkipsLinksWithoutMarkdownAndUpperCasesTheFirstCharacter) {
    // The number 7 and the two persons with empty or absent markdown yield no section. A missing
    // type or an id that is not a string becomes empty text but keeps its space, hence "### SSeta
    // " for id 5 and "###  " for the entry with markdown alone. Upper-casing follows Unicode: ß
    // grows to SS and é becomes É.
    auto context = nlohmann::json::parse(R"({"markdown": "# Main", "linked_entities": [
        7, {"type": "person", "id": "p1", "markdown": ""},
        {"type": "person", "id": "p2"},
        {"type": "ßeta", "id": 5, "markdown": "B"},
        {"markdown": "C"},
        {"type": "élan", "id": "e1", "markdown": "E"}]})");
    EXPECT_EQ(full_ai_context(context),
              "# Main\n\n---\n\n## Related Entities\n\n### SSeta \n\nB\n\n---\n\n###  \n\nC"
              "\n\n---\n\n### Élan e1\n\nE");
    // Wrongly typed members are read as absent instead of throwing: a numeric markdown gives empty
    // text and an object in place of the list gives no links.
    EXPECT_EQ(full_ai_context(nlohmann::json::parse(R"({"markdown": 3, "linked_entities": {}})")),
              "");
    EXPECT_EQ(full_ai_context(nlohmann::json::parse(R"({"markdown": "M", "linked_entities": []})")),
              "M");
}

}  // namespace
}  // namespace zorv
