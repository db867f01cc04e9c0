// The record-context and debug endpoints through the application's router,
// against the real vadu-local record store.

#include "ai/context_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ai/entity_context.hpp"
#include "ai_test_app.hpp"
#include "server/sessions.hpp"
#include "store/record_saves.hpp"

namespace zorv {
namespace {

using testing::AiTestApp;
using testing::header_of;

// The demo session's context: what every request without a session reads.
constexpr std::string_view kDemoContext = "default";

class ContextEndpoints : public ::testing::Test {
  protected:
    std::string save(const auto& save_fn, const auto& record,
                     std::string_view context = kDemoContext) {
        auto sid = save_fn(app_.store(), record, context, SaveOptions{});
        EXPECT_TRUE(sid.has_value());
        return sid ? *sid : std::string();
    }

    static void expect_json(const Response& r, int status, const std::string& body) {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(r.body, body);
    }

    AiTestApp app_;
};

TEST_F(ContextEndpoints, ThePersonsContextIsTheBuildersObject) {
    std::string company = save(save_company, CompanyView{.name = "Acme"});
    std::string sid =
        save(save_person, PersonView{.name = "Ada", .country = "GB", .company_sid = company});
    expect_json(app_.get("/api/context/persons/" + sid), 200,
                R"({"entity_id":")" + sid +
                    R"(","entity_type":"persons","linked_count":0,"linked_entities":[],)"
                    R"("markdown":"# Ada\n\n**Country:** GB"})");
}

TEST_F(ContextEndpoints, RefusalsAnswer404WithTheBuildersText) {
    std::string sid = save(save_person, PersonView{.name = "Ada"});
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

TEST_F(ContextEndpoints, TheSessionsContextIsRead) {
    std::string in_default = save(save_person, PersonView{.name = "Default Ada"});
    std::string in_pembry = save(save_person, PersonView{.name = "Pembry Ada"}, "pembry");
    std::string in_larkmoor = save(save_person, PersonView{.name = "Lark Ada"}, "larkmoor");

    // Without a session: the demo session, whose context is "default".
    auto demo = app_.get("/api/context/person/" + in_default);
    EXPECT_EQ(nlohmann::json::parse(demo.body)["markdown"], "# Default Ada");
    // Another context's record is never shown, whatever its sid.
    EXPECT_EQ(app_.get("/api/context/person/" + in_larkmoor).body.find("Lark"), std::string::npos);

    app_.state().sessions.insert(Session{"s1", "u1", "User", "pembry"});
    auto signed_in = app_.get("/api/debug/person/" + in_pembry, {{"Cookie", "redadod_session=s1"}});
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_EQ(nlohmann::json::parse(signed_in.body)["full_ai_context"], "# Pembry Ada");
}

TEST_F(ContextEndpoints, TheDebugObjectOfADeal) {
    std::string company =
        save(save_company,
             CompanyView{.name = "Acme", .description = "Tools", .types = {CompanyType::Fintech}});
    std::string person =
        save(save_person, PersonView{.name = "Ada", .roles = {PersonRole::Advisor}});
    std::string deal = save(save_deal, DealView{.name = "Series A",
                                                .company_sid = company,
                                                .person_sid = person,
                                                .amount = 250000.5,
                                                .currency = "usd"});
    const std::string deal_md =
        "# Series A\\n\\n**Type:** investment\\n\\n**Amount:** 250000.5 usd";
    const std::string company_md = "# Acme\\n\\nTools\\n\\n**Types:** fintech";
    const std::string person_md = "# Ada\\n\\n**Roles:** advisor";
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
    EXPECT_EQ(body["full_ai_context"], "# Ada\n\n**Country:** GB");
    EXPECT_EQ(body["chat_count"], 0);
    EXPECT_EQ(body["chat_history"], nlohmann::json::array());
    EXPECT_EQ(body["entity_type"], "persons");
}

TEST(FullAiContext, SkipsLinksWithoutMarkdownAndUpperCasesTheFirstCharacter) {
    auto context = nlohmann::json::parse(R"({"markdown": "# Main", "linked_entities": [
        7, {"type": "person", "id": "p1", "markdown": ""},
        {"type": "person", "id": "p2"},
        {"type": "ßeta", "id": 5, "markdown": "B"},
        {"markdown": "C"},
        {"type": "élan", "id": "e1", "markdown": "E"}]})");
    EXPECT_EQ(full_ai_context(context),
              "# Main\n\n---\n\n## Related Entities\n\n### SSeta \n\nB\n\n---\n\n###  \n\nC"
              "\n\n---\n\n### Élan e1\n\nE");
    EXPECT_EQ(full_ai_context(nlohmann::json::parse(R"({"markdown": 3, "linked_entities": {}})")),
              "");
    EXPECT_EQ(full_ai_context(nlohmann::json::parse(R"({"markdown": "M", "linked_entities": []})")),
              "M");
}

}  // namespace
}  // namespace zorv
