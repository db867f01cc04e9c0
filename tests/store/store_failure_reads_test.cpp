// Reads that the record store fails (no answer within the time limit, a
// failure of its own) are told apart from records it says it does not hold:
// the first fail a list loader, and give up the reads not yet sent; the
// second are left out of the list as before.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/list_loaders.hpp"
#include "store/read_failures.hpp"
#include "store/record_reads.hpp"
#include "store/store_ops_support.hpp"
#include "support/fake_http_server.hpp"

namespace zorv::store_failure_reads {

using nlohmann::json;
using testing::FakeReply;
using testing::LogCapture;

TEST(ReadFailure, TellsTheStoresNotFoundFromAFailedCall) {
    struct Case {
        RpcError error;
        AppError::Kind kind;
        bool timed_out;
    };
    RpcError unread_call = RpcError::rpc(-32001, "Record not found");
    unread_call.answers_no_call = true;
    const Case cases[] = {
        // Only the store's own answer for a record it does not hold, to the
        // call's own id, says so.
        {RpcError::rpc(-32001, "Record not found"), AppError::Kind::NotFound, false},
        // Every other error reply is the store's failure to read: an
        // overload's, a refusal, any other code, one that names no call.
        {unread_call, AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(404, "no such record"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(503, "Busy: too many requests"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(429, "Too many requests"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(0, "zero"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-1, "Unknown RPC error"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-31999, "gone"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32769, "gone"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32004, "Stopping: the record store is stopping"),
         AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32004, "Busy: too many writes are waiting"),
         AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32003, "Write not confirmed"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32000, "Missing context"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32002, "a server error"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32768, "reserved"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32602, "Invalid params"), AppError::Kind::StoreUnavailable, false},
        {RpcError::serialization("invalid UTF-8"), AppError::Kind::NotFound, false},
        {RpcError::timeout("Operation timed out"), AppError::Kind::StoreUnavailable, true},
        {RpcError::network("Connection refused"), AppError::Kind::StoreUnavailable, false},
        {RpcError::network("HTTP error: 502 Bad Gateway"), AppError::Kind::StoreUnavailable, false},
        {RpcError::deserialization("expected value"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32603, "Internal error"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32601, "Method not found"), AppError::Kind::StoreUnavailable, false},
        {RpcError::rpc(-32700, "Parse error"), AppError::Kind::StoreUnavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rpc_error_debug(c.error));
        const AppError e = read_failure(c.error, "Person", "00ab");
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.timed_out(), c.timed_out);
        if (c.kind == AppError::Kind::NotFound) {
            EXPECT_EQ(e.text(), "Not found: Person with id '00ab'");
        } else {
            // The cause for the log; an answer says only that the store failed.
            EXPECT_EQ(e.log_text(),
                      (c.timed_out ? "Record store timed out: " : "Record store unavailable: ") +
                          rpc_error_text(c.error));
            EXPECT_EQ(e.text(), store_unavailable_text(c.timed_out));
        }
    }
}

// A store of `kListed` persons "p000".."p099" over a scripted server: `held`
// is never answered (until the server stops), `missing` answered -32001,
// `failing` answered -32603. The client's time limit is short enough that a
// held read times out soon, and long enough that every answered read of a
// loaded machine comes within it.
class StalledStore : public ::testing::Test {
  protected:
    static constexpr int kListed = 100;

    void SetUp() override {
        server_.set_handler([this](const testing::RecordedRequest& request) {
            const json call = json::parse(request.body);
            const std::string method = call["method"];
            json reply = {{"jsonrpc", "2.0"}, {"id", call["id"]}};
            if (method == "business.person.list") {
                std::string list;
                for (int i = 0; i < kListed; ++i) list += fmt::format("p{:03}\n", i);
                reply["result"] = list;
                return FakeReply::json(reply.dump());
            }
            const std::string sid = call["params"]["sid"];
            std::lock_guard lock(mutex_);
            ++gets_;
            if (sid == held_) {
                FakeReply held = FakeReply::json(reply.dump());
                held.hold = true;
                return held;
            }
            if (sid == missing_)
                reply["error"] = {{"code", -32001}, {"message", "Record not found"}};
            else if (sid == failing_) {
                reply["error"] = failing_error_;
                if (failing_without_id_) reply["id"] = nullptr;
            } else
                reply["result"] = fmt::format("P:\nname = \"N{}\"\nsid = \"{}\"\n", sid, sid);
            return FakeReply::json(reply.dump());
        });
    }
    void TearDown() override { server_.stop(); }

    int gets() {
        std::lock_guard lock(mutex_);
        return gets_;
    }

    testing::FakeHttpServer server_;
    std::shared_ptr<Store> store_ = Store::with_base_url(
        "db", server_.base_url(),
        HttpTransportOptions{.total_timeout = std::chrono::milliseconds(2000)});
    std::mutex mutex_;
    std::string held_, missing_, failing_;
    json failing_error_ = {{"code", -32603}, {"message", "Internal error"}};
    bool failing_without_id_ = false;
    int gets_ = 0;
};

TEST_F(StalledStore, AReadThatTimesOutFailsTheListAndTheRestAreNotSent) {
    LogCapture log;
    held_ = "p001";
    auto all = load_all_persons(*store_, "larkmoor");
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind(), AppError::Kind::StoreUnavailable);
    EXPECT_TRUE(all.error().timed_out()) << all.error().text();
    // The reads after the held one stop being sent once it has timed out.
    EXPECT_LT(gets(), kListed);
    // Logged once, at ERROR, with the sid and the cause.
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, spdlog::level::err);
    EXPECT_TRUE(
        events[0].message.starts_with("load_all_persons(larkmoor): reading person p001 "
                                      "failed, the list is not loaded: Record store "
                                      "timed out: Network error: "))
        << events[0].message;
}

TEST_F(StalledStore, AStoreFailureOfOneReadFailsTheList) {
    failing_ = "p050";
    auto all = load_all_persons(*store_, "larkmoor");
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind(), AppError::Kind::StoreUnavailable);
    EXPECT_FALSE(all.error().timed_out());
}

// An unwell store never makes a record look deleted: every error reply but
// its not-found answer to the call's own id, however odd, fails the read
// and the list.
TEST_F(StalledStore, EveryErrorReplyButTheNotFoundAnswerFailsTheReadAndTheList) {
    struct Case {
        json error;
        bool without_id;
    };
    const Case cases[] = {
        {{{"code", 503}, {"message", "Busy: too many requests"}}, false},
        {{{"code", 429}, {"message", "Too many requests"}}, false},
        {{{"code", 500}, {"message", "Internal Server Error"}}, false},
        {{{"code", 1}, {"message", "failed"}}, false},
        {{{"code", -1}, {"message", "failed"}}, false},
        {{{"code", 0}, {"message", "failed"}}, false},
        {{{"code", -31999}, {"message", "failed"}}, false},
        {{{"message", "no code"}}, false},
        {{{"code", "-32001"}, {"message", "a code that is a string"}}, false},
        {{{"code", -32001.0}, {"message", "a code that is a float"}}, false},
        // Whole numbers outside 32 bits are no code, never one cut to 32
        // bits (the first two would be -32001).
        {{{"code", 4294935295}, {"message", "Record not found"}}, false},
        {{{"code", -4294999297}, {"message", "Record not found"}}, false},
        {{{"code", 2147483648}, {"message", "Record not found"}}, false},
        {{{"code", -2147483649}, {"message", "Record not found"}}, false},
        {"upstream timed out", false},
        {json::object(), false},
        {{{"code", -32001}, {"message", "Record not found"}}, true},
    };
    failing_ = "p005";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.dump() + (c.without_id ? " with a null id" : ""));
        failing_error_ = c.error;
        failing_without_id_ = c.without_id;
        auto one = load_person(*store_, failing_, "larkmoor");
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().kind(), AppError::Kind::StoreUnavailable) << one.error().text();
        auto all = load_all_persons(*store_, "larkmoor");
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().kind(), AppError::Kind::StoreUnavailable);
    }
}

TEST_F(StalledStore, ARecordTheStoreSaysIsMissingIsSkipped) {
    missing_ = "p007";
    auto all = load_all_persons(*store_, "larkmoor");
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kListed - 1));
    for (const PersonView& person : *all) EXPECT_NE(person.sid, "p007");
}

TEST_F(StalledStore, ASingleReadTellsATimeOutFromAMissingRecord) {
    held_ = "p001";
    missing_ = "p002";
    auto timed_out = load_person(*store_, "p001", "larkmoor");
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind(), AppError::Kind::StoreUnavailable);
    EXPECT_TRUE(timed_out.error().timed_out());
    auto missing = load_person(*store_, "p002", "larkmoor");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
}

}  // namespace zorv::store_failure_reads
