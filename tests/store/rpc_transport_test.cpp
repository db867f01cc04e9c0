#include "store/rpc_transport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <regex>
#include <thread>
#include <type_traits>
#include <utility>

#include "store/call_id.hpp"
#include "store/call_outcome.hpp"
#include "store/http_connection.hpp"
#include "store/kept_alive_batch.hpp"
#include "store/reply_body.hpp"
#include "store/services_log.hpp"
#include "store_ops_support.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/tcp_sockets.hpp"
#include "support/unix_socket_transport.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::RecordedRequest;
using testing::unix_socket_transport;

// The persons `sids` read as one batch of overlapping reads, 8 at a time,
// their answers in order.
std::vector<Expected<std::string, RpcError>> read_persons_overlapping(
    const RpcTransport& transport, const std::vector<std::string>& sids) {
    std::vector<Expected<std::string, RpcError>> results;
    rpc_call_each(
        transport, ReadCall::get("person"), sids.size(),
        [&](std::size_t i) {
            return json{{"sid", sids[i]}};
        },
        8,
        [&](std::size_t, Expected<std::string, RpcError> result) {
            results.push_back(std::move(result));
        });
    return results;
}

// A clock a second ahead of every id this process has handed out so far,
// whatever ran in it before: its calls' ids are its milliseconds.
ManualClock clock_ahead_of_every_id() {
    const std::uint64_t next = next_call_id(ManualClock{});
    return ManualClock(std::chrono::system_clock::time_point(
        std::chrono::milliseconds(static_cast<std::int64_t>(next) + 1000)));
}

RpcTransport transport_to(const std::string& base_url, const std::string& context = "larkmoor",
                          const std::string& domain = "business",
                          HttpTransportOptions options = {}) {
    auto transport = build_transport(base_url, context, domain, options);
    if (!transport) throw std::runtime_error(rpc_error_text(transport.error()));
    return *transport;
}

// The two ways a call goes out: sent at most once (rpc_call: the kept-alive
// client over plain http) and as a read (rpc_read: a pooled libcurl handle).
enum class Way { Call, Read };
constexpr Way kWays[] = {Way::Call, Way::Read};

const char* way_name(Way way) {
    return way == Way::Call ? "call" : "read";
}

// "person.{operation}" the given way.
Expected<std::string, RpcError> person_call(Way way, const RpcTransport& transport,
                                            std::string_view operation, const json& params) {
    if (way == Way::Call) return rpc_call(transport, fmt::format("person.{}", operation), params);
    return rpc_read(
        transport, operation == "get" ? ReadCall::get("person") : ReadCall::list("person"), params);
}

// A call's failure leaves its outcome unknown unless the store's own
// JSON-RPC error or a refusal before the store (4xx) settled it; a read's
// never does.
void expect_outcome(Way way, const RpcError& error, bool settled_for_a_call) {
    EXPECT_EQ(error.outcome_unknown, way == Way::Call && !settled_for_a_call)
        << rpc_error_debug(error);
}

TEST(RpcTransport, SendsTheRequestCompactAndInKeyOrder) {
    FakeHttpServer server;
    ManualClock clock = clock_ahead_of_every_id();
    const std::uint64_t millis = clock.unix_millis();
    HttpTransportOptions options;
    options.clock = &clock;
    RpcTransport transport = transport_to(server.base_url(), "pembry", "business", options);

    auto result = rpc_call(transport, "person.get", json{{"sid", "00ab"}});
    ASSERT_TRUE(result) << rpc_error_text(result.error());

    // Nested params are written in key order too, and the token goes last.
    transport.token = "t0k";
    ASSERT_TRUE(rpc_call(transport, "person.set", json{{"z", 1}, {"a", json{{"y", 2}, {"b", 3}}}}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/zorv_vadu_business/rpc");
    EXPECT_EQ(
        first.body,
        fmt::format(
            R"({{"id":"{}","jsonrpc":"2.0","method":"business.person.get","params":{{"sid":"00ab"}}}})",
            millis));
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(first.header("X-Zorv-Context"), "pembry");
    EXPECT_FALSE(first.has_header("Expect"));
    auto position = [&](std::string_view name) {
        for (std::size_t i = 0; i < first.headers.size(); ++i)
            if (first.headers[i].first == name) return i;
        return first.headers.size();
    };
    EXPECT_LT(position("Content-Type"), position("X-Zorv-Context"));
    EXPECT_EQ(
        requests[1].body,
        fmt::format(
            R"({{"id":"{}","jsonrpc":"2.0","method":"business.person.set","params":{{"a":{{"b":3,"y":2}},"z":1}},"token":"t0k"}})",
            millis + 1));
}

// The id is the call's millisecond, or one above the last id when calls
// share a millisecond (or the clock stands before the epoch, or goes back):
// no two calls of the process share one, from any number of threads.
TEST(RpcTransport, CallsSharingAMillisecondHaveIdsOfTheirOwn) {
    FakeHttpServer server;
    ManualClock clock = ManualClock::at_unix_seconds(-5);
    HttpTransportOptions options;
    options.clock = &clock;
    RpcTransport transport = transport_to(server.base_url(), "c", "projects", options);
    ASSERT_TRUE(rpc_call(transport, "task.list", json::object()));
    ASSERT_TRUE(rpc_read(transport, ReadCall::list("task"), json::object()));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // A clock behind the ids handed out so far (in this test or before it
    // in the process) gives the ones after them.
    const std::uint64_t first = std::stoull(json::parse(requests[0].body)["id"].get<std::string>());
    const std::uint64_t second =
        std::stoull(json::parse(requests[1].body)["id"].get<std::string>());
    EXPECT_GT(first, 0u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(
        requests[0].body,
        fmt::format(R"({{"id":"{}","jsonrpc":"2.0","method":"projects.task.list","params":{{}}}})",
                    first));

    // A clock ahead of every id handed out so far: the first id is its
    // millisecond, and the ones after it follow it one by one.
    ManualClock now = clock_ahead_of_every_id();
    std::vector<std::vector<std::uint64_t>> ids(6);
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) mine.push_back(next_call_id(now));
        });
    for (auto& thread : threads) thread.join();
    std::vector<std::uint64_t> all;
    for (const auto& mine : ids) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id handed out twice";
    EXPECT_EQ(all.front(), now.unix_millis());
    EXPECT_EQ(all.back(), now.unix_millis() + all.size() - 1);
}

TEST(RpcTransport, EmptyContextIsSentAsAnEmptyHeader) {
    FakeHttpServer server;
    ASSERT_TRUE(rpc_call(transport_to(server.base_url(), ""), "person.list", json::object()));
    auto request = server.requests().at(0);
    EXPECT_TRUE(request.has_header("X-Zorv-Context"));
    EXPECT_EQ(request.header("X-Zorv-Context"), "");
}

TEST(RpcTransport, TrailingSlashesOfTheBaseAreDroppedAndItsPathKept) {
    FakeHttpServer server;
    struct Case {
        std::string suffix;
        std::string domain;
        std::string target;
    };
    for (const Case& c : {Case{"", "business", "/zorv_vadu_business/rpc"},
                          Case{"/", "business", "/zorv_vadu_business/rpc"},
                          Case{"//", "projects", "/zorv_vadu_projects/rpc"},
                          Case{"/x/", "projects", "/x/zorv_vadu_projects/rpc"}}) {
        auto result = rpc_call(transport_to(server.base_url() + c.suffix, "c", c.domain),
                               "task.list", json::object());
        ASSERT_TRUE(result) << c.suffix << ": " << rpc_error_text(result.error());
        EXPECT_EQ(server.requests().back().target, c.target) << c.suffix;
    }
}

TEST(RpcTransport, BaseWithoutSchemeAndHostFailsBeforeSending) {
    FakeHttpServer server;
    std::string port = std::to_string(server.port());
    // Each builds without complaint; the endpoint is only parsed by a call.
    for (const std::string& base : std::vector<std::string>{"", "/", "127.0.0.1:" + port,
                                                            "ftp://127.0.0.1:" + port, "http://"}) {
        auto transport = build_transport(base, "c", "business");
        ASSERT_TRUE(transport) << base;
        auto result = rpc_call(*transport, "person.list", json::object());
        ASSERT_FALSE(result) << base;
        EXPECT_EQ(result.error().kind, RpcError::Kind::Network) << base;
        EXPECT_EQ(rpc_error_text(result.error()).rfind("Network error: ", 0), 0u);
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST(RpcTransport, ContextThatIsNoHeaderValueFailsBeforeSending) {
    FakeHttpServer server;
    for (const std::string& context :
         std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3), "a\x7f"}) {
        auto result =
            rpc_call(transport_to(server.base_url(), context), "person.list", json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, RpcError::Kind::Network);
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

// Every reply the store may give, over both ways: an answer to another call
// (another id, none, a null id beside a result) is a broken exchange, sent
// again on a new connection as a read, an unknown outcome as a call.
TEST(RpcTransport, DecodesReplies) {
    FakeHttpServer server;
    ManualClock clock = ManualClock::at_unix_seconds(1734567890);
    HttpTransportOptions options;
    options.clock = &clock;
    RpcTransport transport = transport_to(server.base_url(), "larkmoor", "business", options);
    // Followed by the call's own id.
    const std::string other_call = R"(Deserialization error: Response id {} is not the call's ")";
    struct Case {
        std::string reply;    // the request's id goes in as its first member unless it has one
        std::string outcome;  // the result text, or the error text
        bool ok;
        bool another_call = false;
        bool as_written = false;
    };
    const Case cases[] = {
        {R"({"result":"00ab\n00ac"})", "00ab\n00ac", true},
        {R"({"result":""})", "", true},
        {" \n {\"jsonrpc\":\"2.0\",\"result\":\"x\"} \r\n", "x", true},
        {R"({"result":"x","error":null})", "RPC error [-1]: Unknown RPC error", false},
        {R"({"error":{"code":-32601,"message":"Method not found"}})",
         "RPC error [-32601]: Method not found", false},
        {R"({"error":{"code":"x"}})", "RPC error [-1]: Unknown RPC error", false},
        // A code is a whole number within 32 bits; any other number is no
        // code, never one cut to 32 bits.
        {R"({"error":{"code":2147483647,"message":"m"}})", "RPC error [2147483647]: m", false},
        {R"({"error":{"code":-2147483648,"message":"m"}})", "RPC error [-2147483648]: m", false},
        {R"({"error":{"code":2147483648,"message":"m"}})", "RPC error [-1]: m", false},
        {R"({"error":{"code":4294967297,"message":"m"}})", "RPC error [-1]: m", false},
        {R"({"error":{"code":4294935295,"message":"m"}})", "RPC error [-1]: m", false},
        {R"({"error":{"code":-2147483649,"message":""}})", "RPC error [-1]: ", false},
        {R"({"error":{"code":-4294999297,"message":"m"}})", "RPC error [-1]: m", false},
        {R"({"error":{"code":9223372036854775807,"message":"m"}})", "RPC error [-1]: m", false},
        {R"({"error":{"code":9223372036854775808,"message":"m"}})", "RPC error [-1]: m", false},
        {R"({"error":{"code":7.0,"message":5}})", "RPC error [-1]: Unknown RPC error", false},
        {R"({"error":{}})", "RPC error [-1]: Unknown RPC error", false},
        {R"({"error":"boom","result":"x"})", "RPC error [-1]: Unknown RPC error", false},
        {R"({"id":null,"error":{"code":-32700,"message":"Parse error"}})",
         "RPC error [-32700]: Parse error", false},
        {R"({"result":5})", "Deserialization error: invalid type: integer `5`, expected a string",
         false},
        {R"({"result":null})", "Deserialization error: invalid type: null, expected a string",
         false},
        {R"({"result":["a"]})", "Deserialization error: invalid type: sequence, expected a string",
         false},
        {R"({})", "Deserialization error: Response has no result field", false},
        {R"([])", "Deserialization error: Response has no result field", false},
        {R"(["result"])", "Deserialization error: Response has no result field", false},
        {R"("result")", "Deserialization error: Response has no result field", false},
        {R"({"jsonrpc":"2.0"})", "Deserialization error: Response has no result field", false},
        {R"({"id":"17","result":"x"})", fmt::format(fmt::runtime(other_call), R"("17")"), false,
         true},
        {R"({"id":1734567890000,"result":"x"})",
         fmt::format(fmt::runtime(other_call), "1734567890000"), false, true},
        {R"({"id":null,"result":"x"})", fmt::format(fmt::runtime(other_call), "null"), false, true},
        {R"({"result":"x"})", fmt::format(fmt::runtime(other_call), "none"), false, true, true},
    };
    for (const Way way : kWays) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", way_name(way), c.reply));
            FakeReply reply = FakeReply::json(c.reply);
            reply.as_written = c.as_written;
            server.reply_with(reply);
            const std::size_t before = server.requests().size();
            auto result = person_call(way, transport, "get", json{{"sid", "00ab"}});
            if (c.ok) {
                ASSERT_TRUE(result) << rpc_error_text(result.error());
                EXPECT_EQ(*result, c.outcome);
            } else {
                ASSERT_FALSE(result);
                if (c.another_call) {
                    EXPECT_TRUE(rpc_error_text(result.error()).starts_with(c.outcome))
                        << rpc_error_text(result.error());
                } else {
                    EXPECT_EQ(rpc_error_text(result.error()), c.outcome);
                }
                expect_outcome(way, result.error(), c.outcome.starts_with("RPC error"));
            }
            const bool sent_again = way == Way::Read && c.another_call;
            EXPECT_EQ(server.requests().size(), before + (sent_again ? 2 : 1));
        }
    }
}

TEST(RpcTransport, ErrorMemberKeepsCodeAndMessage) {
    FakeHttpServer server;
    server.reply_with(FakeReply::json(R"({"error":{"code":-32001,"message":"Record not found"}})"));
    auto result = rpc_call(transport_to(server.base_url()), "person.get", json{{"sid", "zz99"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RpcError::Kind::Rpc);
    EXPECT_EQ(result.error().code, -32001);
    EXPECT_EQ(result.error().text, "Record not found");
}

TEST(RpcTransport, BodyThatIsNotJsonFailsToParse) {
    FakeHttpServer server;
    RpcTransport transport = transport_to(server.base_url());
    const std::regex expected(
        "Deserialization error: Failed to parse response: .+ at line \\d+ column \\d+");
    for (const Way way : kWays) {
        for (const std::string& body :
             std::vector<std::string>{"not json", "", "<html><body>Saved</body></html>",
                                      "{\"result\":\"x\"} x", "{\"result\":\"\xff\"}"}) {
            SCOPED_TRACE(fmt::format("{}: {}", way_name(way), body));
            server.reply_with(FakeReply::json(body));
            auto result = person_call(way, transport, "list", json::object());
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, RpcError::Kind::Deserialization);
            EXPECT_TRUE(std::regex_match(rpc_error_text(result.error()), expected))
                << rpc_error_text(result.error());
            expect_outcome(way, result.error(), false);
        }
    }
}

TEST(RpcTransport, StatusOutside2xxFailsWithoutReadingTheBody) {
    FakeHttpServer server;
    // The body is announced but never sent: a client that waited for it
    // would hang until its time-out instead of failing on the status.
    HttpTransportOptions options;
    options.total_timeout = std::chrono::seconds(20);
    RpcTransport transport = transport_to(server.base_url(), "c", "business", options);
    struct Case {
        unsigned status;
        std::string text;
    };
    for (const Way way : kWays) {
        for (const Case& c : {Case{500, "Network error: HTTP error: 500 Internal Server Error"},
                              Case{503, "Network error: HTTP error: 503 Service Unavailable"},
                              Case{404, "Network error: HTTP error: 404 Not Found"},
                              Case{302, "Network error: HTTP error: 302 Found"},
                              Case{599, "Network error: HTTP error: 599 <unknown status code>"}}) {
            SCOPED_TRACE(fmt::format("{}: {}", way_name(way), c.status));
            FakeReply reply = FakeReply::with_status(c.status, std::string(1000, 'x'));
            reply.action = FakeReply::Action::HeadersThenHold;
            server.reply_with(reply);
            auto started = std::chrono::steady_clock::now();
            auto result = person_call(way, transport, "list", json::object());
            ASSERT_FALSE(result);
            EXPECT_EQ(rpc_error_text(result.error()), c.text);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            expect_outcome(way, result.error(), c.status / 100 == 4);
        }
    }
}

TEST(RpcTransport, TimesOutOnAHeldAnswer) {
    FakeHttpServer server;
    HttpTransportOptions options;
    options.total_timeout = std::chrono::milliseconds(300);
    RpcTransport transport = transport_to(server.base_url(), "c", "business", options);
    for (const Way way : kWays) {
        SCOPED_TRACE(way_name(way));
        FakeReply held = FakeReply::json(R"({"result":"late"})");
        held.hold = true;
        server.reply_with(held);
        auto started = std::chrono::steady_clock::now();
        auto result = person_call(way, transport, "list", json::object());
        auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, RpcError::Kind::Network);
        EXPECT_TRUE(result.error().timed_out);
        expect_outcome(way, result.error(), false);
        EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        EXPECT_LT(elapsed, std::chrono::seconds(5));

        // The transport stays usable.
        server.reply_with(FakeReply::json(R"({"result":"ok"})"));
        server.release_held();
        auto next = person_call(way, transport, "list", json::object());
        ASSERT_TRUE(next) << rpc_error_text(next.error());
        EXPECT_EQ(*next, "ok");
    }
}

TEST(RpcTransport, ClosedConnectionAndRefusedConnectionAreNetworkErrors) {
    FakeHttpServer server;
    RpcTransport transport = transport_to(server.base_url());
    server.reply_with(FakeReply::close());
    auto closed = rpc_call(transport, "person.list", json::object());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, RpcError::Kind::Network);

    server.stop();
    auto refused = rpc_call(transport, "person.list", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RpcError::Kind::Network);
}

TEST(RpcTransport, ReusesConnectionsAcrossCalls) {
    FakeHttpServer server;
    RpcTransport transport = transport_to(server.base_url());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rpc_call(transport, "person.list", json::object()));
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST(RpcTransport, ManyThreadsShareOneTransport) {
    FakeHttpServer server;
    // Each answer names the sid it was asked for, so a mixed-up reply shows.
    server.set_handler([](const RecordedRequest& request) {
        auto sid = json::parse(request.body)["params"]["sid"].get<std::string>();
        return FakeReply::json(json{{"result", sid}}.dump());
    });
    RpcTransport transport = transport_to(server.base_url());
    constexpr int kThreads = 8, kCalls = 25;
    for (const Way way : kWays) {
        SCOPED_TRACE(way_name(way));
        const std::size_t connections_before = server.connection_count();
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    std::string sid = std::to_string(t * 1000 + i);
                    auto result = person_call(way, transport, "get", json{{"sid", sid}});
                    if (result && *result == sid) ++good;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(good.load(), kThreads * kCalls);
        EXPECT_LE(server.connection_count() - connections_before,
                  static_cast<std::size_t>(kThreads) * 2);
    }
}

// Overlapping calls: the params are asked for in index order, every answer
// (a refusal, a call that cannot be written) comes back in its own place, and
// the connections opened stay pooled for the next calls.
TEST(RpcTransport, CallEachAnswersInIndexOrderAndReusesItsConnections) {
    FakeHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        auto sid = json::parse(request.body)["params"]["sid"].get<std::string>();
        if (sid == "refused") return FakeReply::with_status(503);
        return FakeReply::json(json{{"result", sid}}.dump());
    });
    RpcTransport transport = transport_to(server.base_url());
    auto sid_of = [](std::size_t i) {
        return i == 5 ? std::string("refused") : i == 9 ? std::string("\xff") : std::to_string(i);
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<std::size_t> asked, answered;
        rpc_call_each(
            transport, ReadCall::get("person"), 30,
            [&](std::size_t i) {
                asked.push_back(i);
                return json{{"sid", sid_of(i)}};
            },
            8,
            [&](std::size_t i, Expected<std::string, RpcError> result) {
                answered.push_back(i);
                if (i == 5) {
                    ASSERT_FALSE(result);
                    EXPECT_EQ(rpc_error_text(result.error()),
                              "Network error: HTTP error: 503 Service Unavailable");
                } else if (i == 9) {
                    ASSERT_FALSE(result);
                    EXPECT_EQ(result.error().kind, RpcError::Kind::Serialization);
                } else {
                    ASSERT_TRUE(result) << rpc_error_text(result.error());
                    EXPECT_EQ(*result, sid_of(i));
                }
            });
        std::vector<std::size_t> in_order(30);
        std::iota(in_order.begin(), in_order.end(), 0);
        EXPECT_EQ(asked, in_order);
        EXPECT_EQ(answered, in_order);
    }
    EXPECT_EQ(server.requests().size(), 3u * 29);
    // At most one connection a call in flight, and a refusal may cost one.
    EXPECT_LE(server.connection_count(), 8u + 3u);
}

// Overlapping calls whose connection fails read exactly as a single call's
// failure; a held answer times out alone; the pooled connections of earlier
// calls that the store has since closed are replaced without a failure.
TEST(RpcTransport, CallEachFailuresReadAsASingleCallsWould) {
    FakeHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        auto sid = json::parse(request.body)["params"]["sid"].get<std::string>();
        if (sid == "closed") return FakeReply::close();
        if (sid == "held") {
            FakeReply held = FakeReply::json(R"({"result":"late"})");
            held.hold = true;
            return held;
        }
        return FakeReply::json(json{{"result", sid}}.dump());
    });
    HttpTransportOptions options;
    options.total_timeout = std::chrono::milliseconds(300);
    RpcTransport transport = transport_to(server.base_url(), "c", "business", options);
    // Pooled connections for the next round: "closed" goes out on one of
    // them, and goes again once, through the single-call path on a new
    // connection.
    ASSERT_EQ(read_persons_overlapping(transport, std::vector<std::string>(8, "warm")).size(), 8u);

    auto single_closed = rpc_read(transport, ReadCall::get("person"), json{{"sid", "closed"}});
    ASSERT_FALSE(single_closed);
    auto sent_closed = [&] {
        std::size_t sent = 0;
        for (const auto& request : server.requests())
            sent += json::parse(request.body)["params"]["sid"] == "closed";
        return sent;
    };
    const std::size_t closed_before = sent_closed();
    auto started = std::chrono::steady_clock::now();
    auto results = read_persons_overlapping(transport, {"1", "closed", "2", "held", "3"});
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(sent_closed() - closed_before, 2u);
    ASSERT_EQ(results.size(), 5u);
    for (std::size_t i : {0u, 2u, 4u}) {
        ASSERT_TRUE(results[i]) << rpc_error_text(results[i].error());
    }
    EXPECT_EQ(*results[0], "1");
    EXPECT_EQ(*results[4], "3");
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(rpc_error_text(results[1].error()), rpc_error_text(single_closed.error()));
    ASSERT_FALSE(results[3]);
    EXPECT_EQ(results[3].error().kind, RpcError::Kind::Network);
    EXPECT_TRUE(results[3].error().text.starts_with("request to " + server.base_url()))
        << results[3].error().text;
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    server.release_held();

    server.stop();
    auto single_refused = rpc_read(transport, ReadCall::get("person"), json{{"sid", "1"}});
    ASSERT_FALSE(single_refused);
    testing::LogCapture log;
    auto refused = read_persons_overlapping(transport, {"1", "2"});
    ASSERT_EQ(refused.size(), 2u);
    // The texts name the milliseconds the attempt took.
    auto without_times = [](const RpcError& error) {
        return std::regex_replace(rpc_error_text(error), std::regex("[0-9]+ ms"), "N ms");
    };
    for (const auto& result : refused) {
        ASSERT_FALSE(result);
        EXPECT_EQ(without_times(result.error()), without_times(single_refused.error()));
    }
    // Why the overlapped attempt failed shows at DEBUG, with the system's error.
    std::size_t retried = 0;
    for (const auto& event : log.events()) {
        if (event.level == spdlog::level::debug && event.target == kServicesLogTarget &&
            event.message.starts_with("person.get #") &&
            event.message.find(fmt::format("errno {}", ECONNREFUSED)) != std::string::npos)
            ++retried;
    }
    EXPECT_EQ(retried, 2u);
}

// A batched read whose connection fails as it opens (no route to the
// address: connect() fails at once) goes on as a single call, as one whose
// connection fails later does, so its failure reads exactly as a single
// read's (libcurl's "Couldn't connect to server").
TEST(RpcTransport, CallEachReadsWhoseConnectionFailsAsItOpensFailAsASingleReadWould) {
    RpcTransport transport = transport_to("http://255.255.255.255:9");
    auto single = rpc_read(transport, ReadCall::get("person"), json{{"sid", "1"}});
    ASSERT_FALSE(single);
    auto without_times = [](const RpcError& error) {
        return std::regex_replace(rpc_error_text(error), std::regex("[0-9]+ ms"), "N ms");
    };
    testing::LogCapture log;
    auto batched = read_persons_overlapping(transport, {"1", "2", "3"});
    ASSERT_EQ(batched.size(), 3u);
    for (const auto& result : batched) {
        ASSERT_FALSE(result);
        EXPECT_EQ(without_times(result.error()), without_times(single.error()));
    }
    std::size_t handed_on = 0;
    for (const auto& event : log.events())
        handed_on += event.level == spdlog::level::debug &&
                     event.message.find("connect failed with errno") != std::string::npos &&
                     event.message.ends_with("; sent again as a single call");
    EXPECT_EQ(handed_on, 3u);
}

std::size_t close_wait_sockets_to(std::uint16_t port) {
    return testing::loopback_sockets_to(port, "08");
}

// A restarted (here: stopped) store closes every kept-alive connection; the
// pooled ones are closed and dropped, not kept half-closed.
TEST(RpcTransport, IdleConnectionsTheStoreClosedAreDropped) {
    FakeHttpServer server;
    RpcTransport transport = transport_to(server.base_url());
    auto read = [&](std::size_t count) {
        std::size_t answered = 0;
        rpc_call_each(
            transport, ReadCall::get("person"), count,
            [](std::size_t) {
                return json{{"sid", "1"}};
            },
            16, [&](std::size_t, Expected<std::string, RpcError> result) { answered += !!result; });
        return answered;
    };
    ASSERT_EQ(read(16), 16u);
    server.stop();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (close_wait_sockets_to(server.port()) < 16 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(close_wait_sockets_to(server.port()), 16u);

    EXPECT_EQ(read(2), 0u);
    EXPECT_EQ(close_wait_sockets_to(server.port()), 0u);
}

// The kept-alive connections' clock for the tests that move it: it stands
// still unless a test advances it, so the pool's once-a-second check of its
// idle connections never runs on its own.
std::atomic<std::int64_t> pool_clock_ns{0};

std::chrono::steady_clock::time_point pool_clock_now() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(pool_clock_ns.load()));
}

// A transport whose kept-alive connections read their ages on pool_clock_now.
RpcTransport transport_on_pool_clock(const std::string& base_url,
                                     std::chrono::milliseconds total_timeout) {
    RpcTransport transport;
    transport.domain = "business";
    transport.context = "c";
    transport.connection = std::make_shared<HttpConnection>(base_url + "/zorv_vadu_business/rpc",
                                                            total_timeout, &pool_clock_now);
    return transport;
}

// How a call goes again. An exchange described with no more than how it
// ended is taken for a call that may change the store, whose request has
// begun and went out once: never sent twice. A read goes out at most twice,
// counting every send whatever ended its exchanges (libcurl's own second
// send in one exchange included).
TEST(GoAgain, OnlyAReadOrAnUnsentCallGoesAgainAndAReadGoesOutAtMostTwice) {
    using E = ExchangeEnding;
    constexpr Resend kRead = Resend::IfUnanswered;
    struct Case {
        EndedExchange ended;
        GoAgain next;
    };
    const Case cases[] = {
        {{.ending = E::ClosedWhileIdle}, GoAgain::No},
        {{.ending = E::OutOfStep}, GoAgain::No},
        {{.ending = E::Failed}, GoAgain::No},
        {{.ending = E::Failed, .request_begun = false}, GoAgain::No},
        {{.ending = E::ClosedWhileIdle, .request_begun = false}, GoAgain::OnNewConnection},
        {{.ending = E::ClosedWhileIdle, .request_begun = false, .sends = 2}, GoAgain::No},
        {{.ending = E::Settled, .resend = kRead}, GoAgain::No},
        {{.ending = E::OutOfStep, .resend = kRead}, GoAgain::OnNewConnection},
        {{.ending = E::ClosedWhileIdle, .resend = kRead}, GoAgain::OnNewConnection},
        {{.ending = E::Failed, .resend = kRead}, GoAgain::OnNewConnection},
        // A batch's connection that could not be opened: nothing went out.
        {{.ending = E::Failed, .resend = kRead, .request_begun = false, .sends = 0},
         GoAgain::OnNewConnection},
        {{.ending = E::OutOfStep, .resend = kRead, .sends = 2}, GoAgain::No},
        {{.ending = E::ClosedWhileIdle, .resend = kRead, .sends = 2}, GoAgain::No},
        {{.ending = E::Failed, .resend = kRead, .sends = 2}, GoAgain::No},
        {{.ending = E::OutOfStep, .resend = kRead, .sends = 3}, GoAgain::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ending " << static_cast<int>(c.ended.ending)
                                          << ", read " << (c.ended.resend == kRead) << ", begun "
                                          << c.ended.request_begun << ", sends " << c.ended.sends);
        EXPECT_EQ(go_again(c.ended), c.next);
    }
}

// A call that may change the store goes out at most once: once it went out
// whole, only the store's JSON-RPC answer to it settles it, and every other
// end is an unknown outcome, never a second call, while a read is still sent
// again. A kept-alive connection the store has closed is found just before
// the call goes out on it (the pool's clock stands still, so its own
// once-a-second check never finds it first). Both ways out: the kept-alive
// client over plain http, and libcurl (which takes an address with a user
// name).
TEST(RpcTransport, ACallThatMayChangeTheStoreIsSentAtMostOnce) {
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        FakeHttpServer server;
        server.set_handler([](const RecordedRequest& request) {
            const std::string what = json::parse(request.body)["params"]["obj"].get<std::string>();
            if (what == "lost") return FakeReply::close();
            FakeReply answer = FakeReply::json(json{{"result", what}}.dump());
            answer.close_after = what == "then-closed";
            if (what == "held") answer.hold = true;
            if (what == "gateway") answer = FakeReply::with_status(504);
            if (what == "server-error") answer = FakeReply::with_status(500);
            if (what == "unavailable") answer = FakeReply::with_status(503);
            if (what == "refused") answer = FakeReply::with_status(403);
            if (what == "page") {
                answer = FakeReply::with_status(200, "<html><body>Saved</body></html>");
                answer.content_type = "text/html";
            }
            if (what == "empty") answer = FakeReply::with_status(200);
            if (what == "other-call") answer = FakeReply::json(R"({"id":"17","result":"00zz"})");
            return answer;
        });
        const std::string base = through_libcurl
                                     ? fmt::format("http://user:secret@127.0.0.1:{}", server.port())
                                     : server.base_url();
        RpcTransport transport = transport_on_pool_clock(base, std::chrono::milliseconds(1000));
        auto sent = [&](const std::string& what) {
            std::size_t n = 0;
            for (const auto& request : server.requests())
                n += json::parse(request.body)["params"]["obj"] == what;
            return n;
        };
        auto call = [&](const std::string& what) {
            return rpc_call(transport, "person.set", json{{"obj", what}});
        };

        ASSERT_TRUE(call("warm"));  // a kept-alive connection for the next call
        struct Case {
            const char* what;
            bool unknown;
            bool timed_out;
        };
        for (const Case& c :
             {Case{"lost", true, false}, Case{"held", true, true}, Case{"gateway", true, false},
              Case{"server-error", true, false}, Case{"unavailable", true, false},
              Case{"page", true, false}, Case{"empty", true, false},
              Case{"other-call", true, false}, Case{"refused", false, false}}) {
            SCOPED_TRACE(c.what);
            auto result = call(c.what);
            server.release_held();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().outcome_unknown, c.unknown) << rpc_error_debug(result.error());
            EXPECT_EQ(result.error().timed_out, c.timed_out);
            EXPECT_EQ(sent(c.what), 1u);
        }

        // Closed by the store while idle: found before sending, sent once on
        // a new connection, and answered.
        ASSERT_TRUE(call("then-closed"));
        ASSERT_TRUE(testing::eventually([&] { return close_wait_sockets_to(server.port()) >= 1; }));
        auto after_close = call("after-close");
        ASSERT_TRUE(after_close) << rpc_error_text(after_close.error());
        EXPECT_EQ(*after_close, "after-close");
        EXPECT_EQ(sent("after-close"), 1u);

        // A read whose answer is lost on a kept-alive connection goes again.
        ASSERT_TRUE(rpc_read(transport, ReadCall::get("person"), json{{"obj", "warm"}}));
        auto read = rpc_read(transport, ReadCall::get("person"), json{{"obj", "lost"}});
        ASSERT_FALSE(read);
        EXPECT_FALSE(read.error().outcome_unknown);
        EXPECT_EQ(sent("lost"), 3u);

        // No connection: nothing went out.
        server.stop();
        auto unreachable = call("unreachable");
        ASSERT_FALSE(unreachable);
        EXPECT_FALSE(unreachable.error().outcome_unknown);
    }
}

// An answer whose id is not its call's is a broken exchange, on every path
// of a read: the read goes again on a new connection and is answered there,
// or fails as the store's failure when it is answered so again. A call that
// may change the store is not sent again: its outcome is unknown.
TEST(RpcTransport, AnAnswerToAnotherCallIsNeverTakenForTheCallsOwn) {
    FakeHttpServer server;
    std::mutex mutex;
    std::map<std::string, int> asked;  // by sid
    server.set_handler([&](const RecordedRequest& request) {
        const std::string sid = json::parse(request.body)["params"]["sid"].get<std::string>();
        int times = 0;
        {
            std::lock_guard lock(mutex);
            times = ++asked[sid];
        }
        // Another person's record under another id: a stale answer, or a
        // store or proxy that mixed its answers up.
        if (sid == "stale" || (sid == "stale-once" && times == 1))
            return FakeReply::json(R"({"id":"17","result":"someone else"})");
        return FakeReply::json(json{{"result", sid}}.dump());
    });
    auto times_asked = [&](const std::string& sid) {
        std::lock_guard lock(mutex);
        return std::exchange(asked[sid], 0);
    };
    const std::vector<std::string> sids = {"1", "stale-once", "2", "stale", "3"};
    auto check = [&](const std::vector<Expected<std::string, RpcError>>& results) {
        ASSERT_EQ(results.size(), sids.size());
        for (std::size_t i : {0u, 1u, 2u, 4u}) {
            ASSERT_TRUE(results[i]) << sids[i] << ": " << rpc_error_text(results[i].error());
            EXPECT_EQ(*results[i], sids[i]);
        }
        ASSERT_FALSE(results[3]);
        EXPECT_EQ(results[3].error().kind, RpcError::Kind::Deserialization);
        EXPECT_FALSE(results[3].error().outcome_unknown);
        EXPECT_EQ(times_asked("stale-once"), 2);
        EXPECT_EQ(times_asked("stale"), 2);
    };
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        const std::string base = through_libcurl
                                     ? fmt::format("http://user:secret@127.0.0.1:{}", server.port())
                                     : server.base_url();
        RpcTransport transport = transport_to(base);
        {
            SCOPED_TRACE("single reads");
            std::vector<Expected<std::string, RpcError>> results;
            for (const std::string& sid : sids)
                results.push_back(rpc_read(transport, ReadCall::get("person"), json{{"sid", sid}}));
            check(results);
        }
        {
            SCOPED_TRACE("overlapping reads");
            check(read_persons_overlapping(transport, sids));
        }
        auto call = rpc_call(transport, "person.set", json{{"sid", "stale"}});
        ASSERT_FALSE(call);
        EXPECT_TRUE(call.error().outcome_unknown) << rpc_error_debug(call.error());
        EXPECT_EQ(times_asked("stale"), 1);
    }
}

// A store or proxy out of step with its connections: it answers a call
// with the answer of the call before it (left on the connection, or mixed
// up), or sends each answer twice. Every call here shares one millisecond,
// so only the ids the calls get of their own tell the answers apart. On
// every path of both clients a call takes only its own answer: a read goes
// again on a new connection, a call that may change the store has an unknown
// outcome, and the connection that carried the wrong answer is closed, never
// used again (libcurl's connection caches included).
TEST(RpcTransport, AnAnswerLeftOnAConnectionOrSentTwiceIsTakenByNoOtherCall) {
    enum class Fault { Stale, Twice };
    enum class Path { Single, Overlapping, Call };
    auto http_answer = [](const std::string& body) {
        return fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
            body.size(), body);
    };
    for (const Fault fault : {Fault::Stale, Fault::Twice}) {
        for (const Path path : {Path::Single, Path::Overlapping, Path::Call}) {
            for (const bool through_libcurl : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, {}, {}",
                                         fault == Fault::Stale ? "the previous answer" : "twice",
                                         path == Path::Single        ? "single reads"
                                         : path == Path::Overlapping ? "overlapping reads"
                                                                     : "calls",
                                         through_libcurl ? "libcurl" : "kept-alive client"));
                std::mutex mutex;
                std::size_t seen = 0;
                std::string previous;
                std::size_t out_of_step = 0;  // the connection the wrong answer went out on
                std::size_t reused = 0;       // requests that came on it afterwards
                FakeHttpServer server;
                server.set_handler([&](const RecordedRequest& request) {
                    auto call = json::parse(request.body);
                    const std::string answer =
                        json{{"id", call["id"]},
                             {"jsonrpc", "2.0"},
                             {"result", fmt::format("answer {}", call["params"]["n"].get<int>())}}
                            .dump();
                    FakeReply reply = FakeReply::json(answer);
                    reply.as_written = true;
                    std::lock_guard lock(mutex);
                    if (out_of_step != 0 && request.connection == out_of_step) ++reused;
                    if (fault == Fault::Stale && ++seen == 2) {
                        // In place of its own, with nothing after it.
                        reply.body = previous;
                        out_of_step = request.connection;
                    } else if (fault == Fault::Twice) {
                        reply.tail = http_answer(answer);
                        reply.tail_delay = std::chrono::milliseconds(0);
                    }
                    previous = answer;
                    return reply;
                });
                ManualClock clock = ManualClock::at_unix_seconds(1734567890);
                HttpTransportOptions options;
                options.clock = &clock;
                const std::string base =
                    through_libcurl ? fmt::format("http://user:secret@127.0.0.1:{}", server.port())
                                    : server.base_url();
                RpcTransport transport = transport_to(base, "larkmoor", "business", options);

                constexpr int kCalls = 12;
                std::vector<Expected<std::string, RpcError>> results;
                auto params = [](std::size_t i) { return json{{"n", static_cast<int>(i)}}; };
                if (path == Path::Overlapping) {
                    rpc_call_each(
                        transport, ReadCall::list("person"), kCalls,
                        [&](std::size_t i) { return params(i); }, 4,
                        [&](std::size_t, Expected<std::string, RpcError> result) {
                            results.push_back(std::move(result));
                        });
                } else {
                    for (std::size_t i = 0; i < kCalls; ++i) {
                        results.push_back(
                            path == Path::Single
                                ? rpc_read(transport, ReadCall::list("person"), params(i))
                                : rpc_call(transport, "person.set", params(i)));
                    }
                }
                ASSERT_EQ(results.size(), static_cast<std::size_t>(kCalls));
                std::size_t unknown = 0;
                for (std::size_t i = 0; i < results.size(); ++i) {
                    if (!results[i] && path == Path::Call && results[i].error().outcome_unknown) {
                        ++unknown;  // its answer was not its own: not settled
                        continue;
                    }
                    ASSERT_TRUE(results[i]) << i << ": " << rpc_error_text(results[i].error());
                    EXPECT_EQ(*results[i], fmt::format("answer {}", i));
                }
                // A wrong answer to a call that may change the store leaves
                // its outcome unknown.
                if (fault == Fault::Stale && path == Path::Call) EXPECT_EQ(unknown, 1u);

                // The connection that carried the answer of another call took
                // no request after it (each connection's requests are
                // handled in their order).
                server.stop();
                std::lock_guard lock(mutex);
                EXPECT_EQ(reused, 0u) << "requests on the connection after its wrong answer";
            }
        }
    }
}

// A kept-alive connection idle for longer than the age limit is closed and
// a new one taken, for the calls sent at most once and the reads alike; one
// idle for just the limit is still used.
TEST(RpcTransport, IdleConnectionsPastTheAgeLimitAreClosedNotUsed) {
    using std::chrono::milliseconds;
    FakeHttpServer server;
    RpcTransport transport = transport_on_pool_clock(server.base_url(), milliseconds(5000));
    auto read_two = [&] {
        std::size_t answered = 0;
        rpc_call_each(
            transport, ReadCall::get("person"), 2,
            [](std::size_t) {
                return json{{"sid", "1"}};
            },
            8, [&](std::size_t, Expected<std::string, RpcError> result) { answered += !!result; });
        return answered;
    };
    const auto limit = KeptAliveConnections::kMaxIdleAge;
    ASSERT_TRUE(rpc_call(transport, "person.set", json::object()));
    EXPECT_EQ(server.connection_count(), 1u);

    pool_clock_ns += std::chrono::nanoseconds(limit).count();
    ASSERT_TRUE(rpc_call(transport, "person.set", json::object()));
    EXPECT_EQ(server.connection_count(), 1u);

    pool_clock_ns += std::chrono::nanoseconds(limit + milliseconds(1)).count();
    ASSERT_TRUE(rpc_call(transport, "person.set", json::object()));
    EXPECT_EQ(server.connection_count(), 2u);
    // The old one was closed, not left open beside the new one.
    EXPECT_EQ(testing::loopback_sockets_to(server.port(), "01"), 1u);

    ASSERT_EQ(read_two(), 2u);
    const std::size_t before = server.connection_count();
    pool_clock_ns += std::chrono::nanoseconds(limit + milliseconds(1)).count();
    ASSERT_EQ(read_two(), 2u);
    EXPECT_EQ(server.connection_count(), before + 2);
    EXPECT_EQ(server.requests().size(), 7u);
}

// The usual reply shape is read without the general parser; every body must
// read exactly as the general parser reads it, or fail as it does.
TEST(ParseReplyBody, ReadsAsTheGeneralParserDoes) {
    const std::vector<std::string> bodies = {
        R"({"id":"17","jsonrpc":"2.0","result":"name = \"A\"\nemails = [\"a@b\"]\n"})",
        R"( { "result" : "x" , "id" : 12 } )",
        R"({"result":"tab\tquote\"slash\/back\\ \b\f\r"})",
        R"({"result":"\u00e9\ud83d\ude00"})",
        "{\"result\":\"Zoë 東京\"}",
        "{\"result\":\"\xff\"}",
        "{\"result\":\"\xed\xa0\x80\"}",
        "{\"result\":\"\xc0\xaf\"}",
        "{\"result\":\"\xf4\x90\x80\x80\"}",
        "{\"result\":\"line\nbreak\"}",
        R"({"result":"a","result":"b"})",
        R"({"id":007,"result":"x"})",
        R"({"id":-1,"result":"x"})",
        R"({"id":1.5,"result":"x"})",
        R"({"id":1e3,"result":"x"})",
        R"({"id":123456789012345678901234,"result":"x"})",
        R"({"id":null,"result":"x"})",
        R"({"error":{"code":-32601,"message":"Method not found"},"id":"1"})",
        R"({"result":"x"} trailing)",
        R"({"result":"x",})",
        R"({"result":"unterminated})",
        R"({"result":"bad \q escape"})",
        R"({})",
        R"([])",
        R"("text")",
        "",
    };
    for (const std::string& body : bodies) {
        auto read = parse_reply_body(body);
        std::optional<json> expected;
        try {
            expected = json::parse(body);
        } catch (const json::exception&) {
        }
        if (expected) {
            ASSERT_TRUE(read) << body;
            EXPECT_EQ(*read, *expected) << body;
            EXPECT_EQ(read->dump(), expected->dump()) << body;
        } else {
            EXPECT_FALSE(read) << body;
        }
    }
}

TEST(RpcError, TextAndDebugForms) {
    struct Case {
        RpcError error;
        std::string text;
        std::string debug;
    };
    for (const Case& c : {
             Case{RpcError::network("HTTP error: 404 Not Found"),
                  "Network error: HTTP error: 404 Not Found",
                  R"(Network("HTTP error: 404 Not Found"))"},
             Case{RpcError::http(502, "bad \"gate\""), "HTTP 502: bad \"gate\"",
                  R"(Http(502, "bad \"gate\""))"},
             Case{RpcError::serialization("x"), "Serialization error: x", R"(Serialization("x"))"},
             Case{RpcError::deserialization("a\nb\\"), "Deserialization error: a\nb\\",
                  R"(Deserialization("a\nb\\"))"},
             Case{RpcError::rpc(-32601, "Method not found"), "RPC error [-32601]: Method not found",
                  R"(Rpc(-32601, "Method not found"))"},
         }) {
        EXPECT_EQ(rpc_error_text(c.error), c.text);
        EXPECT_EQ(rpc_error_debug(c.error), c.debug);
    }
}

TEST(RpcTransport, ParamsThatCannotBeWrittenFailWithSerialization) {
    FakeHttpServer server;
    auto result = rpc_call(transport_to(server.base_url()), "person.set", json{{"obj", "\xff"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RpcError::Kind::Serialization);
    EXPECT_EQ(server.connection_count(), 0u);
}

// A one-connection-at-a-time HTTP server on a Unix-domain socket that
// answers every request with the given status and body.
class UnixSocketServer {
  public:
    UnixSocketServer(std::string path, unsigned status, std::string body)
        : path_(std::move(path)), status_(status), body_(std::move(body)) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path_.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        thread_ = std::thread([this] { serve(); });
    }
    ~UnixSocketServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        std::filesystem::remove(path_);
    }
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return last_request_;
    }

  private:
    void serve() {
        for (;;) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            // Headers, then as many body bytes as Content-Length says.
            for (;;) {
                auto end = request.find("\r\n\r\n");
                if (end != std::string::npos) {
                    auto at = request.find("Content-Length: ");
                    std::size_t length =
                        at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                    if (request.size() >= end + 4 + length) break;
                }
                ssize_t n = read(client, buffer, sizeof(buffer));
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                last_request_ = request;
            }
            std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " X\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body_;
            (void)!write(client, answer.data(), answer.size());
            close(client);
        }
    }

    std::string path_;
    unsigned status_;
    std::string body_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::string last_request_;
};

std::string temp_socket_path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string(name) + "-" + std::to_string(getpid()) + ".sock"))
        .string();
}

TEST(UnixSocketTransport, CallsOverTheSocketWithoutTheContextHeader) {
    std::string path = temp_socket_path("zorv-rpc-ok");
    UnixSocketServer server(path, 200, R"({"result":"00ab"})");
    RpcTransport transport = unix_socket_transport(path, "/rpc", "larkmoor", "business");
    auto result = rpc_call(transport, "person.set", json{{"obj", "P:\n"}});
    ASSERT_TRUE(result) << rpc_error_text(result.error());
    EXPECT_EQ(*result, "00ab");
    std::string request = server.last_request();
    EXPECT_EQ(request.rfind("POST /rpc HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: localhost\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(request.find("X-Zorv-Context"), std::string::npos);
    EXPECT_NE(request.find(R"("method":"business.person.set","params":{"obj":"P:\n"}})"),
              std::string::npos);
}

TEST(UnixSocketTransport, BadStatusCarriesPathAndBody) {
    std::string path = temp_socket_path("zorv-rpc-404");
    UnixSocketServer server(path, 404, "no such \xff route");
    auto result = rpc_call(unix_socket_transport(path, "/rpc", "c", "business"), "person.list",
                           json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(rpc_error_text(result.error()),
              "Network error: HTTP 404 Not Found from /rpc: no such \xEF\xBF\xBD route");
}

TEST(UnixSocketTransport, MissingSocketFailsToConnect) {
    std::string path = temp_socket_path("zorv-rpc-missing");
    auto result = rpc_call(unix_socket_transport(path, "/rpc", "c", "business"), "person.list",
                           json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(rpc_error_text(result.error()), "Network error: Failed to connect to " + path +
                                                  ": No such file or directory (os error 2)");
}

TEST(HttpReasonPhrase, KnownAndUnknownCodes) {
    EXPECT_EQ(http_reason_phrase(200), "OK");
    EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(http_reason_phrase(299), "<unknown status code>");
}

}  // namespace
}  // namespace zorv
