// The record-link endpoints through the router, against the real vadu-local
// record store.

#include "workspace/record_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace_test_app.hpp"

namespace zorv {
namespace {

using testing::header_of;
using testing::WorkspaceApp;

const std::string kEmptyLists =
    R"("contracts":[],"opportunities":[],"deals":[],"instruments":[],"projects":[],"milestones":[],"tasks":[])";
const std::string kNotSaved = R"({"error":"Saving links is not supported","success":false})";

void expect_json(const Response& r, int status, const std::string& body) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(header_of(r, "content-type"), "application/json");
    EXPECT_EQ(r.body, body);
}

std::string save_body(std::string_view type, std::string_view id) {
    return R"({"entity_type":")" + std::string(type) + R"(","entity_id":")" + std::string(id) +
           R"(","links":{"persons":["a1b2"],"companies":[]}})";
}

TEST(RecordLinks, ReadAnswersPersonsAndCompaniesForAnyRecord) {
    WorkspaceApp app;
    const std::string ada = app.save(PersonView{.name = "Ada \"A\" <L>"});
    const std::string bo = app.save(PersonView{.name = "Bo"});
    const std::string acme = app.save(CompanyView{.name = "Acme"});
    const std::string expected = R"({"persons":[[")" + ada + R"(","Ada \"A\" <L>"],[")" + bo +
                                 R"(","Bo"]],"companies":[[")" + acme + R"(","Acme"]],)" +
                                 kEmptyLists + "}";
    // Any form of a known type word, any id (even one that names no record).
    for (const std::string& path :
         {std::string("/api/links/larkmoor/deal/zzzz"), std::string("/api/links/larkmoor/deals/0"),
          std::string("/api/links/larkmoor/DEALS/x"), "/api/links/larkmoor/persons/" + ada})
        expect_json(app.get(path), 200, expected);
}

TEST(RecordLinks, ReadRefusals) {
    WorkspaceApp app;
    expect_json(app.get("/api/links/larkmoor/widget/1"), 400,
                R"({"error":"Unknown entity type: widget"})");
    expect_json(app.get("/api/links/larkmoor/Wid%20get/1"), 400,
                R"({"error":"Unknown entity type: Wid get"})");
    // The person list fails in the store: 503, companies or not.
    app.save(CompanyView{.name = "Acme"});
    app.refuse("business.person.list");
    const Response r = app.get("/api/links/larkmoor/deal/1");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body,
              R"({"error":"The record store is not available right now, please try again"})");
    // A context that is not one of the application's never reaches the store.
    EXPECT_EQ(app.get("/api/links/nowhere/deal/1").status, 404);
}

TEST(RecordLinks, SaveChecksTheRecordThenSaysLinksAreNotSaved) {
    WorkspaceApp app;
    const std::string deal = app.save(DealView{.name = "Deal"});
    const std::string before = app.get("/api/links/larkmoor/deal/" + deal).body;

    expect_json(app.post("/api/links/larkmoor/deal/" + deal, save_body("deal", deal)), 501,
                kNotSaved);
    // A deal that cannot be read: its read fails before the save.
    expect_json(app.post("/api/links/larkmoor/deals/zzzz", save_body("deal", "zzzz")), 500,
                R"({"error":"Not found: Deal with id 'zzzz'"})");
    // The path decides, not the body: a readable deal named in the body changes nothing.
    expect_json(app.post("/api/links/larkmoor/Deal/zzzz", save_body("persons", deal)), 500,
                R"({"error":"Not found: Deal with id 'zzzz'"})");
    // Persons and companies are not read.
    expect_json(app.post("/api/links/larkmoor/person/zzzz", save_body("person", "zzzz")), 501,
                kNotSaved);
    expect_json(app.post("/api/links/larkmoor/widget/1", save_body("deal", deal)), 400,
                R"({"error":"Unknown entity type: widget"})");
    // A read the store fails is the store's failure, not a missing deal.
    app.refuse("business.deal.get");
    const Response failed = app.post("/api/links/larkmoor/deal/" + deal, save_body("deal", deal));
    app.refuse_nothing();
    expect_json(failed, 503,
                R"({"error":"The record store is not available right now, please try again"})");
    EXPECT_EQ(header_of(failed, "retry-after"), "5");
    // Nothing was stored.
    EXPECT_EQ(app.get("/api/links/larkmoor/deal/" + deal).body, before);
}

TEST(RecordLinks, SaveRefusesBodiesItCannotRead) {
    WorkspaceApp app;
    struct Case {
        std::string content_type, body;
        int status;
        std::string answer_start;
    };
    const std::vector<Case> cases = {
        {"text/plain", save_body("deal", "1"), 415,
         "Expected request with `Content-Type: application/json`"},
        {"application/json", "{not json", 400, "Failed to parse the request body as JSON: "},
        {"application/json", R"({"links":{}})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `entity_type`"},
        {"application/json", R"({"entity_type":"deal","links":{}})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `entity_id`"},
        {"application/json", R"({"entity_type":"deal","entity_id":"1","links":{"persons":[1]}})",
         422, "Failed to deserialize the JSON body into the target type: invalid type"},
        {"application/json", "[]", 422,
         "Failed to deserialize the JSON body into the target type: invalid type"},
    };
    // The body is refused before the unknown type word is looked at.
    for (const Case& c : cases) {
        const Response r = app.post("/api/links/larkmoor/widget/1", c.body, c.content_type);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(r.body.starts_with(c.answer_start)) << r.body;
    }
    EXPECT_EQ(app.store_calls(), 0u);
}

}  // namespace
}  // namespace zorv
