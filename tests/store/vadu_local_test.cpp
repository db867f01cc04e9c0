// The local record store as the system uses it: the real vadu-local process
// on a temporary database, reached through the Store and its transport.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/pelm.hpp"
#include "core/sid.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/http_post.hpp"
#include "support/vadu_local_process.hpp"
#include "vadu_local/options.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using testing::VaduLocalProcess;
namespace asio = boost::asio;

std::string record(std::string_view sid, std::string_view name) {
    return fmt::format("P:\nname = \"{}\"\nsid = \"{}\"\n", name, sid);
}

class VaduLocal : public ::testing::Test {
  protected:
    std::shared_ptr<const BusinessClient> business(const std::string& context) {
        return store_->business_client(context);
    }
    std::string set(const std::string& context, const std::string& text,
                    const std::string& type = "person") {
        auto sid = business(context)->call(type + ".set", json{{"obj", text}});
        if (!sid) ADD_FAILURE() << rpc_error_text(sid.error());
        return sid ? *sid : std::string();
    }
    Expected<std::string, RpcError> get(const std::string& context, const std::string& sid,
                                        const std::string& type = "person") {
        return business(context)->call(type + ".get", json{{"sid", sid}});
    }
    std::string list(const std::string& context, const std::string& type = "person") {
        auto lines = business(context)->call(type + ".list", json::object());
        if (!lines) ADD_FAILURE() << rpc_error_text(lines.error());
        return lines ? *lines : std::string();
    }
    void reconnect() { store_ = Store::with_base_url("db", service_.base_url()); }

    // Each test ends the service with SIGTERM and expects status 0, which in
    // the sanitizer build also says that nothing it allocated leaked, after
    // the bad, hostile and concurrent requests the tests send it.
    void TearDown() override {
        if (!service_.running()) return;
        service_.stop();
        int status = service_.exit_status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "vadu-local ended with wait status " << status << ":\n"
            << service_.log();
    }

    // The sanitizer build, beside other tests, can take longer than a write
    // may wait to check the largest bodies; no write here is to be refused
    // for its wait.
    VaduLocalProcess service_{
        VaduLocalProcess::LeakCheck::On, std::nullopt, {"--write-wait-ms", "120000"}};
    std::shared_ptr<Store> store_ = Store::with_base_url("db", service_.base_url());
};

TEST_F(VaduLocal, CreateAnswersAFreshSidAndStoresTheRecordUnderIt) {
    std::string sid = set("larkmoor", record("0000", "Ada"));
    ASSERT_TRUE(parse_sid(sid)) << sid;
    EXPECT_NE(sid, "0000");

    auto text = get("larkmoor", sid);
    ASSERT_TRUE(text) << rpc_error_text(text.error());
    EXPECT_EQ(*text, record(sid, "Ada"));  // the sid key now names the record
    EXPECT_EQ(list("larkmoor"), sid);

    std::string second = set("larkmoor", record("0000", "Bob"));
    EXPECT_NE(second, sid);
    EXPECT_EQ(list("larkmoor"), sid + "\n" + second);
}

TEST_F(VaduLocal, UpdateReplacesAndKeepsTheListOrder) {
    std::string a = set("larkmoor", record("0000", "Ada"));
    std::string b = set("larkmoor", record("0000", "Bob"));
    EXPECT_EQ(set("larkmoor", record(a, "Ada Lovelace")), a);
    EXPECT_EQ(*get("larkmoor", a), record(a, "Ada Lovelace"));
    EXPECT_EQ(list("larkmoor"), a + "\n" + b);

    // A sid the service does not hold yet is stored under that sid.
    EXPECT_EQ(set("larkmoor", record("00zz", "Cy")), "00zz");
    EXPECT_EQ(*get("larkmoor", "00zz"), record("00zz", "Cy"));
    EXPECT_EQ(list("larkmoor"), a + "\n" + b + "\n00zz");
}

TEST_F(VaduLocal, ContextsTypesAndDomainsStayApart) {
    std::string in_larkmoor = set("larkmoor", record("0000", "Ada"));
    std::string in_pembry = set("pembry", record("0000", "Bob"));
    EXPECT_EQ(set("pembry", record("00ab", "Pembry Ltd"), "company"), "00ab");

    EXPECT_EQ(list("larkmoor"), in_larkmoor);
    EXPECT_EQ(list("pembry"), in_pembry);
    EXPECT_EQ(list("Larkmoor"), "");
    EXPECT_EQ(list("pembry", "company"), "00ab");
    EXPECT_EQ(list("larkmoor", "company"), "");
    auto tasks = store_->projects_client("pembry")->call("task.list", json::object());
    ASSERT_TRUE(tasks);
    EXPECT_EQ(*tasks, "");

    auto missing = get("pembry", in_larkmoor);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RpcError::Kind::Rpc);
    EXPECT_EQ(*get("larkmoor", in_larkmoor), record(in_larkmoor, "Ada"));
}

// Reads run on connections of their own beside the writer: each write is
// seen by the reads that follow it, whichever connection serves them.
TEST_F(VaduLocal, ConcurrentCreatesAllLandWithDistinctSids) {
    constexpr int kThreads = 8, kRecords = 12;
    std::vector<std::vector<std::string>> sids(kThreads);
    std::atomic<int> stale_reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                std::string text = record("0000", fmt::format("deal {}-{}", t, i));
                auto sid = business("coldane")->call("deal.set", json{{"obj", text}});
                sids[t].push_back(sid ? *sid : "failed: " + rpc_error_text(sid.error()));
                if (!sid) continue;
                auto read = get("coldane", *sid, "deal");
                if (!read || *read != record(*sid, fmt::format("deal {}-{}", t, i))) ++stale_reads;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(stale_reads.load(), 0);

    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRecords; ++i) {
            const std::string& sid = sids[t][i];
            ASSERT_TRUE(parse_sid(sid)) << sid;
            distinct.insert(sid);
            EXPECT_EQ(*get("coldane", sid, "deal"), record(sid, fmt::format("deal {}-{}", t, i)));
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kRecords));
    std::string lines = list("coldane", "deal");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n') + 1, kThreads * kRecords);
}

TEST_F(VaduLocal, RecordsSurviveARestartAndACrash) {
    std::vector<std::string> sids;
    for (int i = 0; i < 5; ++i)
        sids.push_back(set("larkmoor", record("0000", fmt::format("p{}", i))));
    std::string listed = list("larkmoor");

    service_.stop();
    service_.start();
    reconnect();
    EXPECT_EQ(list("larkmoor"), listed);

    // An acknowledged set is on disk even when the service is killed at once.
    std::string last = set("larkmoor", record("0000", "last"));
    service_.kill();
    service_.start();
    reconnect();
    EXPECT_EQ(list("larkmoor"), listed + "\n" + last);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(*get("larkmoor", sids[i]), record(sids[i], fmt::format("p{}", i)));
    EXPECT_EQ(*get("larkmoor", last), record(last, "last"));
}

TEST_F(VaduLocal, BadRequestsAnswerErrorsAndLoseNothing) {
    std::string kept = set("larkmoor", record("0000", "Ada"));
    struct Case {
        std::string body;
        int code;
        bool with_context = true;
    };
    std::string deep_key = "a";
    for (int i = 0; i < 100000; ++i) deep_key += ".a";
    auto call = [](std::string method, json params) {
        return json{{"jsonrpc", "2.0"}, {"id", "1"}, {"method", method}, {"params", params}}.dump();
    };
    const Case cases[] = {
        {"{not json", -32700},
        {R"({"jsonrpc":"2.0","id":"1","method":"business.person.list","params":{"n":1e400}})",
         -32700},
        {"[1,2]", -32600},
        {R"({"id":"1","method":"business.person.list","params":{}})", -32600},
        {call("business.person.list", json::object()), -32000, false},
        {call("business.person.delete", json{{"sid", kept}}), -32601},
        {call("business.task.list", json::object()), -32601},
        {call("projects.person.list", json::object()), -32601},
        {call("business.person", json::object()), -32601},
        {call("business.person.get", json::object()), -32602},
        {call("business.person.get", json{{"sid", 5}}), -32602},
        {call("business.person.get", json{{"sid", "zzzz"}}), -32001},
        {call("business.person.set", json{{"obj", 5}}), -32602},
        {call("business.person.set", json{{"obj", "name = \"x\"\nsid = \"0000\"\n"}}), -32602},
        {call("business.person.set", json{{"obj", "P:\r\nsid = \"0000\"\n"}}), -32602},
        {call("business.person.set", json{{"obj", "P:\nname = \nsid = \"0000\"\n"}}), -32602},
        {call("business.person.set", json{{"obj", "P:\nname = \"x\"\n"}}), -32602},
        {call("business.person.set", json{{"obj", "P:\nsid = 7\n"}}), -32602},
        {call("business.person.set", json{{"obj", "P:\nsid = \"ABCD\"\n"}}), -32602},
        {call("business.person.set", json{{"obj", "P:\nsid = \"" + kept + "\"\nx = [\n"}}), -32602},
        // Dotted keys nest a table a level; this many would exhaust the stack.
        {call("business.person.set", json{{"obj", "P:\nsid = \"0000\"\n" + deep_key + " = 1\n"}}),
         -32602},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Type", "application/json"}};
        if (c.with_context) headers.emplace_back("X-Zorv-Context", "larkmoor");
        auto answer = testing::http_request(service_.port(), "POST", "/zorv_vadu_business/rpc",
                                            headers, c.body);
        ASSERT_EQ(answer.status, 200u) << c.body;
        json reply = json::parse(answer.body);
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        EXPECT_EQ(reply["error"]["code"], c.code) << c.body << " -> " << answer.body;
        EXPECT_TRUE(reply["error"]["message"].is_string());
        EXPECT_FALSE(reply.contains("result"));
    }
    EXPECT_EQ(list("larkmoor"), kept);
    EXPECT_EQ(*get("larkmoor", kept), record(kept, "Ada"));
}

TEST_F(VaduLocal, RefusesOversizedBodiesAndOtherRoutes) {
    std::string request =
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: a\r\n"
        "Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{";
    EXPECT_EQ(testing::http_raw(service_.port(), request).status, 413u);
    EXPECT_EQ(
        testing::http_request(service_.port(), "GET", "/zorv_vadu_business/rpc", {}, "").status,
        405u);
    EXPECT_EQ(
        testing::http_request(service_.port(), "POST", "/zorv_vadu_other/rpc", {}, "{}").status,
        404u);
    EXPECT_EQ(testing::http_raw(service_.port(), "BLAH\r\n\r\n").status, 400u);
    EXPECT_EQ(list("a"), "");  // still serving
}

// What the store acknowledges for a new record reads back as the same data
// (the sid aside); a value it would not keep exactly is refused.
TEST_F(VaduLocal, CreateStoresExactlyWhatItAcknowledgesOrRefusesIt) {
    const char* kept[] = {
        "\"bad key\" = 1",
        "\"a.b\" = 1",
        "\"x\\nsid = \\\"abcd\" = 1",
        "m = [{a = 1}, 2]",
        "[[lines]]\n\"odd key\" = 1\n[[lines]]\nx = 2",
        "big = 1e200\nsmall = -1e-200",
        // Lines that read as the new record's sid entry, but are not it.
        "a = \"\"\"x\nsid = \"0000\"\ny\"\"\"",
        "[[lines]]\nsid = \"0000\"",
    };
    for (const char* body : kept) {
        SCOPED_TRACE(body);
        std::string text = std::string("P:\nsid = \"0000\"\n") + body + "\n";
        std::string sid = set("larkmoor", text);
        auto stored = get("larkmoor", sid);
        ASSERT_TRUE(stored);
        toml::table sent = toml::parse(std::string_view(text).substr(3));
        sent.insert_or_assign("sid", sid);
        toml::table back;
        try {
            back = toml::parse(std::string_view(*stored).substr(3));
        } catch (const toml::parse_error& e) {
            FAIL() << *stored << "\n" << e.description();
        }
        EXPECT_TRUE(same_toml_data(sent, back)) << *stored;
    }
    std::string before = list("larkmoor");
    auto refused = business("larkmoor")
                       ->call("person.set",
                              json{{"obj", "P:\nsid = \"0000\"\nd = 1979-05-27T07:32:00-07:00\n"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -32602);
    EXPECT_EQ(list("larkmoor"), before);
}

// Heads, trailers and codings no client of the store sends: refused, and
// the service keeps serving.
TEST_F(VaduLocal, HostileHeadsAndTrailersAreRefused) {
    const std::string start =
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: a\r\n";
    const std::string list_call = R"({"jsonrpc":"2.0","id":"1","method":"business.person.list"})";
    auto chunk = [](const std::string& data) {
        return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
    };
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    const Case cases[] = {
        {"trailer field of 64 KiB",
         start + "Transfer-Encoding: chunked\r\n\r\n" + chunk(list_call) +
             "0\r\nX-Big: " + std::string(64 * 1024, 't') + "\r\n\r\n",
         431},
        {"many trailer fields",
         start + "Transfer-Encoding: chunked\r\n\r\n" + chunk(list_call) + "0\r\n" +
             [] {
                 std::string fields;
                 for (int i = 0; i < 100; ++i)
                     fields += fmt::format("X-{}: {}\r\n", i, std::string(1000, 't'));
                 return fields;
             }() +
             "\r\n",
         431},
        {"header field of 64 KiB", start + "X-Big: " + std::string(65534, 'h') + "\r\n\r\n", 431},
        {"gzip coding", start + "Transfer-Encoding: gzip\r\n\r\n" + list_call, 501},
        {"chunked, identity", start + "Transfer-Encoding: chunked, identity\r\n\r\n" + list_call,
         501},
        {"HTTP/1.0 with a coding",
         "POST /zorv_vadu_business/rpc HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Zorv-Context: a\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             chunk(list_call) + "0\r\n\r\n",
         400},
        {"chunked with a short trailer",
         start + "Transfer-Encoding: chunked\r\n\r\n" + chunk(list_call) + "0\r\nX-T: 1\r\n\r\n",
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::http_raw(service_.port(), c.request).status, c.status);
        EXPECT_EQ(list("a"), "");
    }
}

// A form under the application's 2 MiB limit can hold 1.3 MB of control
// characters, which grow sevenfold escaped for TOML and then for JSON.
TEST_F(VaduLocal, TheDefaultBodyLimitTakesTheRecordsTheApplicationSends) {
    EXPECT_GE(vadu::kDefaultMaxBodyBytes, 7u * (2u << 20) + (1u << 20));
    std::string note = std::string(1300 * 1000, '\x01');
    std::string text =
        "P:\nsid = \"0000\"\nnote = " + canonical_encode(toml::value<std::string>(note), false) +
        "\n";
    std::string sid = set("larkmoor", text);
    EXPECT_EQ(list("larkmoor"), sid);
}

TEST_F(VaduLocal, ErrorRepliesReachTheCallerAsRpcErrors) {
    auto missing = get("larkmoor", "zzzz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RpcError::Kind::Rpc);
    EXPECT_EQ(missing.error().code, -32001);

    auto bad = business("larkmoor")->call("person.set", json{{"obj", "no marker"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(rpc_error_text(bad.error()),
              "RPC error [-32602]: Invalid record: Invalid PELM format: PELM data must start with "
              "'P:' prefix");
}

// A file-size limit fails the write that would pass it, as a full disk
// would, and the store serves on: reads, and writes that fit.
TEST(VaduLocalFileSizeLimit, AWritePastTheLimitFailsAndTheStoreServesOn) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, 512 * 1024);
    auto business = Store::with_base_url("db", service.base_url())->business_client("larkmoor");
    auto set = [&](std::string_view name, std::size_t padding) {
        return business->call(
            "person.set",
            json{{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n", name,
                                     std::string(padding, 'x'))}});
    };
    auto first = set("fits", 100);
    ASSERT_TRUE(first) << rpc_error_text(first.error());

    auto too_big = set("too big", 1024 * 1024);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code, -32603) << rpc_error_text(too_big.error());
    ASSERT_TRUE(service.running()) << service.log();

    auto after = set("fits too", 100);
    ASSERT_TRUE(after) << rpc_error_text(after.error());
    auto listed = business->call("person.list", json::object());
    ASSERT_TRUE(listed) << rpc_error_text(listed.error());
    EXPECT_EQ(*listed, *first + "\n" + *after);
}

// Under a limit below the usual size of SQLite's log (about 4 MB), the log
// is what fills: the write that fills it fails, and the store empties the
// log into the database so that writes that fit go on. Every record reads
// back as the last write answered kept, and so it does after a restart.
TEST(VaduLocalFileSizeLimit, OnceTheLogFillsUpTheWritesThatFitGoOn) {
    for (std::uint64_t limit : {128u * 1024, 300u * 1024}) {
        SCOPED_TRACE(fmt::format("limit {} bytes", limit));
        VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, limit);
        auto connect = [&] {
            return Store::with_base_url("db", service.base_url())->business_client("larkmoor");
        };
        auto client = connect();
        auto text = [](std::string_view sid, std::size_t padding, char letter = 'x') {
            return fmt::format("P:\nnote = \"{}\"\nsid = \"{}\"\n", std::string(padding, letter),
                               sid);
        };
        // Each sid kept, in creation order, with the text it must read back as.
        std::vector<std::pair<std::string, std::string>> kept;
        auto create = [&](std::size_t padding) {
            auto sid = client->call("person.set", json{{"obj", text("0000", padding)}});
            if (sid) kept.emplace_back(*sid, text(*sid, padding));
            return sid;
        };
        // One record written again and again, anew each time: the database
        // stays small and only the log grows, until a write does not fit.
        auto one = create(10);
        ASSERT_TRUE(one) << rpc_error_text(one.error());
        Expected<std::string, RpcError> rewritten = *one;
        for (int i = 0; i < 1000 && rewritten; ++i) {
            std::string next = text(*one, 8 * 1024, static_cast<char>('a' + i % 26));
            rewritten = client->call("person.set", json{{"obj", next}});
            if (rewritten) kept[0].second = next;
        }
        ASSERT_FALSE(rewritten) << "the log never filled";
        EXPECT_EQ(rewritten.error().code, -32603) << rpc_error_text(rewritten.error());

        for (int i = 0; i < 5; ++i) {
            auto small = create(100);
            ASSERT_TRUE(small) << "write " << i << ": " << rpc_error_text(small.error());
        }
        ASSERT_TRUE(service.running()) << service.log();
        for (const char* when : {"running", "after a restart"}) {
            SCOPED_TRACE(when);
            if (std::string_view(when) != "running") {
                service.stop();
                service.start();
                client = connect();
            }
            std::string sids;
            for (const auto& [sid, expected] : kept) {
                sids += (sids.empty() ? "" : "\n") + sid;
                auto stored = client->call("person.get", json{{"sid", sid}});
                ASSERT_TRUE(stored) << sid << ": " << rpc_error_text(stored.error());
                EXPECT_EQ(*stored, expected) << sid;
            }
            auto listed = client->call("person.list", json::object());
            ASSERT_TRUE(listed) << rpc_error_text(listed.error());
            EXPECT_EQ(*listed, sids);
        }
    }
}

// Bodies past the file-size limit, of known length and chunked, are refused
// as they come with what the disk said, and the log says it too; the store
// serves on, and keeps what it answered as kept and nothing else.
TEST(VaduLocalFileSizeLimit, ABodyPastTheLimitIsRefusedAsItComesAndNothingElseIsLost) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, 512 * 1024);
    auto business = Store::with_base_url("db", service.base_url())->business_client("larkmoor");
    auto obj = [](std::string_view name, std::size_t padding) {
        return fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n", name,
                           std::string(padding, 'x'));
    };
    auto kept = business->call("person.set", json{{"obj", obj("kept", 100)}});
    ASSERT_TRUE(kept) << rpc_error_text(kept.error());
    const std::string body = json{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "business.person.set"},
                                  {"params", {{"obj", obj("too big", 1024 * 1024)}}}}
                                 .dump();
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
        const std::string part = body.substr(at, 16 * 1024);
        chunked += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    chunked += "0\r\n\r\n";
    const std::string head =
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: larkmoor\r\n";
    for (const std::string& request :
         {head + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body,
          head + "Transfer-Encoding: chunked\r\n\r\n" + chunked}) {
        auto answer = testing::http_raw(service.port(), request);
        ASSERT_EQ(answer.status, 200u) << answer.body;
        json refused = json::parse(answer.body);
        EXPECT_EQ(refused["error"]["code"], -32603) << refused;
        EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with(
            "Internal error: the request's body could not be written to disk as it came (File "
            "too large)"))
            << refused;
    }
    ASSERT_TRUE(service.running()) << service.log();
    // The log names the cause, at most once a second: the two refusals came
    // within one, unless the machine is very slow.
    const std::string log = service.log();
    constexpr std::string_view kLogged =
        "vadu-local: a request's body could not be written to disk as it came: File too large";
    std::size_t logged = 0;
    for (auto at = log.find(kLogged); at != std::string::npos; at = log.find(kLogged, at + 1))
        ++logged;
    EXPECT_GE(logged, 1u) << log;
    EXPECT_LE(logged, 2u) << log;
    auto after = business->call("person.set", json{{"obj", obj("after", 100)}});
    ASSERT_TRUE(after) << rpc_error_text(after.error());
    auto listed = business->call("person.list", json::object());
    ASSERT_TRUE(listed) << rpc_error_text(listed.error());
    EXPECT_EQ(*listed, *kept + "\n" + *after);
}

// The files under the database's folder, by name.
std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Whether the process `pid` holds open a file of `folder` that has no name.
bool holds_an_unnamed_file_in(pid_t pid, const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
        const auto target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)"))
            return true;
    }
    return false;
}

// A large body on its way is on disk, in the database's folder, under no
// name; killed then, the store leaves nothing of it behind, and a file such
// a body could leave where the folder cannot hold unnamed files is removed
// as it starts again.
TEST(VaduLocalKilled, LeavesNoFileOfTheBodiesItWasReceiving) {
    VaduLocalProcess service;
    const auto folder = std::filesystem::canonical(service.db_path().parent_path());
    const std::set<std::string> before = files_in(folder);
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), service.port()});
    const std::string head = fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: larkmoor\r\n"
        "Content-Length: {}\r\n\r\n",
        4 * 1024 * 1024);
    asio::write(client, asio::buffer(head + std::string(1024 * 1024, 'x')));
    EXPECT_TRUE(testing::eventually([&] {
        return holds_an_unnamed_file_in(service.pid(), folder);
    })) << "the body was not written to a file in the database's folder as it came";

    service.kill();
    std::ofstream(folder / ".vadu-local-body-AbC123") << "what a crash left";
    service.start();
    EXPECT_EQ(files_in(folder), before);
}

// The store answers only requests for its own names: a page on a site whose
// name was made to point at 127.0.0.1 sends that name, and is refused before
// anything of its request is run; the refusal is logged on one line, the
// header's text escaped.
TEST(VaduLocalHosts, AnswersOnlyItsOwnHostNames) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--allow-host", "dev.example"});
    const std::string port = std::to_string(service.port());
    const std::string create = json{{"jsonrpc", "2.0"},
                                    {"id", 1},
                                    {"method", "business.person.set"},
                                    {"params", {{"obj", record("0000", "Mallory")}}}}
                                   .dump();
    auto post = [&](const std::string& version, const std::string& host_lines) {
        return testing::http_raw(
            service.port(),
            fmt::format("POST /zorv_vadu_business/rpc HTTP/{}\r\n{}X-Zorv-Context: larkmoor\r\n"
                        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                        version, host_lines, create.size(), create));
    };
    struct Case {
        std::string version;
        std::string host_lines;
        bool answered;
    };
    const Case cases[] = {
        {"1.1", "Host: 127.0.0.1:" + port + "\r\n", true},
        {"1.1", "Host: localhost:" + port + "\r\n", true},
        {"1.1", "Host: [::1]:" + port + "\r\n", true},
        {"1.1", "Host: LocalHost\r\n", true},
        {"1.1", "Host: 127.0.0.2\r\n", true},
        {"1.1", "Host: dev.example:8080\r\n", true},
        {"1.0", "Host: localhost\r\n", true},
        {"1.1", "Host: attacker.example\r\n", false},
        {"1.1", "Host: attacker.example:" + port + "\r\n", false},
        {"1.1", "Host: localhost.attacker.example\r\n", false},
        {"1.1", "Host: 127.0.0.1.nip.example\r\n", false},
        {"1.1", "Host: [::2]:" + port + "\r\n", false},
        {"1.1", "Host: localhost:" + port + "x\r\n", false},
        {"1.1", "Host: \r\n", false},
        {"1.1", "", false},
        {"1.0", "", false},
        {"1.1", "Host: localhost\r\nHost: attacker.example\r\n", false},
    };
    std::size_t kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("HTTP/" + c.version + " " + c.host_lines);
        const auto answer = post(c.version, c.host_lines);
        if (c.answered) {
            EXPECT_EQ(answer.status, 200u) << answer.body;
            EXPECT_TRUE(json::parse(answer.body).contains("result")) << answer.body;
            ++kept;
            continue;
        }
        EXPECT_EQ(answer.status, 421u) << answer.body;
        const json refused = json::parse(answer.body);
        EXPECT_EQ(refused["error"]["code"], -32600) << refused;
        EXPECT_TRUE(
            refused["error"]["message"].get<std::string>().starts_with("Misdirected request: "))
            << refused;
    }
    // Nothing of a refused request was run.
    auto listed = testing::http_request(
        service.port(), "POST", "/zorv_vadu_business/rpc", {{"X-Zorv-Context", "larkmoor"}},
        R"({"jsonrpc":"2.0","id":2,"method":"business.person.list"})");
    const std::string sids = json::parse(listed.body)["result"];
    std::size_t listed_sids = 0;
    for (std::size_t at = 0; at < sids.size(); at = sids.find('\n', at) + 1) {
        if (sids[at] != '\n') ++listed_sids;
        if (sids.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(listed_sids, kept) << sids;

    // A Host holding a line separator and a C1 control, logged on one line.
    EXPECT_TRUE(testing::eventually([&] {
        // One refusal a second is logged; this one waits its turn.
        const auto answer = post("1.1",
                                 "Host: evil\xe2\x80\xa8"
                                 "FORGED\xc2\x85"
                                 "LINE\r\n");
        return answer.status == 421u &&
               service.log().find("names 'evil\\u2028FORGED\\u0085LINE'") != std::string::npos;
    })) << service.log();
    EXPECT_EQ(service.log().find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(service.log().find("\xc2\x85"), std::string::npos);
}

}  // namespace
}  // namespace zorv
