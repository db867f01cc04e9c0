// Chat flows kept under their tenant: two tenants' records of one sid, each
// with a note, an upload and an assistant turn, against the real vadu-local
// record store and the fake provider; and the names no conversation has.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/ai_test_support.hpp"
#include "ai/flow_files.hpp"
#include "server/test_app.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/temp_files.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The boundary is written twice for each upload, in the Content-Type header and in the body, and
// the two must agree. It must not occur in an uploaded file name or text.
constexpr std::string_view kTenantsBoundary = "tenantboundary";
// Send and upload answer 500 with this body even when their note has reached the flow. The status
// alone therefore doesn't show whether anything was written, and the test reads the flow files to
// find out.
constexpr std::string_view kSaveNotImplemented =
    R"({"error":"Internal error: Chat save not implemented"})";

// Runs the app against a store served by a vadu-local process and an AI client that talks to the
// fake provider. Flows and other data share one temporary folder, so a look at that folder shows
// whatever the app wrote. Members are built in the order they are declared and destroyed in
// reverse, so the app goes first, while the provider, the service and the folder it was pointed at
// still exist.
class ChatTenantsTest : public ::testing::Test {
  protected:
    ChatTenantsTest() {
        app.state->store = store;
        app.state->flows_dir = data.path();
        app.state->data_dir = data.path();
        AiConfig config;
        config.models = {model("fake", "assist-m", ModelPurpose::Assistant)};
        config.providers["fake"] = provider("Fake", fake.base_url(), "sk-tenants-test-key");
        app.state->ai_client = make_client(std::move(config), fake_env({}));
        app.state->ai_enabled = true;
        // Each assistant turn gets this fixed reply, which the flow must later hold as its last
        // message.
        fake.script("assist-m", FakeModelScript::answering("Noted."));
    }

    Response post(std::string target, std::string body,
                  std::string content_type = "application/json") const {
        return app.app->handle(
            make_request("POST", std::move(target), {{"Content-Type", content_type}}, body));
    }

    Response upload(std::string target, std::string_view file_name, std::string_view text) const {
        // Builds a form with a single part named file. {0} is used for both the opening delimiter
        // and the closing one with its trailing dashes. The CRLF before the closing delimiter
        // belongs to the delimiter, so a text of "x" counts as 1 byte.
        const std::string body = fmt::format(
            "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{1}\"\r\n"
            "Content-Type: text/plain\r\n\r\n{2}\r\n--{0}--\r\n",
            kTenantsBoundary, file_name, text);
        return post(std::move(target), body,
                    "multipart/form-data; boundary=" + std::string(kTenantsBoundary));
    }

    FakeAiProvider fake;
    VaduLocalProcess service;
    // The initializer asks the running service for its address, so the service has to be declared
    // above the store.
    std::shared_ptr<Store> store = Store::with_base_url("db", service.base_url());
    TempDir data;
    TestApp app;
};

// Both tenants go through the same three calls on the same sid before either flow is read. A
// record or flow looked up by sid alone would mix their names or messages.
TEST_F(ChatTenantsTest, EachTenantsRecordHasItsOwnFlowsAndTheOldLayoutIsLeftAlone) {
    // One sid in two tenants: ids are unique only within a tenant.
    for (auto [tenant, name] : {std::pair{"larkmoor", "Ada Larkmoor"}, {"pembry", "Bea Pembry"}}) {
        // The save must keep the given sid in both tenants. With a sid of its own for one of them,
        // the two records would not collide and the test would prove nothing.
        auto sid = save_person(*store, PersonView{.sid = "opw9", .name = name}, tenant);
        ASSERT_TRUE(sid) << sid.error().text();
        ASSERT_EQ(*sid, "opw9");
    }
    // A flow written before flows lay under their tenant.
    const fs::path old_flow = data.path() / "flows" / "persons" / "opw9" / "1.md";
    const std::string old_text = "# Flow 1 - persons/opw9\n\n---\n\n### USER\n\nbefore\n";
    write_file(old_flow, old_text);
    // The time is taken before the app gets any request, so even a rewrite with identical bytes
    // would show at the end.
    const auto old_time = fs::last_write_time(old_flow);

    for (const std::string tenant : {"larkmoor", "pembry"}) {
        SCOPED_TRACE(tenant);
        const std::string query = "?context=" + tenant;
        // The raw string pieces join into one JSON object, for example {"message":"note from
        // larkmoor"}.
        Response sent = post("/api/chat/persons/opw9/send" + query,
                             R"({"message":"note from )" + tenant + "\"}");
        EXPECT_EQ(sent.status, 500);
        EXPECT_EQ(sent.body, kSaveNotImplemented);
        Response uploaded = upload("/api/chat/persons/opw9/upload" + query, tenant + ".txt", "x");
        EXPECT_EQ(uploaded.status, 500);
        EXPECT_EQ(uploaded.body, kSaveNotImplemented);
        Response asked = post("/api/ai/assistant/persons/opw9" + query,
                              R"({"message":"question from )" + tenant + "\"}");
        EXPECT_NE(asked.body.find(R"("success":true)"), std::string::npos) << asked.body;
        // The record described is the tenant's own.
        const auto sent_to_model = nlohmann::json::parse(fake.requests().back().body);
        // The newest provider request is the assistant's, as the plain text upload just before it
        // needs no transcription. Its first message carries the record's description. The sid is
        // the same in both tenants, so the name is what tells which record was read.
        const std::string prompt = sent_to_model.at("messages").at(0).at("content");
        EXPECT_NE(prompt.find(tenant == "larkmoor" ? "Ada Larkmoor" : "Bea Pembry"),
                  std::string::npos)
            << prompt;
    }

    for (const std::string tenant : {"larkmoor", "pembry"}) {
        SCOPED_TRACE(tenant);
        // Read in a second loop, after both tenants have written, so that a message of pembry's
        // that landed in larkmoor's flow is caught too.
        auto flow = load_flow(tenant_flows_root(data.path(), tenant), "persons", "opw9", 1);
        ASSERT_TRUE(flow) << flow.error().message;
        std::vector<std::string> contents;
        for (const FlowMessage& m : flow->messages) contents.push_back(m.content);
        // The three calls leave four messages in call order, because the assistant turn adds both
        // the question and the answer "Noted.".
        EXPECT_EQ(contents, (std::vector<std::string>{"note from " + tenant,
                                                      "File uploaded: " + tenant + ".txt (1 bytes)",
                                                      "question from " + tenant, "Noted."}));
    }
    // The whole tree is compared, so a stray folder or a second flow file fails as well. Each
    // tenant has four entries, and the old layout keeps its three, eleven in all.
    EXPECT_EQ(paths_below(data.path() / "flows"),
              (std::set<std::string>{"larkmoor", "larkmoor/persons", "larkmoor/persons/opw9",
                                     "larkmoor/persons/opw9/1.md", "pembry", "pembry/persons",
                                     "pembry/persons/opw9", "pembry/persons/opw9/1.md", "persons",
                                     "persons/opw9", "persons/opw9/1.md"}));
    EXPECT_EQ(read_file(old_flow), old_text);
    EXPECT_EQ(fs::last_write_time(old_flow), old_time);
}

// The wrong names come in two kinds: a path word that is no record type, answered in JSON, and a
// context that is no tenant, answered in plain text. In the tenant cases the path word is valid,
// so the context alone causes the refusal.
TEST_F(ChatTenantsTest, NamesOfNoRecordTypeOrNoTenantAreRefusedBeforeAnythingIsMade) {
    constexpr std::string_view kNoType = R"({"error":"Record type not found"})";
    struct Case {
        std::string method;
        std::string target;
        std::string_view answer;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/chat/nonexistent_type/x/send", kNoType},
        {"POST", "/api/chat/person/x/send", kNoType},   // a singular is no path word
        {"POST", "/api/chat/Persons/x/send", kNoType},  // nor another case
        {"POST", "/api/chat/stories/x/send", kNoType},  // a type without pages
        {"POST", "/api/chat/nonexistent_type/x/upload", kNoType},
        {"POST", "/api/ai/assistant/nonexistent_type/x", kNoType},
        {"GET", "/api/chat/nonexistent_type/x", kNoType},
        {"POST", "/api/chat/nonexistent_type/x/clear", kNoType},
        {"POST", "/api/chat/persons/x/send?context=nowhere", "Context not found"},
        {"POST", "/api/chat/persons/x/upload?context=default", "Context not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Upload targets need a multipart body and the other POSTs a JSON one. The second test is
        // for targets with a query: "/api/chat/persons/x/upload?context=default" doesn't end with
        // "upload" but contains "upload?".
        Response r = c.target.ends_with("upload") || c.target.find("upload?") != std::string::npos
                         ? upload(c.target, "a.txt", "x")
                     : c.method == "GET" ? app.get(c.target)
                                         : post(c.target, R"({"message":"hi"})");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, c.answer);
    }
    // Checked once after all the cases, so a folder made by any one of them fails here, even an
    // empty one.
    EXPECT_TRUE(fs::is_empty(data.path()));
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace zorv::testing
