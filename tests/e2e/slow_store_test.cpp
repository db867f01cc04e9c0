// A record store that holds its answers does not stall the real zorv_biz_ui:
// page requests wait for the store while /health and static files answer at
// once, also when more pages wait than there are handler threads and network
// threads.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "server/http_client.hpp"
#include "server/http_server.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/socket_listening.hpp"

namespace zorv::testing::slow_store_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A list answer that names nobody, the way the record store writes it.
constexpr const char* kEmptyList = R"({"jsonrpc":"2.0","result":""})";

struct SlowStoreCase {
    const char* name;
    // Page requests at once; 0: more than the handler threads and the network
    // threads (one a processor), so a page that blocked a network thread
    // would leave none for /health.
    unsigned page_requests;
    std::optional<unsigned> handler_threads;  // ZORV_HANDLER_THREADS; none: the default (32)

    friend void PrintTo(const SlowStoreCase& c, std::ostream* out) { *out << c.name; }
};

class SlowStoreTest : public ::testing::TestWithParam<SlowStoreCase> {
  protected:
    void SetUp() override { dir_ = make_temp_dir("slow"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(SlowStoreTest, HealthAnswersAtOnceWhilePageRequestsWaitForTheStore) {
    const SlowStoreCase& c = GetParam();
    const unsigned page_requests =
        c.page_requests ? c.page_requests
                        : std::max(available_processors(), c.handler_threads.value_or(32)) + 2;
    FakeHttpServer store;
    store.set_handler([](const RecordedRequest&) {
        FakeReply reply = FakeReply::json(kEmptyList);
        reply.hold = true;
        return reply;
    });

    const std::string socket = (dir_ / "s" / "zorv_biz" / "ui.sock").string();
    fs::create_directories(dir_ / "data");
    ChildProcess ui(ChildOptions{
        {ZORV_UI_BINARY},
        {{"ZORV_SOCKET_DIR", (dir_ / "s").string()},
         {"ZORV_VADU_URL", store.base_url()},
         {"ZORV_HANDLER_THREADS",
          c.handler_threads ? std::optional(std::to_string(*c.handler_threads)) : std::nullopt},
         {"ZORV_LOG", "warn"},
         {"NO_COLOR", "1"},
         {"BASE_PATH", std::nullopt}},
        dir_ / "data",
        dir_ / "stdout.log",
        dir_ / "stderr.log"});
    ASSERT_TRUE(eventually([&] { return socket_listening(socket) || !ui.running(); }) &&
                socket_listening(socket))
        << ui.stderr_text();

    std::vector<std::future<std::optional<HttpReply>>> pages;
    for (unsigned i = 0; i < page_requests; ++i) {
        pages.push_back(std::async(std::launch::async, [&] {
            return request_over_unix(socket, "GET", "/c/larkmoor/persons");
        }));
    }
    // Every handler thread is now waiting for the store (or every page is).
    const std::size_t in_store = std::min(page_requests, c.handler_threads.value_or(32));
    ASSERT_TRUE(eventually([&] { return store.held_count() >= in_store; }))
        << store.held_count() << " held";

    // Static files, which every page loads, need no handler thread either.
    for (const char* target : {"/health", "/static/vendor/marked/marked.umd.js"}) {
        for (int i = 0; i < 3; ++i) {
            auto started = std::chrono::steady_clock::now();
            auto reply = request_over_unix(socket, "GET", target);
            auto took = std::chrono::steady_clock::now() - started;
            ASSERT_TRUE(reply) << "no answer to " << target << " while the store holds the pages";
            EXPECT_EQ(reply->status, 200);
            EXPECT_LT(took, 1s) << target << ": " << std::chrono::duration<double>(took).count()
                                << " s";
        }
    }
    for (auto& page : pages) EXPECT_EQ(page.wait_for(0s), std::future_status::timeout);
    // Only the handler threads wait; the other pages queue behind them.
    EXPECT_EQ(store.held_count(), in_store);

    // Released, the waiting pages and those queued behind them all complete.
    store.reply_with(FakeReply::json(kEmptyList));
    store.release_held();
    for (auto& page : pages) {
        ASSERT_EQ(page.wait_for(20s), std::future_status::ready);
        auto reply = page.get();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_NE(reply->body.find("Persons</h1>"), std::string::npos) << reply->body;
    }
    std::size_t lists = 0;
    for (const auto& request : store.requests())
        lists += request.body.find(R"("method":"business.person.list")") != std::string::npos;
    EXPECT_EQ(lists, page_requests);

    ui.signal(SIGTERM);
    auto status = ui.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ui.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Pages, SlowStoreTest,
                         ::testing::Values(SlowStoreCase{"OnePage", 1, std::nullopt},
                                           SlowStoreCase{"MorePagesThanThreads", 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::testing::slow_store_test
