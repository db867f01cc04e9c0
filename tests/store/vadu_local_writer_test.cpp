// The local record store's writer thread and service in this process, with
// the writer held before its commit as a slow disk holds it: reads are
// answered meanwhile, a write is answered only once its group is committed,
// and a connection's answers keep the order of its requests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/sid.hpp"
#include "support/child_process.hpp"
#include "support/http_post.hpp"
#include "vadu_local/record_db.hpp"
#include "vadu_local/rpc_dispatch.hpp"
#include "vadu_local/service.hpp"
#include "vadu_local/writer_thread.hpp"

namespace zorv::vadu {
namespace {

using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Not a measure of speed: how long a test waits for what must happen
// before it gives up and reports the fault instead of hanging.
constexpr auto kGiveUp = std::chrono::seconds(60);

std::string record(std::string_view sid, std::string_view name) {
    return fmt::format("P:\nname = \"{}\"\nsid = \"{}\"\n", name, sid);
}

std::string call_body(std::string_view method, const json& params, std::string_view id = "1") {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string create_body(std::string_view name) {
    return call_body("business.person.set", json{{"obj", record("0000", name)}});
}

// The writer's hook: holds the commits it is asked to hold until released,
// notes each group's size, and fails the commits it is asked to fail.
class CommitGate {
  public:
    WriterHooks hooks() {
        return WriterHooks{[this](std::size_t writes) {
            std::unique_lock lock(mutex_);
            groups_.push_back(writes);
            if (fail_next_) {
                fail_next_ = false;
                throw std::runtime_error("the disk went away");
            }
            if (!hold_next_) return;
            hold_next_ = false;
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
        }};
    }
    void hold_next() {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
    }
    void fail_next() {
        std::lock_guard lock(mutex_);
        fail_next_ = true;
    }
    bool wait_until_holding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [this] { return holding_; });
    }
    // Lets a held commit go on, and holds no later one.
    void release() {
        std::lock_guard lock(mutex_);
        hold_next_ = false;
        holding_ = false;
        changed_.notify_all();
    }
    std::vector<std::size_t> groups() {
        std::lock_guard lock(mutex_);
        return groups_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_next_ = false, fail_next_ = false, holding_ = false;
    std::vector<std::size_t> groups_;
};

class TempDb {
  public:
    TempDb() : dir_(testing::make_temp_dir("vwr")) {
        auto opened = RecordDb::open((dir_ / "records.db").string());
        if (!opened) throw std::runtime_error(opened.error());
        db_ = std::move(*opened);
    }
    ~TempDb() {
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    RecordDb& db() { return *db_; }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<RecordDb> db_;
};

// Writes handed to the writer thread as the service hands them.
class WriterThreadTest : public ::testing::Test {
  protected:
    ~WriterThreadTest() override {
        gate_.release();
        writer_.stop();  // before the replies it writes to go
    }
    // Queues a write; its reply lands in replies_[index].
    void submit(std::size_t index, const std::string& body) {
        PreparedCall call = dispatcher_.prepare("business", std::string("coldane"), body);
        ASSERT_TRUE(std::holds_alternative<PendingWrite>(call));
        writer_.submit(std::move(std::get<PendingWrite>(call)), [this, index](std::string reply) {
            std::lock_guard lock(mutex_);
            replies_[index] = json::parse(reply);
            answered_.notify_all();
        });
    }
    bool wait_for_replies(std::size_t count) {
        std::unique_lock lock(mutex_);
        return answered_.wait_for(lock, kGiveUp, [&] { return replies_.size() == count; });
    }
    json read(std::string_view method, const json& params) {
        return json::parse(
            dispatcher_.handle("business", std::string("coldane"), call_body(method, params)));
    }

    TempDb temp_;
    RpcDispatcher dispatcher_{temp_.db()};
    CommitGate gate_;
    WriterThread writer_{temp_.db(), gate_.hooks()};
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::size_t, json> replies_;
};

TEST_F(WriterThreadTest, WritesWaitingTogetherShareOneCommitAndEachGetsItsOwnReply) {
    gate_.hold_next();
    submit(0, create_body("w0"));
    ASSERT_TRUE(gate_.wait_until_holding());
    for (std::size_t i = 1; i < 5; ++i) submit(i, create_body(fmt::format("w{}", i)));
    gate_.release();
    ASSERT_TRUE(wait_for_replies(5));

    EXPECT_EQ(gate_.groups(), (std::vector<std::size_t>{1, 4}));
    std::vector<std::string> sids;
    for (std::size_t i = 0; i < 5; ++i) {
        const json& reply = replies_[i];
        ASSERT_TRUE(reply.contains("result")) << reply;
        std::string sid = reply["result"];
        EXPECT_EQ(read("business.person.get", {{"sid", sid}})["result"],
                  record(sid, fmt::format("w{}", i)));
        sids.push_back(sid);
    }
    EXPECT_EQ(read("business.person.list", json::object())["result"],
              fmt::format("{}", fmt::join(sids, "\n")));
}

TEST_F(WriterThreadTest, AFailedCommitFailsEveryWriteOfItsGroupAndKeepsNone) {
    gate_.hold_next();
    submit(0, create_body("kept"));
    ASSERT_TRUE(gate_.wait_until_holding());
    gate_.fail_next();
    submit(1, create_body("lost one"));
    submit(2, call_body("business.person.set", json{{"obj", record("00ab", "lost two")}}));
    gate_.release();
    ASSERT_TRUE(wait_for_replies(3));

    ASSERT_TRUE(replies_[0].contains("result")) << replies_[0];
    for (std::size_t i : {1, 2}) {
        EXPECT_EQ(replies_[i]["error"]["code"], rpc_code::kInternalError) << replies_[i];
        EXPECT_FALSE(replies_[i].contains("result"));
    }
    EXPECT_EQ(read("business.person.list", json::object())["result"], replies_[0]["result"]);
    EXPECT_EQ(read("business.person.get", {{"sid", "00ab"}})["error"]["code"],
              rpc_code::kRecordNotFound);

    // The writer goes on with the next group.
    submit(3, create_body("after"));
    ASSERT_TRUE(wait_for_replies(4));
    EXPECT_TRUE(replies_[3].contains("result")) << replies_[3];
}

// The service with one event loop: the connections of the held write and of
// the reads are served by the same thread.
class HeldWriterService : public ::testing::Test {
  protected:
    HeldWriterService() {
        service_.emplace(temp_.db(),
                         asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 1,
                         ServerLimits{}, gate_.hooks());
        port_ = service_->local_endpoint().port();
        running_ = std::thread([this] { service_->run(); });
    }
    ~HeldWriterService() override {
        gate_.release();
        service_->stop();
        running_.join();
    }
    // One call on a new connection: the reply object.
    json call(const std::string& context, std::string_view method, const json& params) {
        auto answer = testing::http_request(
            port_, "POST", "/zorv_vadu_business/rpc",
            {{"Content-Type", "application/json"}, {"X-Zorv-Context", context}},
            call_body(method, params));
        EXPECT_EQ(answer.status, 200u) << answer.body;
        return json::parse(answer.body);
    }
    std::string create(const std::string& context, std::string_view name) {
        return call(context, "business.person.set", {{"obj", record("0000", name)}})["result"];
    }

    TempDb temp_;
    CommitGate gate_;
    std::optional<Service> service_;
    std::uint16_t port_ = 0;
    std::thread running_;
};

TEST_F(HeldWriterService, ReadsAreAnsweredWhileAnotherConnectionsWriteWaitsForTheDisk) {
    std::string ada = create("pembry", "Ada");
    gate_.hold_next();
    auto held = std::async(std::launch::async, [&] { return create("coldane", "Bob"); });
    bool holding = gate_.wait_until_holding();
    if (!holding) gate_.release();
    ASSERT_TRUE(holding);

    auto reads = std::async(std::launch::async, [&] {
        return std::pair(call("pembry", "business.person.get", {{"sid", ada}}),
                         call("coldane", "business.person.list", json::object()));
    });
    bool answered = reads.wait_for(kGiveUp) == std::future_status::ready;
    gate_.release();
    ASSERT_TRUE(answered) << "the reads waited for the held write";
    auto [got, listed] = reads.get();
    EXPECT_EQ(got["result"], record(ada, "Ada"));
    EXPECT_EQ(listed["result"], "");  // the write is not committed yet

    std::string bob = held.get();
    ASSERT_TRUE(parse_sid(bob)) << bob;
    EXPECT_EQ(call("coldane", "business.person.list", json::object())["result"], bob);
}

// Requests sent one after the other without waiting (HTTP/1.1 pipelining):
// a read behind a held write on the same connection is answered after it,
// and sees it.
TEST_F(HeldWriterService, PipelinedRequestsAreAnsweredInTheirOrder) {
    std::string ada = create("coldane", "Ada");
    auto post = [](std::string_view body) {
        return fmt::format(
            "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: x\r\nX-Zorv-Context: coldane\r\n"
            "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
            body.size(), body);
    };
    std::string requests =
        post(call_body("business.person.set", {{"obj", record("0000", "Cy")}}, "1")) +
        post(call_body("business.person.list", json::object(), "2")) +
        post(call_body("business.person.get", {{"sid", ada}}, "3"));

    gate_.hold_next();
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(stream, asio::buffer(requests));
    ASSERT_TRUE(gate_.wait_until_holding());
    gate_.release();

    beast::flat_buffer buffer;
    std::vector<json> replies;
    for (int i = 0; i < 3; ++i) {
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        replies.push_back(json::parse(response.body()));
    }
    EXPECT_EQ(replies[0]["id"], "1");
    EXPECT_EQ(replies[1]["id"], "2");
    EXPECT_EQ(replies[2]["id"], "3");
    std::string cy = replies[0]["result"];
    EXPECT_EQ(replies[1]["result"], ada + "\n" + cy);
    EXPECT_EQ(replies[2]["result"], record(ada, "Ada"));
}

}  // namespace
}  // namespace zorv::vadu
