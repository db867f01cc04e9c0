// Searches run on the application's own pool: they take no handler thread,
// and past the pool's queue they are answered 503 at once while the other
// pages keep answering. The pool itself: bounded, and emptied at shutdown.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "app/routes.hpp"
#include "server/app_state.hpp"
#include "server/application.hpp"
#include "server/bounded_pool.hpp"
#include "server/http_client.hpp"
#include "server/http_server.hpp"
#include "server/request_context.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool page_has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Waits (a few seconds at most) until `done` holds.
template <class Condition>
bool soon(Condition done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

// A job that holds its pool thread until released.
class Blocker {
  public:
    std::function<void()> job() {
        return [this] {
            started_ = true;
            release_.wait();
        };
    }
    bool started() const { return started_; }
    void release() { promise_.set_value(); }

  private:
    std::atomic<bool> started_ = false;
    std::promise<void> promise_;
    std::shared_future<void> release_ = promise_.get_future().share();
};

TEST(BoundedPool, RefusesBeyondThreadsAndQueueAndDropsWhatWaitsAtShutdown) {
    BoundedPool pool({1, 1});
    Blocker running;
    std::atomic<int> ran = 0;
    ASSERT_TRUE(pool.try_post(running.job()));
    ASSERT_TRUE(soon([&] { return running.started(); }));
    EXPECT_TRUE(pool.try_post([&] { ++ran; }));   // waits
    EXPECT_FALSE(pool.try_post([&] { ++ran; }));  // full
    EXPECT_EQ(pool.in_use(), 2u);

    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        running.release();
    });
    pool.drop_waiting_and_wait();  // returns once the running job is done
    release.join();
    EXPECT_EQ(pool.in_use(), 0u);
    EXPECT_EQ(ran, 0);  // the waiting one was dropped, unrun
    // The pool takes jobs again.
    EXPECT_TRUE(pool.try_post([&] { ++ran; }));
    EXPECT_TRUE(soon([&] { return ran == 1; }));
}

// A pool asked to run lower does: its threads' nice value is raised by that much.
TEST(BoundedPool, ThreadsRunAsMuchLowerAsAsked) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    BoundedPool pool({1, 0}, 5);
    std::promise<int> seen;
    ASSERT_TRUE(pool.try_post(
        [&] { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); }));
    EXPECT_EQ(seen.get_future().get(), std::min(19, base + 5));
}

// Half the processors, one to four threads: on a machine of two or three,
// searches leave a processor's worth of time to the pages.
TEST(SearchPoolSize, HalfTheProcessorsOneToFourThreadsTwiceAsManyWaiting) {
    const std::pair<unsigned, unsigned> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2},
                                                   {6, 3}, {8, 4}, {64, 4}};
    for (const auto& [processors, threads] : cases) {
        const PoolSize size = search_pool_size_for(processors);
        EXPECT_EQ(size.threads, threads) << processors << " processors";
        EXPECT_EQ(size.queue, 2 * threads) << processors << " processors";
    }
}

// The whole application on a socket, with one handler thread and a search
// pool of one thread and one place in its queue.
class SearchPoolServer : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zorv-search-pool-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        socket_ = (dir_ / "zorv_biz" / "ui.sock").string();
        auto state = make_app_state(nullptr, ".", fake_env({}));
        Router router = build_router();
        router.get("/slow", [this](RequestContext&) {
            handler_busy_ = true;
            release_handler_.wait();
            return Response::text("slow done");
        });
        router.get("/probe", [](RequestContext&) { return Response::text("probe"); });
        app_ = std::make_shared<Application>(state, std::move(router), CorsPolicy::from_setting(""),
                                             fs::path(), SiteGuard{}, PoolSize{1, 1});
        server_ = std::make_unique<HttpServer>(app_, ServerOptions{socket_, 2, 1});
        ASSERT_TRUE(server_->bind().has_value());
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        release_promise_.set_value();
        server_->stop();
        thread_.join();
        server_.reset();
        fs::remove_all(dir_);
    }

    std::optional<HttpReply> get(const std::string& target) {
        return request_over_unix(socket_, "GET", target);
    }

    fs::path dir_;
    std::string socket_;
    std::shared_ptr<Application> app_;
    std::atomic<bool> handler_busy_ = false;
    std::promise<void> release_promise_;
    std::shared_future<void> release_handler_ = release_promise_.get_future().share();
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
};

TEST_F(SearchPoolServer, ASearchTakesNoHandlerThread) {
    auto slow = HttpConnection::unix_socket(socket_);
    slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(soon([&] { return handler_busy_.load(); }));
    // The only handler thread is taken; the search page (without `q`, which
    // searches nothing) still answers.
    const auto search = get("/c/larkmoor/search");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->status, 200);
    EXPECT_TRUE(page_has(search->body, "<h1>Search Results</h1>"));
}

TEST_F(SearchPoolServer, PastTheQueueASearchIsAnswered503AtOnceAndOtherPagesStillAnswer) {
    Blocker running;
    ASSERT_TRUE(app_->search_pool().try_post(running.job()));
    ASSERT_TRUE(soon([&] { return running.started(); }));
    // This one waits in the queue ...
    auto waiting = HttpConnection::unix_socket(socket_);
    waiting.send("GET /c/larkmoor/search HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(soon([&] { return app_->search_pool().in_use() == 2; }));
    // ... and the next is refused at once, with the search page's layout,
    // its form holding the query, and the message.
    const auto busy = get("/c/larkmoor/search?q=%3Cb%3E&type=persons");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->header("retry-after"), "1");
    EXPECT_EQ(busy->header("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page_has(busy->body, "<!DOCTYPE html>"));
    EXPECT_TRUE(page_has(busy->body, "<h1>Search Results</h1>"));
    EXPECT_TRUE(page_has(busy->body, R"(name="q" value="&lt;b&gt;")"));
    EXPECT_TRUE(
        page_has(busy->body, "Search is busy with other requests; please try again in a moment."));
    EXPECT_FALSE(page_has(busy->body, "<table"));
    // A repeated key is still refused as such.
    const auto repeated = get("/c/larkmoor/search?q=a&q=b");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->status, 400);
    // The other pages answer.
    const auto probe = get("/probe");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->body, "probe");

    running.release();
    const auto answered = waiting.read_reply();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(soon([&] { return app_->search_pool().in_use() == 0; }));
    const auto again = get("/c/larkmoor/search");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(SearchPoolServer, RoutesSaySearchesRunOnTheSearchPool) {
    EXPECT_EQ(app_->runs(make_request("GET", "/c/larkmoor/search?q=x")), Runs::OnSearchPool);
    EXPECT_EQ(app_->runs(make_request("HEAD", "/c/larkmoor/search")), Runs::OnSearchPool);
    EXPECT_EQ(app_->runs(make_request("GET", "/c/larkmoor/persons")), Runs::OnPool);
    EXPECT_EQ(app_->runs(make_request("GET", "/health")), Runs::Inline);
}

}  // namespace
}  // namespace zorv::testing
