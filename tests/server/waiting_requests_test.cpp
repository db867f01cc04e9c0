// However many requests wait for a handler thread, none waits much more than
// one record-store limit: a finished handler's answer goes straight to its
// connection, never queued behind the handlers waiting for the pool, and a
// request's time with the store counts from when the server read it, so one
// that waited past it is answered at once as the store not answering in
// time, sending nothing to the store.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/http_client.hpp"
#include "server/http_server.hpp"
#include "server/request_context.hpp"
#include "server/test_app.hpp"
#include "store/store.hpp"
#include "support/fake_http_server.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kCallLimit = 2s;

template <class Condition>
bool soon(Condition done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

// The application on a socket with ONE handler thread, over a stand-in store
// that holds every call unanswered, and two routes held by the test.
class WaitingRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zorv-waiting-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        socket_ = (dir_ / "zorv_biz" / "ui.sock").string();
        store_.set_handler([](const RecordedRequest&) {
            FakeReply held;
            held.hold = true;
            return held;
        });
        TestApp t("", {}, [this](Router& r) {
            r.get("/first", [this](RequestContext&) {
                first_running_ = true;
                release_first_.wait();
                return Response::text("first done");
            });
            r.get("/second", [this](RequestContext&) {
                second_running_ = true;
                release_second_.wait();
                return Response::text("second done");
            });
        });
        t.state->store = Store::with_base_url("db", store_.base_url(),
                                              HttpTransportOptions{.total_timeout = kCallLimit});
        server_ = std::make_unique<HttpServer>(t.app, ServerOptions{socket_, 2, 1});
        ASSERT_TRUE(server_->bind().has_value());
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        first_promise_.set_value();
        second_promise_.set_value();
        store_.stop();
        server_->stop();
        thread_.join();
        server_.reset();
        fs::remove_all(dir_);
    }

    FakeHttpServer store_;
    fs::path dir_;
    std::string socket_;
    std::atomic<bool> first_running_ = false;
    std::atomic<bool> second_running_ = false;
    std::promise<void> first_promise_;
    std::shared_future<void> release_first_ = first_promise_.get_future().share();
    std::promise<void> second_promise_;
    std::shared_future<void> release_second_ = second_promise_.get_future().share();
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
};

// The page of a request whose time with the store ran out.
void expect_store_time_out_page(HttpConnection& connection) {
    const auto reply = connection.read_reply(false, 30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->header("retry-after"), "5");
    EXPECT_NE(reply->body.find("The record store did not answer in time, please try again"),
              std::string::npos)
        << reply->body;
}

TEST_F(WaitingRequests, AFinishedHandlersAnswerIsNotQueuedBehindTheHandlersWaiting) {
    auto first = HttpConnection::unix_socket(socket_);
    first.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(soon([&] { return first_running_.load(); }));
    // The only handler thread is taken: this one waits for it, and then holds it.
    auto second = HttpConnection::unix_socket(socket_);
    second.send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(100ms);

    first_promise_.set_value();
    first_promise_ = std::promise<void>();
    const auto answered = first.read_reply();
    ASSERT_TRUE(answered) << "the first answer waited for the second handler";
    EXPECT_EQ(answered->body, "first done");

    ASSERT_TRUE(soon([&] { return second_running_.load(); }));
    second_promise_.set_value();
    second_promise_ = std::promise<void>();
    const auto then = second.read_reply();
    ASSERT_TRUE(then);
    EXPECT_EQ(then->body, "second done");
}

// Four list pages on one handler thread against a store that never answers:
// the first waits its limit; each of the others gets what remains of its
// own, counted from its arrival, so all are answered within about one limit.
TEST_F(WaitingRequests, PagesOnAStalledStoreAreAnsweredWithinAboutOneLimitHoweverManyWait) {
    const auto sent_at = std::chrono::steady_clock::now();
    std::vector<HttpConnection> lists;
    for (int i = 0; i < 4; ++i) {
        lists.push_back(HttpConnection::unix_socket(socket_));
        lists.back().send("GET /c/larkmoor/companies HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (auto& list : lists) expect_store_time_out_page(list);
    // Not one limit for each request before it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 2 * kCallLimit);
}

// Pages that waited for the handler thread past their limit are answered
// when they get it, at once and without a call to the store.
TEST_F(WaitingRequests, RequestsWhoseTimeRanOutWaitingAreAnsweredAtOnceWithoutACall) {
    auto first = HttpConnection::unix_socket(socket_);
    first.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(soon([&] { return first_running_.load(); }));
    std::vector<HttpConnection> lists;
    for (int i = 0; i < 3; ++i) {
        lists.push_back(HttpConnection::unix_socket(socket_));
        lists.back().send("GET /c/larkmoor/companies HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // The thread is held past the limit of the pages waiting for it.
    std::this_thread::sleep_for(kCallLimit + 1s);
    first_promise_.set_value();
    first_promise_ = std::promise<void>();
    const auto answered = first.read_reply();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, "first done");

    for (auto& list : lists) expect_store_time_out_page(list);
    EXPECT_EQ(store_.requests().size(), 0u);
}

}  // namespace
}  // namespace zorv::testing
