#include "server/http_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "server/file_body_write.hpp"
#include "server/http_client.hpp"
#include "server/request_context.hpp"
#include "server/stdout_log.hpp"
#include "server/test_app.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kHeadTimeout = 1000ms;

// An exception whose what() is null: formatting it into the log line as it
// is would throw again, from the catch that answers the handler's throw.
struct TextlessError : std::exception {
    const char* what() const noexcept override { return nullptr; }
};

// A server on a socket in a temporary folder, run on a thread of the test.
class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zorv-srv-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        socket_ = (dir_ / "zorv_biz" / "ui.sock").string();
        TestApp t("", {}, [this](Router& r) {
            r.get("/slow", [this](RequestContext&) {
                release_.wait();
                return Response::text("slow done");
            });
            r.post("/echo", [](RequestContext& ctx) { return Response::text(ctx.body()); });
            r.post("/base", [](RequestContext& ctx) { return Response::text(ctx.base_path()); });
            r.get("/thrown", [](RequestContext&) -> Response { throw TextlessError(); });
            r.get(
                "/search/thrown", [](RequestContext&) -> Response { throw TextlessError(); },
                Runs::OnSearchPool);
            r.get("/file", [this](RequestContext&) { return file_answer(); });
            r.get("/shrunk", [this](RequestContext&) {
                Response answer = file_answer();
                fs::resize_file(body_path(), 10);
                return answer;
            });
        });
        server_ = std::make_unique<HttpServer>(t.app, server_options());
        ASSERT_TRUE(server_->bind().has_value());
        thread_ = std::thread([this] { server_->run(); });
    }
    virtual ServerOptions server_options() const { return {socket_, 2, 2, kHeadTimeout}; }
    void TearDown() override {
        release_promise_.set_value();
        server_->stop();
        thread_.join();
        EXPECT_FALSE(fs::exists(socket_));
        server_.reset();
        fs::remove_all(dir_);
    }

    fs::path body_path() const { return dir_ / "body.bin"; }
    // The file at body_path() as the body, with its size when opened.
    Response file_answer() const {
        const int fd = ::open(body_path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return Response::text("cannot open", 500);
        Response r;
        r.body_file = std::make_shared<BodyFile>(fd, static_cast<std::uint64_t>(st.st_size));
        r.headers.add("content-type", "application/octet-stream");
        return r;
    }

    fs::path dir_;
    std::string socket_;
    std::promise<void> release_promise_;
    std::shared_future<void> release_ = release_promise_.get_future().share();
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
};

TEST_F(HttpServerTest, KeepAliveAnswersRequestsInOrderOnOneConnection) {
    auto c = HttpConnection::unix_socket(socket_);
    c.send(
        "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    auto first = c.read_reply();
    auto second = c.read_reply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"({"service":"zorv_biz","status":"ok","version":"0.5.0"})");
    EXPECT_NE(first->header("date"), "<none>");
    EXPECT_EQ(second->body, "hello");
    EXPECT_FALSE(c.closed_by_peer(200ms));
    // Still usable afterwards.
    c.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto head = c.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), "54");
    EXPECT_EQ(head->body, "");
}

// What a handler or a search throws past the application reaches the
// connection: 500 with an ERROR line, and the server (its pools' threads
// included) goes on serving, on the same connection too.
TEST_F(HttpServerTest, AThrowPastTheApplicationAnswers500AndTheServerKeepsServing) {
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    setup_stdout_log(*LogFilter::parse("warn"), false, [&](std::string_view line) {
        std::lock_guard lock(lines_mutex);
        lines.emplace_back(line);
    });
    auto c = HttpConnection::unix_socket(socket_);
    for (std::string target : {"/thrown", "/search/thrown", "/thrown", "/search/thrown"}) {
        SCOPED_TRACE(target);
        c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        auto failed = c.read_reply();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, 500);
        EXPECT_EQ(failed->body, "Internal Server Error");
    }
    c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto health = c.read_reply();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    shutdown_stdout_log();
    std::size_t failures = 0;
    for (const std::string& line : lines) {
        if (line.find(" ERROR zorv_biz_ui: Handler failed: GET /") != std::string::npos) ++failures;
    }
    EXPECT_EQ(failures, 4u);
}

TEST_F(HttpServerTest, ASlowHandlerHoldsUpNeitherTheNetworkThreadsNorOtherRequests) {
    // More slow requests than handler threads and network threads together.
    std::vector<HttpConnection> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(HttpConnection::unix_socket(socket_));
        slow.back().send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    auto quick = request_over_unix(socket_, "GET", "/health");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 200);
    release_promise_.set_value();
    release_promise_ = std::promise<void>();
    for (auto& c : slow) {
        auto r = c.read_reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "slow done");
    }
}

TEST_F(HttpServerTest, AnUnfinishedHeadIsClosedButAnIdleConnectionStaysOpen) {
    auto idle = HttpConnection::unix_socket(socket_);
    auto unfinished = HttpConnection::unix_socket(socket_);
    unfinished.send("GET /health HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(unfinished.closed_by_peer(kHeadTimeout * 5));
    // Past the time-out, the connection that sent nothing still serves.
    EXPECT_FALSE(idle.closed_by_peer(kHeadTimeout / 2));
    idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = idle.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // So does a kept-alive connection between requests.
    EXPECT_FALSE(idle.closed_by_peer(kHeadTimeout * 3 / 2));
    idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle.read_reply());
}

TEST_F(HttpServerTest, ABodyThatStopsComingIsClosedButOneThatComesInTimeIsAnswered) {
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    // The head whole, then part of the body, then silence.
    auto stalled = HttpConnection::unix_socket(socket_);
    stalled.send(head + "12345");
    // The head in pieces, the body's first part only after it.
    auto stalled_in_pieces = HttpConnection::unix_socket(socket_);
    stalled_in_pieces.send(head.substr(0, 10));
    std::this_thread::sleep_for(50ms);
    stalled_in_pieces.send(head.substr(10));
    std::this_thread::sleep_for(50ms);
    stalled_in_pieces.send("1");
    // The body late, but within the time-out counted from the request's first byte.
    auto slow = HttpConnection::unix_socket(socket_);
    slow.send(head + "12");
    std::this_thread::sleep_for(kHeadTimeout / 2);
    slow.send("34567890");
    auto reply = slow.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "1234567890");

    EXPECT_TRUE(stalled.closed_by_peer(kHeadTimeout * 5));
    EXPECT_TRUE(stalled_in_pieces.closed_by_peer(kHeadTimeout * 5));
    // The time-out is the request's: the kept-alive connection serves again
    // after waiting longer than it between requests.
    EXPECT_FALSE(slow.closed_by_peer(kHeadTimeout * 3 / 2));
    slow.send(head + "abcdefghij");
    auto again = slow.read_reply();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "abcdefghij");
}

TEST_F(HttpServerTest, AFileBodyIsSentInPiecesAndHeadIsSentItsLengthAlone) {
    std::string bytes;
    for (std::size_t i = 0; i < 3 * kFilePieceBytes + 7; ++i)
        bytes += static_cast<char>('a' + i % 26);
    write_file(body_path(), bytes);
    auto c = HttpConnection::unix_socket(socket_);
    c.send(
        "GET /file HTTP/1.1\r\nHost: x\r\n\r\n"
        "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto get = c.read_reply();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->header("content-length"), std::to_string(bytes.size()));
    EXPECT_TRUE(get->body == bytes);
    auto head = c.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), std::to_string(bytes.size()));
    EXPECT_EQ(head->body, "");
    // The connection goes on after both.
    auto health = c.read_reply();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    write_file(body_path(), "");
    auto empty = request_over_unix(socket_, "GET", "/file");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->header("content-length"), "0");
    EXPECT_EQ(empty->body, "");
}

TEST_F(HttpServerTest, AFileThatEndsBeforeItsAnnouncedLengthEndsTheConnection) {
    write_file(body_path(), std::string(100'000, 'z'));
    auto c = HttpConnection::unix_socket(socket_);
    c.send("GET /shrunk HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(c.read_reply());
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(HttpServerTest, HeaderFieldLimitIsOneHundred) {
    auto with_fields = [&](int n) {
        std::string req = "GET /health HTTP/1.1\r\n";
        for (int i = 1; i < n; ++i) req += "X-F" + std::to_string(i) + ": v\r\n";
        req += "Host: x\r\n\r\n";
        auto c = HttpConnection::unix_socket(socket_);
        c.send(req);
        return c.read_reply();
    };
    auto hundred = with_fields(100);
    ASSERT_TRUE(hundred);
    EXPECT_EQ(hundred->status, 200);
    auto too_many = with_fields(101);
    ASSERT_TRUE(too_many);
    EXPECT_EQ(too_many->status, 431);
    // Refused before any handler, still with the header every answer carries.
    EXPECT_EQ(too_many->header("x-content-type-options"), "nosniff");
}

TEST_F(HttpServerTest, OversizedBodyIsRefusedAndTheConnectionClosed) {
    auto c = HttpConnection::unix_socket(socket_);
    std::string body(kMaxBodyBytes + 1, 'a');
    c.send(
        "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
    // A body exactly at the limit is read.
    auto ok = request_over_unix(socket_, "POST", "/echo", "", std::string(kMaxBodyBytes, 'b'));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body.size(), kMaxBodyBytes);
}

TEST_F(HttpServerTest, GarbageAndHttp10) {
    auto bad = HttpConnection::unix_socket(socket_);
    bad.send("this is not http\r\n\r\n");
    auto r = bad.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(bad.closed_by_peer());

    auto old = HttpConnection::unix_socket(socket_);
    old.send("GET /health HTTP/1.0\r\n\r\n");
    auto r10 = old.read_reply();
    ASSERT_TRUE(r10);
    EXPECT_EQ(r10->status, 200);
    EXPECT_EQ(r10->version, "HTTP/1.0");
    EXPECT_TRUE(old.closed_by_peer());
}

// A field that comes after the body never acts as a header of the request,
// and trailers count against the field limit with the head's fields.
TEST_F(HttpServerTest, TrailerFieldsNeverActAsRequestFields) {
    const std::string chunked_base =
        "POST /base HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n";
    std::string many_trailers;
    for (int i = 0; i < 5000; ++i) many_trailers += "t" + std::to_string(i) + ":v\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"the prefix in the head", chunked_base + "X-Forwarded-Prefix: /viahead\r\n\r\n0\r\n\r\n",
         200, "/viahead"},
        {"the prefix in a trailer",
         chunked_base + "\r\n1\r\na\r\n0\r\nX-Forwarded-Prefix: /viatrailer\r\n\r\n", 200, ""},
        {"5,000 trailer fields", chunked_base + "\r\n1\r\na\r\n0\r\n" + many_trailers + "\r\n", 431,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = HttpConnection::unix_socket(socket_);
        connection.send(c.request + "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        auto reply = connection.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status != 200) {
            // Nothing more is answered.
            connection.finish_sending();
            EXPECT_FALSE(connection.read_reply());
            continue;
        }
        EXPECT_EQ(reply->body, c.body);
        auto next = connection.read_reply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
}

// An HTTP/1.0 message with Transfer-Encoding has framing that cannot be
// trusted: it is answered 400 once and nothing after it is read.
TEST_F(HttpServerTest, AnHttp10RequestWithTransferEncodingIsAnsweredOnceAndClosed) {
    auto c = HttpConnection::unix_socket(socket_);
    c.send(
        "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->version, "HTTP/1.0");
    c.finish_sending();
    EXPECT_FALSE(c.read_reply());
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(HttpServerTest, ExpectContinueIsHonouredForHttp11Only) {
    auto c = HttpConnection::unix_socket(socket_);
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    auto go_on = c.read_reply();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    c.send("abc");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "abc");
    // An HTTP/1.0 client knows no 1xx answer: the first it gets is the final one.
    auto old = HttpConnection::unix_socket(socket_);
    old.send("POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
    auto r10 = old.read_reply();
    ASSERT_TRUE(r10);
    EXPECT_EQ(r10->status, 200);
    EXPECT_EQ(r10->version, "HTTP/1.0");
    EXPECT_EQ(r10->body, "abc");
}

TEST_F(HttpServerTest, AChunkedRequestIsAnsweredTheSameWhenItsBytesComeOneAtATime) {
    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 405, ""},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n1;x=y\r\nd\r\n0\r\nX-T: 1\r\n\r\n",
         200, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto whole = HttpConnection::unix_socket(socket_);
        whole.send(c.request);
        auto whole_reply = whole.read_reply();
        ASSERT_TRUE(whole_reply);
        EXPECT_EQ(whole_reply->status, c.status);
        EXPECT_EQ(whole_reply->body.substr(0, c.body.size()), c.body);
        // The pauses let each byte come in a read of its own.
        auto bytewise = HttpConnection::unix_socket(socket_);
        for (char byte : c.request) {
            bytewise.send(std::string(1, byte));
            std::this_thread::sleep_for(1ms);
        }
        auto reply = bytewise.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, whole_reply->status);
        EXPECT_EQ(reply->body, whole_reply->body);
        // The connection serves on.
        bytewise.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        auto next = bytewise.read_reply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
}

// A head of `size` bytes that starts with `lines` and goes on with fields
// of at most 50,000 bytes, their names followed by `colon`.
std::string head_of(std::string lines, std::size_t size, const std::string& colon = ": ") {
    for (int i = 0; lines.size() + 2 < size; ++i) {
        std::string name = "X-Pad-" + std::to_string(i) + colon;
        std::size_t value = std::min<std::size_t>(50000, size - 2 - lines.size() - name.size() - 2);
        lines += name + std::string(value, 'p') + "\r\n";
    }
    return lines + "\r\n";
}

std::string get_with_head_of(std::size_t size) {
    return head_of("GET /health HTTP/1.1\r\nHost: x\r\n", size);
}

TEST_F(HttpServerTest, AHeadOverTheLimitIsRefusedWhenItsLastPartCompletesItInOneRead) {
    auto c = HttpConnection::unix_socket(socket_);
    const std::string within = get_with_head_of(400000);
    ASSERT_EQ(within.size(), 400000u);
    c.send(within);
    auto first = c.read_reply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // All but the last bytes keep within the limit; the pause lets the
    // server take them before the rest comes.
    const std::string over = get_with_head_of(kMaxHeadBytes + 2000);
    c.send(over.substr(0, kMaxHeadBytes - 1000));
    std::this_thread::sleep_for(100ms);
    c.send(over.substr(kMaxHeadBytes - 1000));
    auto refused = c.read_reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 431);
    EXPECT_TRUE(c.closed_by_peer());
}

// A whole number above 0 from the environment, else `fallback`.
int stress_setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The stress tests' settings: how long they run (ZORV_STRESS_SECONDS, by
// default 2), the request deadline (ZORV_STRESS_DEADLINE_MS, by default 2)
// and the server's network threads (ZORV_STRESS_LOOP_THREADS, by default 1).
std::chrono::seconds stress_time() {
    return std::chrono::seconds(stress_setting("ZORV_STRESS_SECONDS", 2));
}
std::chrono::milliseconds stress_deadline() {
    return std::chrono::milliseconds(stress_setting("ZORV_STRESS_DEADLINE_MS", 2));
}
unsigned stress_loop_threads() {
    return static_cast<unsigned>(stress_setting("ZORV_STRESS_LOOP_THREADS", 1));
}

// Sent whole (the reader's own tests try every way of arrival): a head
// counts as it came, chunked or not, and a chunk line or trailers past the
// limit are refused and end the connection.
TEST_F(HttpServerTest, HeadsChunkLinesAndTrailersAreHeldToTheLimitAsTheyCame) {
    const std::string chunked =
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string get = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string trailers;
    for (int i = 0; i < 30; ++i)
        trailers += "T" + std::to_string(i) + ": v" + std::string(15000, ' ') + "\r\n";
    const std::string tight_chunked =
        "POST /echo HTTP/1.1\r\nHost:x\r\nTransfer-Encoding:chunked\r\n";
    const std::string tight_empty = "POST /echo HTTP/1.1\r\nHost:x\r\nContent-Length:0\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a chunk line past the limit",
         chunked + "1;" + std::string(417797, 'e') + "\r\na\r\n0\r\n\r\n" + get, 431},
        {"trailers past the limit", chunked + "1\r\na\r\n0\r\n" + trailers + "\r\n" + get, 431},
        {"a chunked head at the limit", head_of(tight_chunked, kMaxHeadBytes, ":") + "0\r\n\r\n",
         200},
        {"a head at the limit with no body", head_of(tight_empty, kMaxHeadBytes, ":"), 200},
        {"a chunked head past the limit",
         head_of(tight_chunked, kMaxHeadBytes + 1, ":") + "0\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = HttpConnection::unix_socket(socket_);
        connection.send(c.request);
        auto reply = connection.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 431) {
            // Nothing more is answered.
            connection.finish_sending();
            EXPECT_FALSE(connection.read_reply());
        }
    }
}

// A server with a request deadline of a few milliseconds, so the deadline and
// a client's last bytes or its close often fall in the same pass of an event
// loop.
class HttpServerShortDeadlineTest : public HttpServerTest {
  protected:
    ServerOptions server_options() const override {
        return {socket_, stress_loop_threads(), 2, stress_deadline()};
    }
};

// Clients send a request in two parts with a pause around the deadline
// between them, another request whole behind it, then a second split
// request on the same connection (its deadline starts again); every other
// connection is dropped in the first pause instead. Others take the 501
// path, whose lingering close has a deadline of its own, and close around
// it. Whatever the timing, a request whose bytes were all sent before the
// deadline is answered (the client's clock starts before its first byte is
// sent, so before the server's), a request behind an answered one on the
// same connection is answered, and nothing touches a connection that has
// ended (the sanitizers watch).
TEST_F(HttpServerShortDeadlineTest, RequestsEndingAroundTheDeadline) {
    struct Split {
        std::string first, rest;
        // The first part is a head asking for 100 Continue, the rest its body.
        bool expect_continue = false;
    };
    const Split splits[] = {
        {"GET /health HTTP/1.1\r\nHost: x\r\n", "\r\n"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhel", "lo"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         "lo\r\n0\r\n\r\n"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "hello", true},
    };
    const std::string whole = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto deadline = stress_deadline();
    const auto until = std::chrono::steady_clock::now() + stress_time();
    const unsigned seed = std::random_device{}();
    std::atomic<int> answered = 0, sent_in_time = 0, closed_at_deadline = 0, dropped = 0,
                     sent_in_time_unanswered = 0, behind_unanswered = 0, wrong_answers = 0;
    std::atomic<int> drains = 0, drain_failures = 0;
    // Sends `split` with `pause` between its parts and the whole request
    // behind it; true when both were answered.
    auto split_request = [&](HttpConnection& c, const Split& split,
                             std::chrono::steady_clock::time_point clock_start,
                             std::chrono::microseconds pause) {
        bool sent = true;
        try {
            c.send(split.first);
            if (split.expect_continue) {
                auto go_on = c.read_reply();
                sent = go_on && go_on->status == 100;
            }
            if (sent) {
                std::this_thread::sleep_for(pause);
                c.send(split.rest + whole);
            }
        } catch (const std::runtime_error&) {
            sent = false;
        }
        const bool in_time = sent && std::chrono::steady_clock::now() - clock_start < deadline;
        if (in_time) ++sent_in_time;
        auto first = sent ? c.read_reply() : std::nullopt;
        if (!first) {
            ++(in_time ? sent_in_time_unanswered : closed_at_deadline);
            return false;
        }
        ++answered;
        auto second = c.read_reply();
        if (!second) ++behind_unanswered;
        if (first->status != 200 || (second && second->status != 200)) ++wrong_answers;
        return second && first->status == 200 && second->status == 200;
    };
    auto deadline_client = [&](unsigned stream) {
        std::mt19937 random(seed + stream);
        // Pauses around the deadline, where its timer and a client's last
        // bytes meet.
        const long deadline_us =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
        std::uniform_int_distribution<long> pause_us(deadline_us / 2, deadline_us * 3 / 2);
        std::uniform_int_distribution<std::size_t> pick(0, std::size(splits) - 1);
        for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
            auto c = HttpConnection::unix_socket(socket_);
            auto clock_start = std::chrono::steady_clock::now();
            const auto pause = std::chrono::microseconds(pause_us(random));
            if (round % 2 == 0) {
                c.send(splits[pick(random)].first);
                std::this_thread::sleep_for(pause);
                ++dropped;
                continue;
            }
            if (!split_request(c, splits[pick(random)], clock_start, pause)) continue;
            clock_start = std::chrono::steady_clock::now();
            split_request(c, splits[pick(random)], clock_start,
                          std::chrono::microseconds(pause_us(random)));
        }
    };
    // The lingering close lasts two seconds; these clients close within a
    // few milliseconds of its end.
    auto drain_client = [&](unsigned stream) {
        std::mt19937 random(seed + stream);
        std::uniform_int_distribution<int> offset_us(-3000, 3000);
        while (std::chrono::steady_clock::now() < until) {
            auto c = HttpConnection::unix_socket(socket_);
            c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n");
            auto reply = c.read_reply();
            if (!reply || reply->status != 501) ++drain_failures;
            std::this_thread::sleep_for(2s + std::chrono::microseconds(offset_us(random)));
            ++drains;
        }
    };
    std::vector<std::thread> clients;
    for (unsigned i = 0; i < 12; ++i) clients.emplace_back(deadline_client, i);
    for (unsigned i = 0; i < 32; ++i) clients.emplace_back(drain_client, 100 + i);
    for (auto& t : clients) t.join();

    std::cout << "seed " << seed << ", deadline " << deadline.count() << " ms, "
              << stress_loop_threads() << " network threads: answered " << answered
              << ", sent in time " << sent_in_time << ", closed at deadline " << closed_at_deadline
              << ", dropped " << dropped << ", sent in time but unanswered "
              << sent_in_time_unanswered << ", unanswered behind an answered one "
              << behind_unanswered << ", wrong answers " << wrong_answers << "; lingering closes "
              << drains << "\n";
    EXPECT_EQ(sent_in_time_unanswered, 0);
    EXPECT_EQ(behind_unanswered, 0);
    EXPECT_EQ(wrong_answers, 0);
    EXPECT_EQ(drain_failures, 0);
    // A request that came whole is answered on a server that timed out many.
    auto reply = request_over_unix(socket_, "GET", "/health");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace zorv::testing
