// The endpoints that read a record for the AI features (record context,
// debug, spoken summary, assistant) when the record store fails one read of
// theirs: 503 with Retry-After and the store-failure text, never "not found"
// and never the store's address; a record the store does not hold stays 404.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_test_support.hpp"
#include "server/test_app.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/recording_connection.hpp"
#include "support/temp_files.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {
namespace {

// The tenant the records are kept in, which the requests name as a record
// page does.
constexpr std::string_view kTenant = "pembry";

constexpr const char* kUnavailable =
    R"({"error":"The record store is not available right now, please try again"})";
constexpr const char* kTimedOut =
    R"({"error":"The record store did not answer in time, please try again"})";

struct Endpoint {
    const char* method;
    const char* path;   // the deal's sid follows
    int deal_not_held;  // the answer when the store does not hold the deal
};

constexpr Endpoint kEndpoints[] = {
    {"GET", "/api/context/deal/", 404},
    {"GET", "/api/debug/deals/", 404},
    {"GET", "/api/tts/read/business/deal/", 404},
    // Describes the record as one the store does not hold.
    {"POST", "/api/ai/assistant/deals/", 200},
};

class AiStoreFailure : public ::testing::Test {
  protected:
    AiStoreFailure() {
        app.state->store = Store::with_base_url("db", service.base_url(), recording_options(calls));
        app.state->flows_dir = data.path();
        app.state->data_dir = data.path();
        AiConfig config;
        config.models = {model("fake", "text-m", ModelPurpose::Text),
                         model("fake", "tts-m", ModelPurpose::Tts)};
        config.providers["fake"] = provider("Fake", fake.base_url(), "sk-store-failure-key");
        app.state->ai_client = make_client(std::move(config), fake_env({}));
        app.state->ai_enabled = true;
        fake.script("text-m", FakeModelScript::answering("A deal."));
        fake.script("tts-m", FakeModelScript::answering("MP3"));

        company = save(save_company, CompanyView{.name = "Acme"});
        person = save(save_person, PersonView{.name = "Ada"});
        deal = save(save_deal,
                    DealView{.name = "Series A", .company_sid = company, .person_sid = person});
    }

    std::string save(const auto& save_fn, const auto& record) {
        auto sid = save_fn(*app.state->store, record, kTenant, SaveOptions{});
        EXPECT_TRUE(sid.has_value());
        return sid ? *sid : std::string();
    }

    Response send(const Endpoint& endpoint) const {
        const std::string target = endpoint.path + deal + "?context=" + std::string(kTenant);
        if (std::string_view(endpoint.method) == "GET") return app.get(target);
        return app.app->handle(make_request("POST", target, {{"Content-Type", "application/json"}},
                                            R"({"message":"What is this?"})"));
    }

    FakeAiProvider fake;
    VaduLocalProcess service;
    std::shared_ptr<StoreCallLog> calls = std::make_shared<StoreCallLog>();
    TempDir data;
    TestApp app;
    std::string company, person, deal;
};

TEST_F(AiStoreFailure, AFailedReadAnswers503AndARecordNotHeldStays404) {
    struct Case {
        const char* what;
        const char* method;  // the read made to fail
        const std::string* sid;
        ReadFault fault;
        const char* body;  // the 503's; none: the store does not hold the record
    };
    const Case cases[] = {
        {"the deal's read unreachable", "deal.get", &deal, ReadFault::Unreachable, kUnavailable},
        {"the deal's read timed out", "deal.get", &deal, ReadFault::TimedOut, kTimedOut},
        {"the deal's read failed by the store", "deal.get", &deal, ReadFault::StoreError,
         kUnavailable},
        {"the linked company's read unreachable", "company.get", &company, ReadFault::Unreachable,
         kUnavailable},
        {"the linked person's read timed out", "person.get", &person, ReadFault::TimedOut,
         kTimedOut},
        {"the deal not held", "deal.get", &deal, ReadFault::Missing, nullptr},
        {"the linked company not held", "company.get", &company, ReadFault::Missing, nullptr},
    };
    for (const Case& c : cases) {
        calls->fail_nothing();
        calls->fail_read(c.method, *c.sid, c.fault);
        for (const Endpoint& endpoint : kEndpoints) {
            SCOPED_TRACE(std::string(c.what) + ": " + endpoint.path);
            const std::size_t asked = fake.requests().size();
            const Response r = send(endpoint);
            if (c.body) {
                EXPECT_EQ(r.status, 503);
                EXPECT_EQ(header_of(r, "retry-after"), "5");
                EXPECT_EQ(header_of(r, "content-type"), "application/json");
                EXPECT_EQ(r.body, c.body);
                // Nothing was asked of a provider about a record not read.
                EXPECT_EQ(fake.requests().size(), asked);
                continue;
            }
            const bool deal_missing = c.sid == &deal;
            EXPECT_EQ(r.status, deal_missing ? endpoint.deal_not_held : 200) << r.body;
            EXPECT_EQ(header_of(r, "retry-after"), "<none>");
            if (r.status == 404)
                EXPECT_NE(r.body.find("Not found: Deal with id '" + deal + "'"), std::string::npos)
                    << r.body;
        }
    }
}

TEST_F(AiStoreFailure, TheStoresAddressGoesToTheLogOnly) {
    const std::string address = service.base_url();
    ASSERT_NE(address.find("127.0.0.1"), std::string::npos);
    service.stop();
    LogCapture log;
    for (const Endpoint& endpoint : kEndpoints) {
        SCOPED_TRACE(endpoint.path);
        const Response r = send(endpoint);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, kUnavailable);
    }
    const std::vector<std::string> lines = log.lines();
    const std::string warned =
        "answered 503, the record store failed it: Record store "
        "unavailable: Network error: request to " +
        address;
    std::size_t logged = 0;
    for (const std::string& line : lines)
        if (line.find(warned) != std::string::npos) ++logged;
    EXPECT_EQ(logged, std::size(kEndpoints)) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace zorv::testing
