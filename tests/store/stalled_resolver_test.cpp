// A store named by a host name whose lookup stalls: every way a call goes
// out (sent at most once, a single read, overlapping reads) over both
// clients (a plain URL: the kept-alive client; one with a user: libcurl)
// ends within the request's time as the store not answering in time, and
// nothing waits for the stalled lookup. A batch that opens several
// connections looks the name up once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/request_deadline.hpp"
#include "stalling_resolver.hpp"
#include "store/rpc_transport.hpp"
#include "support/fake_http_server.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kCallLimit = 1s;

enum class Way { Call, Read, Reads };

struct Case {
    const char* name;
    const char* base_url;
    Way way;
};

// The call's failures, in order.
std::vector<RpcError> call(const RpcTransport& transport, Way way) {
    std::vector<RpcError> failures;
    auto note = [&](const Expected<std::string, RpcError>& result) {
        if (!result) failures.push_back(result.error());
    };
    switch (way) {
        case Way::Call:
            note(rpc_call(transport, "person.set", json{{"name", "Ada"}}));
            break;
        case Way::Read:
            note(rpc_read(transport, ReadCall::get("person"), json{{"sid", "p1"}}));
            break;
        case Way::Reads:
            rpc_call_each(
                transport, ReadCall::get("person"), 3,
                [](std::size_t i) {
                    return json{{"sid", "p" + std::to_string(i)}};
                },
                8, [&](std::size_t, Expected<std::string, RpcError> result) { note(result); });
            break;
    }
    return failures;
}

TEST(StalledResolver, ACallEndsWithinTheRequestsTimeWhileTheStoresNameIsLookedUp) {
    const Case cases[] = {
        {"kept-alive call", "http://store.stalled.test:9", Way::Call},
        {"kept-alive reads", "http://store.stalled.test:9", Way::Reads},
        {"libcurl read", "http://store.stalled.test:9", Way::Read},
        {"libcurl call", "http://u:pw@store.stalled.test:9", Way::Call},
        {"libcurl read with a user", "http://u:pw@store.stalled.test:9", Way::Read},
        {"libcurl reads", "http://u:pw@store.stalled.test:9", Way::Reads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::hold_stalled_lookups();
        auto transport = build_transport(c.base_url, "larkmoor", "business",
                                         HttpTransportOptions{.total_timeout = kCallLimit});
        ASSERT_TRUE(transport);
        const auto started = std::chrono::steady_clock::now();
        std::vector<RpcError> failures;
        {
            RequestDeadline request;
            failures = call(*transport, c.way);
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_GE(testing::stalled_lookups_begun(), 1u);
        ASSERT_EQ(failures.size(), c.way == Way::Reads ? 3u : 1u);
        for (const RpcError& failure : failures) {
            EXPECT_TRUE(failure.timed_out) << rpc_error_debug(failure);
            EXPECT_FALSE(failure.outcome_unknown) << rpc_error_debug(failure);
        }
        // The stall is held open until released below: only the time limit
        // ended the call.
        EXPECT_LT(elapsed, 4 * kCallLimit);
        testing::release_stalled_lookups();
    }
}

// Each lookup costs what the resolver takes, so a batch that looked the name
// up for every connection it opens, one after the other, took as many times
// that.
TEST(StalledResolver, ABatchOfReadsLooksTheStoresNameUpOnceForAllItsNewConnections) {
    testing::FakeHttpServer store;
    auto transport =
        build_transport(fmt::format("http://store.loopback.test:{}/rpc", store.port()), "larkmoor",
                        "business", HttpTransportOptions{.total_timeout = 10s});
    ASSERT_TRUE(transport);
    constexpr std::size_t kReads = 5;
    const std::size_t lookups_before = testing::loopback_lookups();
    std::size_t answered = 0;
    {
        RequestDeadline request;
        rpc_call_each(
            *transport, ReadCall::get("person"), kReads,
            [](std::size_t i) {
                return json{{"sid", "p" + std::to_string(i)}};
            },
            8,
            [&](std::size_t, Expected<std::string, RpcError> result) {
                EXPECT_TRUE(result) << rpc_error_debug(result.error());
                ++answered;
            });
    }
    EXPECT_EQ(answered, kReads);
    EXPECT_EQ(store.connection_count(), kReads);
    EXPECT_EQ(testing::loopback_lookups() - lookups_before, 1u);
}

}  // namespace
}  // namespace zorv
