/*
 * Tests how a store picks its base URL, hands out cached clients and reports a failed call. The
 * URL tests go through the process environment, so they run in a fixture that saves and restores
 * it; the others pass the URL in directly. Caching is checked by pointer identity: asking again
 * for the same context and domain must give the same object. The threaded test sends real calls to
 * a local fake server, which echoes the context it received.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "support/fake_http_server.hpp"

namespace zorv {
namespace {

using nlohmann::json;

// Sets the two base-URL variables for one test and puts them back after.
class BaseUrlEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) {
            // The value is copied at once, because the pointer from getenv may go stale when the
            // test calls setenv or unsetenv.
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
    }
    // An empty string and no value differ here: the first leaves the variable set but empty, the
    // second removes it.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    static constexpr const char* kNames[] = {"ZORV_VADU_URL", "ZORV0_BASE_URL"};
    // Filled in the order of kNames, since TearDown pairs the two by index.
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(BaseUrlEnvironment, PrecedenceOfTheTwoVariables) {
    struct Case {
        std::optional<std::string> vadu;
        std::optional<std::string> zorv0;
        std::string base_url;
    };
    const std::nullopt_t unset = std::nullopt;
    const Case cases[] = {
        {"http://vadu:1", "http://zorv0:2", "http://vadu:1"},
        {"http://vadu:1", unset, "http://vadu:1"},
        {"", "http://zorv0:2", "http://zorv0:2"},
        {unset, "http://zorv0:2", "http://zorv0:2"},
        {unset, "", ""},
        {"", "", ""},
        {unset, unset, ""},
        {"\xff\xfe", "http://zorv0:2", "http://zorv0:2"},  // not UTF-8 counts as unset
        {unset, "http://\xc3", ""},
        {" http://vadu:1/ ", unset, " http://vadu:1/ "},  // neither trimmed nor checked
        {"not a url", "http://zorv0:2", "not a url"},
    };
    for (const Case& c : cases) {
        set("ZORV_VADU_URL", c.vadu);
        set("ZORV0_BASE_URL", c.zorv0);
        // Built anew for each row, after both variables are set, because a store keeps the URL it
        // read when it was made.
        auto store = Store::new_with_db_root("/data/db");
        EXPECT_EQ(store->base_url(), c.base_url)
            << c.vadu.value_or("<unset>") << " / " << c.zorv0.value_or("<unset>");
        EXPECT_EQ(store->db_root(), "/data/db");
    }
}

TEST_F(BaseUrlEnvironment, ReadOnceAtConstruction) {
    set("ZORV_VADU_URL", "http://first:1");
    auto store = Store::new_with_db_root("db");
    set("ZORV_VADU_URL", "http://second:2");
    EXPECT_EQ(store->base_url(), "http://first:1");
}

TEST(Store, OneCachedClientPerContextAndDomain) {
    // No call is made in this test, so nothing has to listen at this address.
    auto store = Store::with_base_url("db", "http://127.0.0.1:1");
    auto business = store->business_client("larkmoor");
    EXPECT_EQ(store->business_client("larkmoor"), business);
    EXPECT_EQ(business->context(), "larkmoor");
    EXPECT_EQ(business->domain(), "business");

    auto projects = store->projects_client("larkmoor");
    EXPECT_EQ(store->projects_client("larkmoor"), projects);
    EXPECT_EQ(projects->domain(), "projects");
    // Compared as untyped addresses, so the check does not need the two pointer types to be
    // comparable.
    EXPECT_NE(static_cast<const void*>(projects.get()), static_cast<const void*>(business.get()));

    // Keys are exact byte strings; the empty key is a context like any other.
    EXPECT_NE(store->business_client("Larkmoor"), business);
    EXPECT_NE(store->business_client(" larkmoor"), business);
    auto empty = store->business_client("");
    EXPECT_EQ(store->business_client(""), empty);
    EXPECT_EQ(empty->context(), "");
}

TEST(Store, ClientsAreSharedAcrossThreads) {
    testing::FakeHttpServer server;
    // Echoing the context header lets each caller notice a request sent under another context.
    server.set_handler([](const testing::RecordedRequest& request) {
        return testing::FakeReply::json(json{{"result", request.header("X-Zorv-Context")}}.dump());
    });
    auto store = Store::with_base_url("db", server.base_url());

    constexpr int kThreads = 8, kCalls = 10;
    // Sized up front so that each thread writes only its own slot and no lock is needed.
    std::vector<std::shared_ptr<const BusinessClient>> first_use(kThreads);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            first_use[t] = store->business_client("coldane");
            for (int i = 0; i < kCalls; ++i) {
                // Odd threads call as "coldane" and even ones as "pembry", so two contexts are in
                // use at once.
                std::string context = t % 2 ? "coldane" : "pembry";
                auto result = store->business_client(context)->call("person.list", json::object());
                // A failed call or a wrong echo is just not counted, so the total falls short of 8
                // * 10 = 80.
                if (result && *result == context) ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kCalls);

    // Overlapping first uses may each have built a client; from then on one stays.
    auto cached = store->business_client("coldane");
    EXPECT_EQ(store->business_client("coldane"), cached);
    // `first_use` still owns these clients, so no address can have been reused and equal pointers
    // mean the same client.
    std::set<const BusinessClient*> built;
    for (const auto& client : first_use) built.insert(client.get());
    EXPECT_EQ(built.count(cached.get()), 1u);
    // Calls of one context reuse the pooled connections of its one client.
    EXPECT_LE(server.connection_count(), static_cast<std::size_t>(kThreads) * 3);
}

TEST(Store, CallsWithoutABaseUrlFailAsNetworkErrors) {
    // An empty URL stops neither the store nor the client from being made; the error appears only
    // when a call is tried.
    auto store = Store::with_base_url("db", "");
    auto result = store->projects_client("larkmoor")->call("task.list", json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RpcError::Kind::Network);
}

}  // namespace
}  // namespace zorv
