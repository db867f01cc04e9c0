// The local record store's writer thread and service in this process, with
// the writer held before its commit as a slow disk holds it and a large
// request's check held as a body of megabytes holds it: reads are answered
// meanwhile, a write is answered only once its group is committed, a
// connection's answers keep the order of its requests, a write is refused
// unrun rather than run late, a stop begins at once and answers every
// request it took or cut off (past its bound too), and a write whose flush
// failed is answered as what it is: not confirmed.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/sid.hpp"
#include "failing_flush_vfs.hpp"
#include "support/child_process.hpp"
#include "support/http_post.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/disk/log_bounds.hpp"
#include "vadu_local/http/incoming_body.hpp"
#include "vadu_local/service.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/writer_thread.hpp"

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

// A create too large to be checked on an event loop, yet small enough to be
// checked at once: a test holds its check open instead.
std::string large_create_body(std::string_view name) {
    std::string note(kCheckInPlaceBytes, 'x');
    return call_body("business.person.set",
                     json{{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n",
                                              name, note)}});
}

// A create whose check is a long one (the checking threads hold it apart
// from the short ones), yet a fraction of a megabyte.
std::string long_create_body(std::string_view name) {
    std::string note(kShortCheckBytes, 'x');
    return call_body("business.person.set",
                     json{{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n",
                                              name, note)}});
}

// The writer's hooks: holds the commits it is asked to hold until released,
// notes each group's size, and fails the commits it is asked to fail; counts
// the writes handed over, and holds the one it is asked to hold.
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
                           },
                           [this] {
                               std::unique_lock lock(mutex_);
                               ++submitted_;
                               changed_.notify_all();
                               if (!hold_next_submit_) return;
                               hold_next_submit_ = false;
                               holding_submit_ = true;
                               changed_.wait(lock, [this] { return !holding_submit_; });
                           }};
    }
    void hold_next() {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
    }
    // Lets a held commit go on and holds the next one.
    void release_and_hold_next() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        hold_next_ = true;
        changed_.notify_all();
    }
    bool wait_for_submits(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return submitted_ >= count; });
    }
    std::size_t submitted() {
        std::lock_guard lock(mutex_);
        return submitted_;
    }
    // Holds the next write handed over, as a long check of its request would.
    void hold_next_submit() {
        std::lock_guard lock(mutex_);
        hold_next_submit_ = true;
    }
    bool wait_until_submit_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [this] { return holding_submit_; });
    }
    void release_submit() {
        std::lock_guard lock(mutex_);
        hold_next_submit_ = holding_submit_ = false;
        changed_.notify_all();
    }
    void fail_next() {
        std::lock_guard lock(mutex_);
        fail_next_ = true;
    }
    bool wait_until_holding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [this] { return holding_; });
    }
    // Lets a held commit or write go on, and holds no later one.
    void release() {
        std::lock_guard lock(mutex_);
        hold_next_ = holding_ = false;
        hold_next_submit_ = holding_submit_ = false;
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
    bool hold_next_submit_ = false, holding_submit_ = false;
    std::size_t submitted_ = 0;
    std::vector<std::size_t> groups_;
};

// The service's other hooks: holds the next check asked, or every check of
// a long request, until released; counts the checks handed over and
// started; notes each request whose first bytes were read before the rest,
// and holds the next such one on its loop; notes each body that waits for
// room.
class CheckGate {
  public:
    ServiceHooks hooks(WriterHooks writer) {
        ServiceHooks hooks;
        hooks.writer = std::move(writer);
        hooks.checks.on_submit = [this](JobSize) {
            std::lock_guard lock(mutex_);
            ++submitted_;
            changed_.notify_all();
        };
        hooks.checks.before_run = [this](JobSize size) {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            if (!hold_next_ && !(hold_long_ && size == JobSize::Long)) return;
            hold_next_ = false;
            holding_ = true;
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
        };
        hooks.server.request_begun = [this] {
            std::unique_lock lock(mutex_);
            ++begun_;
            changed_.notify_all();
            if (!hold_next_begun_) return;
            hold_next_begun_ = false;
            holding_begun_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_begun_; });
        };
        hooks.server.waiting_for_room = [this] {
            std::lock_guard lock(mutex_);
            ++room_waits_;
            changed_.notify_all();
        };
        return hooks;
    }
    void hold_next() {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
    }
    // Holds every check of a long request as it starts, until release().
    void hold_long() {
        std::lock_guard lock(mutex_);
        hold_long_ = true;
    }
    bool wait_until_holding(std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return holding_ && held_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_next_ = holding_ = hold_long_ = false;
        hold_next_begun_ = holding_begun_ = false;
        changed_.notify_all();
    }
    bool wait_until_a_request_begun(std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return begun_ >= count; });
    }
    // Holds the loop as the next request begun starts to wait for the rest.
    void hold_next_begun() {
        std::lock_guard lock(mutex_);
        hold_next_begun_ = true;
    }
    bool wait_until_begun_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [this] { return holding_begun_; });
    }
    void release_begun() {
        std::lock_guard lock(mutex_);
        holding_begun_ = false;
        changed_.notify_all();
    }
    bool wait_for_submits(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return submitted_ >= count; });
    }
    bool wait_for_room_waits(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return room_waits_ >= count; });
    }
    std::size_t started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::size_t submitted() {
        std::lock_guard lock(mutex_);
        return submitted_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_next_ = false, hold_long_ = false, holding_ = false;
    bool hold_next_begun_ = false, holding_begun_ = false;
    std::size_t begun_ = 0, held_ = 0, started_ = 0, submitted_ = 0, room_waits_ = 0;
};

class TempDb {
  public:
    // `vfs`: the SQLite file layer to open it through; empty for the default.
    explicit TempDb(const std::string& vfs = {}) : dir_(testing::make_temp_dir("vwr")) {
        auto opened = RecordDb::open_on_vfs(path().string(), vfs);
        if (!opened) throw std::runtime_error(opened.error());
        db_ = std::move(*opened);
    }
    ~TempDb() {
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    RecordDb& db() { return *db_; }
    std::filesystem::path path() const { return dir_ / "records.db"; }
    const std::filesystem::path& dir() const { return dir_; }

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
    // Queues a write whose request was read at `read_at`; its reply lands
    // in replies_[index].
    void submit(std::size_t index, const std::string& body,
                WriterThread::Clock::time_point read_at = WriterThread::Clock::now(),
                DiskReserve::Claim claim = {}) {
        PreparedCall call = dispatcher_.prepare("business", std::string("coldane"), body);
        ASSERT_TRUE(std::holds_alternative<PendingWrite>(call));
        std::get<PendingWrite>(call).claim = std::move(claim);
        writer_.submit(
            std::move(std::get<PendingWrite>(call)),
            [this, index](std::string reply) {
                std::lock_guard lock(mutex_);
                replies_[index] = json::parse(reply);
                answered_.notify_all();
            },
            read_at);
    }
    bool wait_for_replies(std::size_t count) {
        std::unique_lock lock(mutex_);
        return answered_.wait_for(lock, kGiveUp, [&] { return replies_.size() == count; });
    }
    json read(std::string_view method, const json& params) {
        PreparedCall call =
            dispatcher_.prepare("business", std::string("coldane"), call_body(method, params));
        return json::parse(std::get<PendingRead>(call).run(RecordDb::kReaderWait));
    }

    TempDb temp_;
    LogThrottle log_;
    RpcDispatcher dispatcher_{temp_.db(), &log_};
    CommitGate gate_;
    const WriterLimits limits_{std::chrono::seconds(10), 4};
    WriterThread writer_{temp_.db(), limits_, gate_.hooks()};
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

// Every write of a group that fails as one (a disk another program filled)
// is answered as a storage failure and none kept; the failure is logged
// once, not a line a write (a second's stall between two answers may let
// one more through).
TEST_F(WriterThreadTest, AFailedCommitFailsEveryWriteOfItsGroupAndKeepsNone) {
    gate_.hold_next();
    submit(0, create_body("kept"));
    ASSERT_TRUE(gate_.wait_until_holding());
    gate_.fail_next();
    submit(1, create_body("lost one"));
    submit(2, call_body("business.person.set", json{{"obj", record("00ab", "lost two")}}));
    submit(3, create_body("lost three"));
    ::testing::internal::CaptureStderr();
    gate_.release();
    ASSERT_TRUE(wait_for_replies(4));
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(replies_[0].contains("result")) << replies_[0];
    for (std::size_t i : {1, 2, 3}) {
        EXPECT_EQ(replies_[i]["error"]["code"], rpc_code::kInternalError) << replies_[i];
        EXPECT_FALSE(replies_[i].contains("result"));
    }
    EXPECT_EQ(read("business.person.list", json::object())["result"], replies_[0]["result"]);
    EXPECT_EQ(read("business.person.get", {{"sid", "00ab"}})["error"]["code"],
              rpc_code::kRecordNotFound);
    std::size_t lines = 0;
    for (std::size_t at = 0;
         (at = log.find("vadu-local: storage error: ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LT(lines, 3u) << log;

    // The writer goes on with the next group.
    submit(4, create_body("after"));
    ASSERT_TRUE(wait_for_replies(5));
    EXPECT_TRUE(replies_[4].contains("result")) << replies_[4];
}

// A large record's claim on the disk holds past its reply, until a
// checkpoint has copied the whole log into the database: a read's snapshot
// taken before it keeps it in the log, and the claim with it, until the
// read ends. A write not kept gives its claim back before its reply.
TEST_F(WriterThreadTest, AKeptRecordsClaimHoldsUntilTheLogIsCopiedIntoTheDatabase) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    auto reserve = DiskReserve::with_reader({temp_.dir(), temp_.dir()}, [](const auto&) {
        return std::optional<DiskState>(
            DiskState{DiskReserve::kMostLogRoom + DiskReserve::kKeptForSmallWrites + 96 * kMiB, 1});
    });
    // The writer's claims go before the reserve, however the test ends.
    struct StopWriter {
        WriterThread& writer;
        ~StopWriter() { writer.stop(); }
    } stop_writer{writer_};
    // 30 MiB claims about 91 of the 96 free beside the log's room: it fits
    // only when no record of 10 MiB is claimed beside it.
    auto probe_fits = [&] { return bool(reserve->claim(30 * kMiB)); };
    auto large_claim = [&] {
        auto claim = reserve->claim(10 * kMiB);
        EXPECT_TRUE(claim);
        claim->wrote(10 * kMiB);  // its body has come
        return std::move(*claim);
    };
    submit(0, create_body("first"));
    ASSERT_TRUE(wait_for_replies(1));

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(temp_.path().c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM records;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    submit(1, create_body("large"), WriterThread::Clock::now(), large_claim());
    ASSERT_TRUE(wait_for_replies(2));
    ASSERT_TRUE(replies_[1].contains("result")) << replies_[1];
    EXPECT_FALSE(probe_fits()) << "the record's claim went before it was in the database";

    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    while (!probe_fits() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(probe_fits()) << "the claim was never given back once the read ended";

    gate_.fail_next();
    submit(2, create_body("lost"), WriterThread::Clock::now(), large_claim());
    ASSERT_TRUE(wait_for_replies(3));
    EXPECT_TRUE(replies_[2].contains("error")) << replies_[2];
    EXPECT_TRUE(probe_fits()) << "a write not kept still claims the disk";
}

TEST_F(WriterThreadTest, WritesAreRefusedUnrunWhenTooManyWaitOrTheyWaitedTooLong) {
    gate_.hold_next();
    submit(0, create_body("held"));
    ASSERT_TRUE(gate_.wait_until_holding());
    // Its wait ends while it waits behind the held commit: its client may
    // have given up.
    const auto soon_too_late = std::chrono::seconds(1);
    submit(1, create_body("too late"),
           WriterThread::Clock::now() - limits_.max_wait + soon_too_late);
    for (std::size_t i = 2; i < 5; ++i) submit(i, create_body(fmt::format("w{}", i)));
    submit(5, create_body("one too many"));  // the queue holds four
    // Handed over past its wait (its check ended late): never queued.
    submit(6, create_body("checked too late"),
           WriterThread::Clock::now() - limits_.max_wait - std::chrono::seconds(1));
    ASSERT_TRUE(wait_for_replies(2)) << "a write past the bound waits instead of being refused";
    std::this_thread::sleep_for(soon_too_late + std::chrono::milliseconds(500));
    gate_.release();
    ASSERT_TRUE(wait_for_replies(7));

    struct Refused {
        std::size_t index;
        std::string_view message;
    };
    for (const Refused& refused :
         {Refused{1, "Write timed out: it waited too long for the disk and was not kept"},
          Refused{5, "Busy: too many writes are waiting; the write was not kept"},
          Refused{
              6,
              "Write timed out: its request took too long to be checked, and it was not kept"}}) {
        const json& reply = replies_[refused.index];
        EXPECT_EQ(reply["error"]["code"], rpc_code::kWriteNotTaken) << reply;
        EXPECT_EQ(reply["error"]["message"], refused.message);
    }
    std::vector<std::string> kept;
    for (std::size_t i : {0, 2, 3, 4}) {
        ASSERT_TRUE(replies_[i].contains("result")) << replies_[i];
        kept.push_back(replies_[i]["result"]);
    }
    EXPECT_EQ(read("business.person.list", json::object())["result"],
              fmt::format("{}", fmt::join(kept, "\n")));
    EXPECT_EQ(gate_.groups(), (std::vector<std::size_t>{1, 3}));
}

TEST_F(WriterThreadTest, AStoppedWriterRefusesTheWritesWaitingAndFinishesTheGroupUnderWay) {
    gate_.hold_next();
    submit(0, create_body("under way"));
    ASSERT_TRUE(gate_.wait_until_holding());
    submit(1, create_body("waiting"));
    auto stopped = std::async(std::launch::async, [this] { writer_.stop(); });
    ASSERT_TRUE(wait_for_replies(1));
    gate_.release();
    stopped.get();
    submit(2, create_body("after the stop"));
    ASSERT_TRUE(wait_for_replies(3));

    ASSERT_TRUE(replies_[0].contains("result")) << replies_[0];
    for (std::size_t i : {1, 2}) {
        EXPECT_EQ(replies_[i]["error"]["code"], rpc_code::kWriteNotTaken) << replies_[i];
        EXPECT_TRUE(replies_[i]["error"]["message"].get<std::string>().starts_with("Stopping"));
    }
    EXPECT_EQ(read("business.person.list", json::object())["result"], replies_[0]["result"]);
}

// A disk whose flush fails: the commit's log frames, its commit mark with
// them, were written before the flush, so the write may be on disk.
TEST(FailedFlush, AWriteWhoseFlushFailedIsAnsweredNotConfirmedForItMayBeKept) {
    TempDb temp(testing::FailingFlushVfs::vfs_name());
    RpcDispatcher dispatcher(temp.db());
    WriterThread writer(temp.db());
    auto write = [&](std::string_view name) {
        PreparedCall call =
            dispatcher.prepare("business", std::string("coldane"), create_body(name));
        std::promise<json> reply;
        writer.submit(
            std::move(std::get<PendingWrite>(call)),
            [&reply](std::string body) { reply.set_value(json::parse(body)); },
            WriterThread::Clock::now());
        return reply.get_future().get();
    };
    json kept = write("before");
    ASSERT_TRUE(kept.contains("result")) << kept;

    testing::FailingFlushVfs::fail_flushes(true);
    json unconfirmed = write("unconfirmed");
    // What a crash now leaves on disk: the files as they are.
    std::filesystem::path crashed = temp.dir() / "crashed";
    std::filesystem::create_directory(crashed);
    for (std::string_view suffix : {"", "-wal"}) {
        std::filesystem::copy_file(temp.path().string() + std::string(suffix),
                                   crashed / ("records.db" + std::string(suffix)));
    }
    testing::FailingFlushVfs::fail_flushes(false);

    EXPECT_EQ(unconfirmed["error"]["code"], rpc_code::kWriteNotConfirmed) << unconfirmed;
    EXPECT_EQ(unconfirmed["error"]["message"],
              "Write not confirmed: the write could not be confirmed; it may have been kept");
    // The store goes on writing.
    json after = write("after");
    ASSERT_TRUE(after.contains("result")) << after;
    writer.stop();

    // Recovery after the crash keeps the write answered "not confirmed":
    // answering it "failed" would have been untrue.
    auto recovered = RecordDb::open((crashed / "records.db").string());
    ASSERT_TRUE(recovered) << recovered.error();
    auto sids = (*recovered)->list(RecordKind{"coldane", "business", "person"});
    ASSERT_TRUE(sids);
    EXPECT_EQ(sids->size(), 2u);
}

// The writer on a database whose file's flushes (a copy of the log into it
// flushes them; a commit flushes only the log) a test fails or holds, on a
// disk of 96 MiB free beside the log's room, where a large record's claim
// can be seen.
class LogCopyTest : public ::testing::Test {
  protected:
    ~LogCopyTest() override {
        testing::FailingFlushVfs::release_database_flush();
        testing::FailingFlushVfs::fail_database_flushes(false);
        writer_.stop();  // its claims go before the reserve
    }
    std::future<json> write(std::string_view name, DiskReserve::Claim claim = {}) {
        PreparedCall call =
            dispatcher_.prepare("business", std::string("coldane"), create_body(name));
        std::get<PendingWrite>(call).claim = std::move(claim);
        auto reply = std::make_shared<std::promise<json>>();
        writer_.submit(
            std::move(std::get<PendingWrite>(call)),
            [reply](std::string body) { reply->set_value(json::parse(body)); },
            WriterThread::Clock::now());
        return reply->get_future();
    }
    // A create of a record of `bytes`, the `i`th.
    std::future<json> write_of(std::size_t bytes, int i) {
        PreparedCall call = dispatcher_.prepare(
            "business", std::string("coldane"),
            call_body("business.person.set",
                      json{{"obj", fmt::format("P:\nname = \"n{}\"\nnote = \"{}\"\nsid = "
                                               "\"0000\"\n",
                                               i, std::string(bytes, 'x'))}}));
        auto reply = std::make_shared<std::promise<json>>();
        writer_.submit(
            std::move(std::get<PendingWrite>(call)),
            [reply](std::string body) { reply->set_value(json::parse(body)); },
            WriterThread::Clock::now());
        return reply->get_future();
    }
    // A record of 10 MiB whose body has come.
    DiskReserve::Claim large_claim() {
        auto claim = reserve_->claim(10 * kMiB);
        EXPECT_TRUE(claim);
        claim->wrote(10 * kMiB);
        return std::move(*claim);
    }
    // 30 MiB claims about 91 of the 96 free beside the log's room: it fits
    // only when no record of 10 MiB is claimed beside it.
    bool claim_held() { return !reserve_->claim(30 * kMiB); }
    bool claim_given_back() {
        const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
        while (claim_held() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !claim_held();
    }

    static constexpr std::uint64_t kMiB = 1024 * 1024;
    TempDb temp_{testing::FailingFlushVfs::vfs_name()};
    RpcDispatcher dispatcher_{temp_.db()};
    std::unique_ptr<DiskReserve> reserve_ =
        DiskReserve::with_reader({temp_.dir(), temp_.dir()}, [](const auto&) {
            return std::optional<DiskState>(DiskState{
                DiskReserve::kMostLogRoom + DiskReserve::kKeptForSmallWrites + 96 * kMiB, 1});
        });
    WriterThread writer_{temp_.db()};
};

// A copy of the log into the database held on its flush, as a slow disk
// holds it, holds no write: the writer commits on meanwhile.
TEST_F(LogCopyTest, AWriteCommitsWhileACopyOfTheLogIsHeld) {
    testing::FailingFlushVfs::hold_next_database_flush();
    json large = write("large", large_claim()).get();
    ASSERT_TRUE(large.contains("result")) << large;
    ASSERT_TRUE(testing::FailingFlushVfs::wait_until_database_flush_held(kGiveUp))
        << "the log was never copied for the record's claim";

    auto small = write("small");
    ASSERT_EQ(small.wait_for(kGiveUp), std::future_status::ready)
        << "the write waited for the copy of the log";
    json reply = small.get();
    EXPECT_TRUE(reply.contains("result")) << reply;
    EXPECT_TRUE(claim_held()) << "the claim went before its record was copied";

    testing::FailingFlushVfs::release_database_flush();
    EXPECT_TRUE(claim_given_back()) << "the claim was never given back once the copy ended";
}

// A copy that fails (the database file's flush fails, as a disk that cannot
// take the copy fails it) is tried again after a pause that doubles, and
// its cause is logged once; the record's claim is kept while the copy is
// owed, and given back once a copy succeeds.
TEST_F(LogCopyTest, ACopyThatFailsIsTriedLessOftenAndSaidOnceAndItsClaimWaits) {
    const std::size_t failed_before = testing::FailingFlushVfs::database_flushes_failed().size();
    ::testing::internal::CaptureStderr();
    testing::FailingFlushVfs::fail_database_flushes(true);
    json large = write("large", large_claim()).get();
    EXPECT_TRUE(large.contains("result")) << large;

    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    auto failed = testing::FailingFlushVfs::database_flushes_failed();
    while (failed.size() < failed_before + 4 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        failed = testing::FailingFlushVfs::database_flushes_failed();
    }
    const bool tried_four_times = failed.size() >= failed_before + 4;
    EXPECT_TRUE(tried_four_times) << "the failed copy was not tried again";
    // The pauses after the first three failures: 0.2, 0.4, 0.8 s.
    if (tried_four_times) {
        EXPECT_GE(failed[failed_before + 3] - failed[failed_before + 2],
                  4 * LogCopier::kFirstFailurePause)
            << "the pause after a failed copy did not grow";
    }
    EXPECT_TRUE(claim_held()) << "the claim went while its record's copy failed";

    testing::FailingFlushVfs::fail_database_flushes(false);
    EXPECT_TRUE(claim_given_back()) << "the claim was never given back once a copy succeeded";
    writer_.stop();
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (std::size_t at = 0;
         (at = log.find("vadu-local: the log could not be copied into the database: ", at)) !=
         std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

// The cut-back of an idle log meets no write: it runs only with nothing
// left to copy, the writer stalled between groups. So a write that comes
// while the database's file is flushed for the copy of an idle log (held,
// as a slow disk holds it) is kept, not held behind a copy's write lock
// nor failed as a storage failure once the writer's busy wait ends.
TEST_F(LogCopyTest, AWriteThatComesAsAnIdleLogIsCopiedIsKept) {
    constexpr int kRecords = 60;  // 6 MiB: a copy beside them at 4, the rest left
    testing::FailingFlushVfs::hold_next_database_flush();
    for (int i = 0; i < kRecords; ++i) {
        json reply = write_of(100 * 1024, i).get();
        ASSERT_TRUE(reply.contains("result")) << reply;
    }
    ASSERT_TRUE(testing::FailingFlushVfs::wait_until_database_flush_held(kGiveUp))
        << "no copy ran beside the writes";
    testing::FailingFlushVfs::release_database_flush_holding_the_next();
    ASSERT_TRUE(testing::FailingFlushVfs::wait_until_database_flush_held(kGiveUp))
        << "the idle log was never copied";
    ASSERT_GT(temp_.db().log_file_bytes(), log_bounds::kCutBackAbove);

    auto late = write_of(1000, kRecords);
    ASSERT_EQ(late.wait_for(kGiveUp), std::future_status::ready)
        << "the write met the copy of the idle log";
    const json reply = late.get();
    EXPECT_TRUE(reply.contains("result")) << reply;
    testing::FailingFlushVfs::release_database_flush();
}

// The writer beside a read a test holds open on a connection of its own, as
// a long list holds one: its snapshot holds the part of the log it may read,
// so no copy can let the log start over until it ends.
class LogBoundTest : public ::testing::Test {
  protected:
    explicit LogBoundTest(std::chrono::milliseconds max_wait = std::chrono::seconds(60))
        : writer_(temp_.db(), WriterLimits{max_wait, 1024}) {}
    ~LogBoundTest() override {
        writer_.stop();
        end_read();
    }
    void begin_read() {
        ASSERT_EQ(sqlite3_open_v2(temp_.path().c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(reader_, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr),
            SQLITE_OK);
    }
    void end_read() {
        if (!reader_) return;
        sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader_);
        reader_ = nullptr;
    }
    // A create of a record of kRecord bytes.
    std::future<json> write(int i) {
        PreparedCall call = dispatcher_.prepare(
            "business", std::string("coldane"),
            call_body("business.person.set",
                      json{{"obj", fmt::format("P:\nname = \"n{}\"\nnote = \"{}\"\nsid = "
                                               "\"0000\"\n",
                                               i, std::string(kRecord, 'x'))}}));
        auto reply = std::make_shared<std::promise<json>>();
        writer_.submit(
            std::move(std::get<PendingWrite>(call)),
            [reply](std::string body) { reply->set_value(json::parse(body)); },
            WriterThread::Clock::now());
        return reply->get_future();
    }
    std::uint64_t log_file() { return temp_.db().log_file_bytes(); }

    static constexpr std::uint64_t kMiB = 1024 * 1024;
    static constexpr std::uint64_t kRecord = 100 * 1024;
    // Writes enough to pass the log's bound by half again.
    static constexpr int kPastTheBound = static_cast<int>(3 * log_bounds::kStallAt / 2 / kRecord);
    TempDb temp_;
    RpcDispatcher dispatcher_{temp_.db()};
    WriterThread writer_;
    sqlite3* reader_ = nullptr;
};

// With a read held open on a connection of its own, as another process's
// read held on the database file, no copy lets the log start over: the
// writer stalls for it once, within its bound on a stall, and the writes go
// on past the log's bound, every one kept; once the read ends, the next
// copy starts the log over.
TEST_F(LogBoundTest, AReadHeldOpenStallsTheWritesOnceAndTheLogStartsOverOnceItEnds) {
    ASSERT_TRUE(write(0).get().contains("result"));
    begin_read();
    std::uint64_t largest = 0;
    for (int i = 1; i <= kPastTheBound; ++i) {
        auto reply = write(i);
        ASSERT_EQ(reply.wait_for(kGiveUp), std::future_status::ready)
            << "write " << i << " waited for the read to end";
        const json body = reply.get();
        ASSERT_TRUE(body.contains("result")) << "write " << i << ": " << body;
        largest = std::max(largest, log_file());
    }
    EXPECT_GT(largest, log_bounds::kStallAt + kMiB) << "the log never passed its bound";
    end_read();
    bool started_over = false;
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    for (int i = kPastTheBound + 1; !started_over && std::chrono::steady_clock::now() < give_up;
         ++i) {
        ASSERT_TRUE(write(i).get().contains("result"));
        started_over = temp_.db().log_bytes() < log_bounds::kStallAt;
        if (!started_over) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(started_over) << "the log never started over once the read ended";
}

// Once the writes pause, the log is copied and its file cut back, with no
// write to start it over.
TEST_F(LogBoundTest, OnceTheWritesPauseTheLogIsCutBackWithoutAnotherWrite) {
    ASSERT_TRUE(write(0).get().contains("result"));
    begin_read();
    for (int i = 1; i <= static_cast<int>(2 * log_bounds::kCutBackAbove / kRecord); ++i)
        ASSERT_TRUE(write(i).get().contains("result"));
    ASSERT_GT(log_file(), log_bounds::kCutBackAbove);
    end_read();
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    while (log_file() > log_bounds::kCutBackAbove && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(log_file(), log_bounds::kCutBackAbove) << "the log stayed at its peak";
}

class LogBoundShortWait : public LogBoundTest {
  protected:
    LogBoundShortWait() : LogBoundTest(std::chrono::seconds(8)) {}
};

// A read that never ends, with writes that may wait 8 s: the stall for it
// takes 1 s at most, so no write is refused as timed out; the writes go on
// past the bound, and the stop ends with the read held.
TEST_F(LogBoundShortWait, AReadThatNeverEndsTimesNoWriteOutNorHoldsTheStop) {
    ASSERT_TRUE(write(0).get().contains("result"));
    begin_read();
    for (int i = 1; i <= kPastTheBound; ++i) {
        auto reply = write(i);
        ASSERT_EQ(reply.wait_for(kGiveUp), std::future_status::ready) << "write " << i;
        const json body = reply.get();
        ASSERT_TRUE(body.contains("result")) << "write " << i << ": " << body;
    }
    EXPECT_GT(log_file(), log_bounds::kStallAt + kMiB) << "the log never passed its bound";
    writer_.stop();  // with the read still held
}

// The service with one event loop: the connections of the held write, of
// the held check and of the reads are served by the same thread.
class HeldWriterService : public ::testing::Test {
  protected:
    enum class Signals { Ignored, Stop };
    explicit HeldWriterService(ServiceLimits limits = {}, Signals signals = Signals::Ignored) {
        service_ = Service::with_test_hooks(
            temp_.db(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 1, limits,
            checks_.hooks(gate_.hooks()));
        if (signals == Signals::Stop) service_->stop_on_signals();
        port_ = service_->local_endpoint().port();
        running_ = std::async(std::launch::async, [this] { service_->run(); });
    }
    ~HeldWriterService() override {
        gate_.release();
        checks_.release();
        service_->stop();
        if (running_.valid()) running_.wait();
    }
    // Whether run() has returned, giving up after kGiveUp.
    bool wait_until_run_returns() {
        return running_.wait_for(kGiveUp) == std::future_status::ready;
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
    CheckGate checks_;
    std::unique_ptr<Service> service_;
    std::uint16_t port_ = 0;
    std::future<void> running_;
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
            "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: "
            "coldane\r\n"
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

// Reads one response from `stream` (whose io_context runs nothing else),
// giving up after kGiveUp: the read's error, or none.
beast::error_code read_response(asio::io_context& io, beast::tcp_stream& stream,
                                beast::flat_buffer& buffer,
                                http::response<http::string_body>& response) {
    beast::error_code result;
    stream.expires_after(kGiveUp);
    http::async_read(stream, buffer, response,
                     [&](beast::error_code error, std::size_t) { result = error; });
    io.restart();
    io.run();
    return result;
}

// A stop takes no new connection or request, answers the write it took
// once its group is committed, then returns.
TEST_F(HeldWriterService, AStopAnswersTheWriteItTookAndTakesNoNewOne) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    auto request = [](std::string_view body) {
        http::request<http::string_body> request(http::verb::post, "/zorv_vadu_business/rpc", 11);
        request.set(http::field::host, "127.0.0.1");
        request.set("X-Zorv-Context", "coldane");
        request.body() = std::string(body);
        request.prepare_payload();
        return request;
    };
    // A kept-alive connection, idle once its request is answered.
    asio::io_context io;
    beast::tcp_stream idle(io);
    idle.connect(endpoint);
    beast::flat_buffer idle_buffer;
    http::write(idle, request(call_body("business.person.list", json::object())));
    http::response<http::string_body> first;
    ASSERT_FALSE(read_response(io, idle, idle_buffer, first));
    ASSERT_TRUE(first.keep_alive());

    gate_.hold_next();
    auto held = std::async(std::launch::async, [&] {
        asio::io_context own;
        beast::tcp_stream stream(own);
        stream.connect(endpoint);
        http::write(stream, request(create_body("Ada")));
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        EXPECT_FALSE(read_response(own, stream, buffer, response));
        return response;
    });
    bool holding = gate_.wait_until_holding();
    if (!holding) gate_.release();
    ASSERT_TRUE(holding);
    service_->stop();

    // The idle connection is closed without an answer, and no new one is taken.
    http::response<http::string_body> none;
    EXPECT_EQ(read_response(io, idle, idle_buffer, none), http::error::end_of_stream);
    beast::tcp_stream refused(io);
    beast::error_code connect_error;
    refused.socket().connect(endpoint, connect_error);
    EXPECT_EQ(connect_error, asio::error::connection_refused);

    gate_.release();
    auto answered = held.get();
    EXPECT_EQ(answered.result(), http::status::ok);
    EXPECT_FALSE(answered.keep_alive());
    ASSERT_EQ(answered.result(), http::status::ok);
    std::string sid = json::parse(answered.body())["result"];
    running_.get();  // run() returns once the answer is sent
    auto stored = temp_.db().get(RecordKind{"coldane", "business", "person"}, sid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, record(sid, "Ada"));
}

// A client that gave up (closed its connection) before the write's group
// started: the write is never run. A half-closed connection still reads the
// answer, which says so.
TEST_F(HeldWriterService, AWriteWhoseClientHasClosedItsConnectionIsNotRun) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    gate_.hold_next();
    auto held = std::async(std::launch::async, [&] { return create("coldane", "held"); });
    bool holding = gate_.wait_until_holding();
    if (!holding) gate_.release();
    ASSERT_TRUE(holding);

    asio::io_context io;
    beast::tcp_stream gone(io);
    gone.connect(endpoint);
    http::request<http::string_body> request(http::verb::post, "/zorv_vadu_business/rpc", 11);
    request.set(http::field::host, "127.0.0.1");
    request.set("X-Zorv-Context", "coldane");
    request.body() = create_body("gone");
    request.prepare_payload();
    http::write(gone, request);
    gone.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
    gate_.release();

    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    ASSERT_FALSE(read_response(io, gone, buffer, answer));
    json refused = json::parse(answer.body());
    EXPECT_EQ(refused["error"]["code"], rpc_code::kWriteNotTaken) << refused;
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("Client gone"));
    EXPECT_EQ(call("coldane", "business.person.list", json::object())["result"], held.get());
}

// Calls the service, each body on a connection of its own and all at once,
// from one thread of their own; keeps each answer, or none when the
// connection ended without one.
class Callers {
  public:
    Callers(std::uint16_t port, std::vector<std::string> bodies) : answers_(bodies.size()) {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        for (std::size_t i = 0; i < bodies.size(); ++i)
            asio::co_spawn(io_, call(endpoint, i, std::move(bodies[i])), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Callers() {
        io_.stop();
        thread_.join();
    }
    // Whether `count` calls have an answer, giving up after kGiveUp.
    bool wait_for_answers(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return answered_ >= count; });
    }
    // Each call's answer once every call has ended, giving up after kGiveUp.
    std::vector<std::optional<json>> answers() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGiveUp, [&] { return ended_ == answers_.size(); });
        return answers_;
    }

  private:
    asio::awaitable<void> call(asio::ip::tcp::endpoint endpoint, std::size_t index,
                               std::string body) {
        constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
        beast::tcp_stream stream(co_await asio::this_coro::executor);
        stream.expires_after(kGiveUp);
        http::request<http::string_body> request(http::verb::post, "/zorv_vadu_business/rpc", 11);
        request.set(http::field::host, "127.0.0.1");
        request.set("X-Zorv-Context", "coldane");
        request.body() = std::move(body);
        request.prepare_payload();
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        auto [connect_error] = co_await stream.async_connect(endpoint, kUseTuple);
        beast::error_code error = connect_error;
        if (!error)
            std::tie(error, std::ignore) = co_await http::async_write(stream, request, kUseTuple);
        if (!error)
            std::tie(error, std::ignore) =
                co_await http::async_read(stream, buffer, response, kUseTuple);
        std::lock_guard lock(mutex_);
        if (!error) {
            answers_[index] = json::parse(response.body());
            ++answered_;
        }
        ++ended_;
        changed_.notify_all();
    }

    asio::io_context io_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<json>> answers_;
    std::size_t answered_ = 0, ended_ = 0;
    std::thread thread_;
};

// A stop whose bound is short: the writer is held past it.
class StopPastItsBound : public HeldWriterService {
  protected:
    static constexpr std::chrono::milliseconds kBound{300};
    StopPastItsBound() : HeldWriterService(ServiceLimits{{}, {}, kBound}) {}

    // Checks that each answer is the truth about the database: a sid under
    // which the write's record is stored, or the stop's refusal of a write
    // that is not. `names[i]` is the name the i-th write stored; `kept`
    // gets the sids answered.
    void check_answers(const std::vector<std::optional<json>>& answers,
                       const std::vector<std::string>& names, std::set<std::string>& kept) {
        const RecordKind people{"coldane", "business", "person"};
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (!answers[i]) {
                ADD_FAILURE() << names[i] << " got no answer";
                continue;
            }
            const json& answer = *answers[i];
            if (answer.contains("result")) {
                std::string sid = answer["result"];
                auto stored = temp_.db().get(people, sid);
                ASSERT_TRUE(stored && *stored) << names[i] << " answered kept but not stored";
                EXPECT_TRUE((*stored)->starts_with(fmt::format("P:\nname = \"{}\"\n", names[i])))
                    << **stored;
                EXPECT_TRUE((*stored)->ends_with(fmt::format("sid = \"{}\"\n", sid))) << **stored;
                kept.insert(sid);
            } else {
                EXPECT_EQ(answer["error"]["code"], rpc_code::kWriteNotTaken) << answer;
                EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("Stopping"))
                    << answer;
            }
        }
        // Nothing else is stored: no refused write.
        auto listed = temp_.db().list(people);
        EXPECT_TRUE(listed && std::set<std::string>(listed->begin(), listed->end()) == kept);
    }
};

// Writes waiting behind a commit that outlasts the bound: the group being
// committed is kept and answered, every other write is refused, and each
// answer reaches its client.
TEST_F(StopPastItsBound, EveryWriteTakenIsAnsweredAndOnlyTheAnsweredKeptAreStored) {
    gate_.hold_next();
    Callers first(port_, {create_body("w0")});
    ASSERT_TRUE(gate_.wait_until_holding());
    constexpr std::size_t kWaiting = WriterThread::kMaxGroup + 72;
    std::vector<std::string> names{"w0"}, bodies;
    for (std::size_t i = 1; i <= kWaiting; ++i) {
        names.push_back(fmt::format("w{}", i));
        bodies.push_back(create_body(names.back()));
    }
    Callers waiting(port_, bodies);
    ASSERT_TRUE(gate_.wait_for_submits(1 + kWaiting));
    // The next group, as many writes as one commit takes, is held past the bound.
    gate_.release_and_hold_next();
    ASSERT_TRUE(gate_.wait_until_holding());
    service_->stop();

    // While that commit is still under way, the writes left waiting are
    // refused and their answers sent.
    bool refusals_sent = waiting.wait_for_answers(kWaiting - WriterThread::kMaxGroup);
    gate_.release();
    EXPECT_TRUE(refusals_sent) << "the writes refused past the bound got no answer";
    ASSERT_TRUE(wait_until_run_returns());

    std::vector<std::optional<json>> answers = first.answers();
    for (auto& answer : waiting.answers()) answers.push_back(std::move(answer));
    std::set<std::string> kept;
    check_answers(answers, names, kept);
    EXPECT_EQ(kept.size(), 1 + WriterThread::kMaxGroup);
}

// A large request whose check is still under way when the bound passes
// (held open here as a body of megabytes holds it), on the loop of a write
// whose commit is under way at the bound: the request is refused at once and
// never handed on to be committed, and the committed write's answer reaches
// its client while the check still runs.
TEST_F(StopPastItsBound, AWriteStillBeingCheckedAtTheBoundIsRefusedAndAnswered) {
    gate_.hold_next();
    Callers held(port_, {create_body("held")});
    ASSERT_TRUE(gate_.wait_until_holding());
    checks_.hold_next();
    Callers checking(port_, {large_create_body("large")});
    ASSERT_TRUE(checks_.wait_until_holding());
    service_->stop();

    bool refusal_sent = checking.wait_for_answers(1);
    gate_.release();
    bool committed_answered = held.wait_for_answers(1);
    checks_.release();
    EXPECT_TRUE(refusal_sent) << "the write checked past the bound got no answer";
    EXPECT_TRUE(committed_answered) << "the write committed at the bound got no answer";
    ASSERT_TRUE(wait_until_run_returns());
    std::vector<std::optional<json>> answers = held.answers();
    answers.push_back(checking.answers()[0]);
    std::set<std::string> kept;
    check_answers(answers, {"held", "large"}, kept);
    EXPECT_EQ(kept.size(), 1u) << "only the write committing at the bound is kept";
    EXPECT_EQ(gate_.submitted(), 1u) << "the write checked past the bound reached the writer";
}

// The one event loop, checking nothing itself while a large request is
// checked: reads on other connections are answered meanwhile.
TEST_F(HeldWriterService, ReadsAreAnsweredWhileALargeRequestIsChecked) {
    std::string ada = create("pembry", "Ada");
    checks_.hold_next();
    Callers large(port_, {large_create_body("large")});
    bool holding = checks_.wait_until_holding();
    if (!holding) checks_.release();
    ASSERT_TRUE(holding);

    auto reads = std::async(std::launch::async, [&] {
        return std::pair(call("pembry", "business.person.get", {{"sid", ada}}),
                         call("coldane", "business.person.list", json::object()));
    });
    bool answered = reads.wait_for(kGiveUp) == std::future_status::ready;
    checks_.release();
    ASSERT_TRUE(answered) << "the reads waited for the large request's check";
    auto [got, listed] = reads.get();
    EXPECT_EQ(got["result"], record(ada, "Ada"));
    EXPECT_EQ(listed["result"], "");

    std::optional<json> created = large.answers()[0];
    ASSERT_TRUE(created && created->contains("result"));
    EXPECT_EQ(call("coldane", "business.person.list", json::object())["result"],
              (*created)["result"]);
}

// A stop that comes while a request's body is still arriving: the request
// is not taken, and its client is told so rather than left with a closed
// connection that may have kept its write.
TEST_F(HeldWriterService, ARequestPartWayReadWhenAStopComesIsRefusedWithAnAnswer) {
    std::string body = create_body("cut off");
    std::string head = fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: coldane\r\n"
        "Content-Length: {}\r\n\r\n",
        body.size());
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(stream, asio::buffer(head + body.substr(0, body.size() / 2)));
    ASSERT_TRUE(checks_.wait_until_a_request_begun());
    service_->stop();

    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    ASSERT_FALSE(read_response(io, stream, buffer, answer)) << "no answer";
    EXPECT_FALSE(answer.keep_alive());
    json refused = json::parse(answer.body());
    EXPECT_EQ(refused["error"]["code"], rpc_code::kWriteNotTaken) << refused;
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("Stopping")) << refused;
    stream.close();
    ASSERT_TRUE(wait_until_run_returns());
    auto listed = temp_.db().list(RecordKind{"coldane", "business", "person"});
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(gate_.submitted(), 0u);
}

// A stop by signal, with a short bound, while the one event loop's large
// write is being checked (held open as a body of megabytes holds it).
class VaduLocalStop : public HeldWriterService {
  protected:
    VaduLocalStop() : HeldWriterService(ServiceLimits{{}, {}, kBound}, Signals::Stop) {}
    static constexpr std::chrono::milliseconds kBound{300};
};

// The signal is taken at once: no new connection is taken while the check
// still runs. At the bound the write is refused and answered, never handed
// on to be committed, and nothing of it is stored.
TEST_F(VaduLocalStop, ALargeWriteSentJustBeforeAStopIsAnsweredAsTheDatabaseHasIt) {
    checks_.hold_next();
    Callers large(port_, {large_create_body("large")});
    ASSERT_TRUE(checks_.wait_until_holding());
    std::raise(SIGTERM);

    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    asio::io_context io;
    beast::error_code connect_error;
    for (auto give_up = std::chrono::steady_clock::now() + kGiveUp;
         connect_error != asio::error::connection_refused &&
         std::chrono::steady_clock::now() < give_up;) {
        asio::ip::tcp::socket probe(io);
        probe.connect(endpoint, connect_error);
        if (connect_error != asio::error::connection_refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool stop_began = connect_error == asio::error::connection_refused;
    bool answered = stop_began && large.wait_for_answers(1);
    checks_.release();
    EXPECT_TRUE(stop_began) << "the stop waited for the check";
    ASSERT_TRUE(answered) << "the write being checked at the bound got no answer";

    json refused = *large.answers()[0];
    EXPECT_EQ(refused["error"]["code"], rpc_code::kWriteNotTaken) << refused;
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("Stopping")) << refused;
    ASSERT_TRUE(wait_until_run_returns());
    auto listed = temp_.db().list(RecordKind{"coldane", "business", "person"});
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty()) << "refused, but stored";
    EXPECT_EQ(gate_.submitted(), 0u) << "the write checked past the bound reached the writer";
}

// A head's own deadline, here a second, far inside the idle limit.
class HeadDeadline : public HeldWriterService {
  protected:
    static ServiceLimits limits() {
        ServiceLimits limits;
        limits.server.head_timeout = std::chrono::seconds(1);
        return limits;
    }
    HeadDeadline() : HeldWriterService(limits()) {}
};

// A head that begins and stalls is cut when its deadline passes, with no
// answer; a connection beside it that has sent nothing is still open then,
// and its request, sent after, is answered.
TEST_F(HeadDeadline, AStalledHeadIsCutAndAnIdleConnectionIsNot) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    asio::io_context io;
    beast::tcp_stream stalled(io), idle(io);
    stalled.connect(endpoint);
    idle.connect(endpoint);
    const auto began = std::chrono::steady_clock::now();
    asio::write(stalled,
                asio::buffer(std::string_view("POST /zorv_vadu_business/rpc HTTP/1.1\r\n")));

    beast::flat_buffer buffer;
    http::response<http::string_body> none;
    EXPECT_EQ(read_response(io, stalled, buffer, none), http::error::end_of_stream)
        << "the stalled head was not cut";
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));

    const std::string body = call_body("business.person.list", json::object());
    asio::write(idle,
                asio::buffer(fmt::format(
                    "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: "
                    "coldane\r\nContent-Length: {}\r\n\r\n{}",
                    body.size(), body)));
    http::response<http::string_body> listed;
    ASSERT_FALSE(read_response(io, idle, buffer, listed)) << "the idle connection was closed";
    EXPECT_EQ(json::parse(listed.body())["result"], "");
}

// One checking thread for long checks and one for short checks only, and a
// short wait for writes: long checks are held open as bodies of megabytes hold
// them, and ordinary writes come beside them.
class BesideLongChecks : public HeldWriterService {
  protected:
    // The wait of a write in the tests that wait past it.
    static constexpr std::chrono::milliseconds kWait{200};
    static ServiceLimits limits(std::chrono::milliseconds wait) {
        ServiceLimits limits;
        limits.writer.max_wait = wait;
        limits.check_threads = 1;
        return limits;
    }
    BesideLongChecks() : HeldWriterService(limits(kGiveUp)) {}
    explicit BesideLongChecks(ServiceLimits limits) : HeldWriterService(limits) {}

    static std::string message(const std::optional<json>& answer) {
        if (!answer || !answer->contains("error")) return answer ? answer->dump() : "no answer";
        return (*answer)["error"]["message"];
    }
    std::set<std::string> stored() {
        auto listed = temp_.db().list(RecordKind{"coldane", "business", "person"});
        return listed ? std::set<std::string>(listed->begin(), listed->end())
                      : std::set<std::string>{"(unreadable)"};
    }
};

// An ordinary write over the size checked on the loop, sent while long
// checks hold the threads that take them and another long one waits: it is
// checked, committed and answered meanwhile.
TEST_F(BesideLongChecks, AnOrdinaryWriteIsKeptWhileLongChecksHoldTheirThreads) {
    checks_.hold_long();
    Callers first(port_, {long_create_body("long 1")});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers second(port_, {long_create_body("long 2")});
    ASSERT_TRUE(checks_.wait_for_submits(2));

    Callers ordinary(port_, {large_create_body("ordinary")});
    bool answered = ordinary.wait_for_answers(1);
    checks_.release();
    ASSERT_TRUE(answered) << "the ordinary write waited behind the long checks";
    auto kept = ordinary.answers()[0];
    ASSERT_TRUE(kept && kept->contains("result")) << message(kept);
    EXPECT_TRUE(stored().contains((*kept)["result"]));
}

// A long request whose write's wait passes while it waits to be checked is
// refused as it comes to a thread, and never checked; the one held past the
// wait in its check is refused for its check, not for the disk it never
// waited for. Nothing of either is kept.
class BesideLongChecksWithAShortWait : public BesideLongChecks {
  protected:
    BesideLongChecksWithAShortWait() : BesideLongChecks(limits(kWait)) {}
};

TEST_F(BesideLongChecksWithAShortWait, ARequestPastItsWaitIsRefusedForWhatItWaitedFor) {
    checks_.hold_long();
    Callers held(port_, {long_create_body("held")});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers waiting(port_, {long_create_body("waiting")});
    ASSERT_TRUE(checks_.wait_for_submits(2));
    // Past both requests' wait: refused whenever a thread takes them.
    std::this_thread::sleep_for(kWait + std::chrono::milliseconds(100));
    checks_.release();

    auto refused_waiting = waiting.answers()[0];
    auto refused_held = held.answers()[0];
    EXPECT_TRUE(message(refused_waiting)
                    .starts_with("Timed out: the request waited too long to be checked"))
        << message(refused_waiting);
    EXPECT_TRUE(message(refused_held)
                    .starts_with("Write timed out: its request took too long to be checked"))
        << message(refused_held);
    EXPECT_EQ((*refused_waiting)["error"]["code"], rpc_code::kWriteNotTaken);
    EXPECT_EQ((*refused_held)["error"]["code"], rpc_code::kWriteNotTaken);
    EXPECT_EQ(checks_.started(), 1u) << "the request past its wait was checked";
    EXPECT_TRUE(gate_.groups().empty()) << "a write past its wait was committed";
    EXPECT_TRUE(stored().empty());
}

// A long request whose client closes its connection while it waits to be
// checked is never checked.
TEST_F(BesideLongChecks, ARequestWhoseClientHasGoneIsNeverChecked) {
    checks_.hold_long();
    Callers held(port_, {long_create_body("held")});
    ASSERT_TRUE(checks_.wait_until_holding());
    {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        http::request<http::string_body> request(http::verb::post, "/zorv_vadu_business/rpc", 11);
        request.set(http::field::host, "127.0.0.1");
        request.set("X-Zorv-Context", "coldane");
        request.body() = long_create_body("gone");
        request.prepare_payload();
        http::write(stream, request);
        ASSERT_TRUE(checks_.wait_for_submits(2));
    }  // closed
    // Taken after the gone one by the one thread for long checks: once it
    // is answered, the gone one has had its outcome.
    Callers after(port_, {long_create_body("after")});
    ASSERT_TRUE(checks_.wait_for_submits(3));
    checks_.release();
    std::set<std::string> kept;
    for (Callers* callers : {&held, &after}) {
        auto answer = callers->answers()[0];
        ASSERT_TRUE(answer && answer->contains("result")) << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    EXPECT_EQ(checks_.started(), 2u) << "the request whose client had gone was checked";
    EXPECT_EQ(gate_.submitted(), 2u);
    EXPECT_EQ(stored(), kept);
}

// Room for one long body at a time: the body limit just over a long body,
// and the room the least that takes it (beside the eighth kept for
// ordinary writes). A second long body waits unread while the first is held
// in its check, and an ordinary write goes past it; the second is read,
// checked and kept once the first is done.
class WithRoomForOneLongBody : public BesideLongChecks {
  protected:
    static ServiceLimits limits(std::chrono::milliseconds wait) {
        ServiceLimits limits = BesideLongChecks::limits(wait);
        limits.server.max_body_bytes = long_create_body("").size() + 64;
        limits.max_held_body_bytes = BodyRoom::least_limit_for(limits.server.max_body_bytes);
        return limits;
    }
    explicit WithRoomForOneLongBody(std::chrono::milliseconds wait = kGiveUp)
        : BesideLongChecks(limits(wait)) {}
};

TEST_F(WithRoomForOneLongBody, ABodyPastTheRoomIsReadOnceRoomFreesAndOrdinaryWritesGoOn) {
    checks_.hold_long();
    Callers first(port_, {long_create_body("long 1")});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers second(port_, {long_create_body("long 2")});
    ASSERT_TRUE(checks_.wait_for_room_waits(1)) << "the second body was read past the room";
    Callers ordinary(port_, {large_create_body("ordinary")});
    bool ordinary_answered = ordinary.wait_for_answers(1);
    EXPECT_EQ(checks_.submitted(), 2u) << "the body waiting for room was handed on";
    checks_.release();
    EXPECT_TRUE(ordinary_answered) << "the ordinary write waited for the long body's room";

    std::set<std::string> kept;
    for (Callers* callers : {&first, &second, &ordinary}) {
        auto answer = callers->answers()[0];
        ASSERT_TRUE(answer && answer->contains("result")) << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    EXPECT_EQ(stored(), kept);
}

// A body that waits for room as long as a write may wait is refused, never
// checked and not kept; a stop refuses at once one that waits.
class WithRoomForOneLongBodyAndAShortWait : public WithRoomForOneLongBody {
  protected:
    WithRoomForOneLongBodyAndAShortWait() : WithRoomForOneLongBody(kWait) {}
};

TEST_F(WithRoomForOneLongBodyAndAShortWait, ABodyThatWaitedTooLongForRoomIsRefusedUnread) {
    checks_.hold_long();
    Callers first(port_, {long_create_body("long 1")});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers second(port_, {long_create_body("long 2")});
    bool refused_while_held = second.wait_for_answers(1);
    checks_.release();
    ASSERT_TRUE(refused_while_held);
    auto refused = second.answers()[0];
    EXPECT_TRUE(message(refused).starts_with("Busy: too many large requests are being checked"))
        << message(refused);
    EXPECT_EQ((*refused)["error"]["code"], rpc_code::kWriteNotTaken);
    // The first, held past the wait in its check, is refused too.
    EXPECT_TRUE(message(first.answers()[0]).starts_with("Write timed out"))
        << message(first.answers()[0]);
    EXPECT_EQ(checks_.submitted(), 1u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(WithRoomForOneLongBody, AStopRefusesABodyWaitingForRoomAtOnce) {
    checks_.hold_long();
    Callers first(port_, {long_create_body("long 1")});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers second(port_, {long_create_body("long 2")});
    ASSERT_TRUE(checks_.wait_for_room_waits(1));
    service_->stop();
    bool refused_while_held = second.wait_for_answers(1);
    checks_.release();
    ASSERT_TRUE(refused_while_held) << "the body waiting for room held the stop";
    EXPECT_TRUE(message(second.answers()[0]).starts_with("Stopping"))
        << message(second.answers()[0]);
    ASSERT_TRUE(wait_until_run_returns());
    EXPECT_EQ(checks_.submitted(), 1u);
}

// A stop that comes as a request's body is still arriving, its loop held
// (by a hook) as the stop is asked for, so that the rest of the body has come
// by the time the loop reads again: the request is not taken, and its
// client is answered at once, whether the rest came whole or its client
// goes on sending; the stop then ends without waiting for its bound.
class StopWhileABodyArrives : public HeldWriterService,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(StopWhileABodyArrives, TheRequestIsRefusedAndTheStopIsNotHeld) {
    const bool rest_whole = GetParam();
    // Small enough to be checked on the loop, long enough to trickle for
    // longer than any stop takes.
    const std::string body = create_body(std::string(3000, 'n'));
    const std::string head = fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: coldane\r\n"
        "Content-Length: {}\r\n\r\n",
        body.size());
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    checks_.hold_next_begun();
    asio::write(stream, asio::buffer(head + body.substr(0, 100)));
    ASSERT_TRUE(checks_.wait_until_begun_held());
    std::size_t sent = 100;
    if (rest_whole) {
        asio::write(stream, asio::buffer(body.substr(sent)));
        sent = body.size();
    } else {
        asio::write(stream, asio::buffer(body.substr(sent, 10)));
        sent += 10;
    }
    const auto stop_asked = std::chrono::steady_clock::now();
    service_->stop();
    checks_.release_begun();

    // The client goes on sending, a few bytes at a time, until the stop has
    // ended or its body is all sent.
    std::atomic<bool> stopped{false};
    auto sending = std::async(std::launch::async, [&] {
        for (; sent < body.size() && !stopped; sent += 1) {
            beast::error_code error;
            asio::write(stream.socket(), asio::buffer(body.substr(sent, 1)), error);
            if (error) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sent;
    });
    bool returned = wait_until_run_returns();
    const auto stop_took = std::chrono::steady_clock::now() - stop_asked;
    stopped = true;
    sending.wait();
    ASSERT_TRUE(returned);
    EXPECT_LT(stop_took, ServiceLimits{}.stop_timeout) << "the stop waited for its bound";

    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    ASSERT_FALSE(read_response(io, stream, buffer, answer)) << "no answer";
    json refused = json::parse(answer.body());
    EXPECT_EQ(refused["error"]["code"], rpc_code::kWriteNotTaken) << refused;
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("Stopping")) << refused;
    auto listed = temp_.db().list(RecordKind{"coldane", "business", "person"});
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty()) << "the request cut off by the stop was kept";
    EXPECT_EQ(gate_.submitted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RestOfTheBody, StopWhileABodyArrives, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Whole" : "Trickling"; });

// The head of a request to the business endpoint, its body framed by `framing`.
std::string post_head(std::string_view framing) {
    return fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: coldane\r\n"
        "Content-Type: application/json\r\n{}\r\n\r\n",
        framing);
}

// `body` sent in chunks of `piece` bytes, and the last chunk.
std::string chunked(std::string_view body, std::size_t piece) {
    std::string framed;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        std::string_view part = body.substr(at, piece);
        framed += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    return framed + "0\r\n\r\n";
}

// A create whose body is `bytes` long.
std::string create_of_size(std::size_t bytes, std::string_view name) {
    auto with_note = [&](std::size_t note) {
        return call_body(
            "business.person.set",
            json{{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n", name,
                                     std::string(note, 'x'))}});
    };
    const std::size_t bare = with_note(0).size();
    return with_note(bytes > bare ? bytes - bare : 0);
}

// A connection written to byte by byte as its test says, as a client that
// does not send what its head announced writes.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port) : stream_(io_) {
        stream_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void send(std::string_view bytes) {
        beast::error_code ignored;
        asio::write(stream_.socket(), asio::buffer(bytes), ignored);
    }
    // The reply object, or none when the connection ended first (giving up
    // after kGiveUp).
    std::optional<json> answer() {
        http::response<http::string_body> response;
        if (read_response(io_, stream_, buffer_, response)) return std::nullopt;
        return json::parse(response.body());
    }
    // The status of the next response, an interim one (`100 Continue`)
    // included, or none when the connection ended first.
    std::optional<unsigned> status() {
        http::response<http::string_body> response;
        if (read_response(io_, stream_, buffer_, response)) return std::nullopt;
        return response.result_int();
    }
    void close() {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }
    // Whether an answer (or the connection's end) has begun to come.
    bool answering() {
        beast::error_code ignored;
        return stream_.socket().available(ignored) > 0;
    }

  private:
    asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

bool starts_with(const std::optional<json>& answer, std::string_view text) {
    return answer && answer->contains("error") &&
           (*answer)["error"]["message"].get<std::string>().starts_with(text);
}

// Room for one long body, and a few seconds' wait for writes.
class ForAFewSeconds : public WithRoomForOneLongBody {
  protected:
    static constexpr std::chrono::seconds kFewSeconds{4};
    ForAFewSeconds() : WithRoomForOneLongBody(kFewSeconds) {}
};

// A head that announces a long body and sends none of it, or its first
// 8 KiB and no more: another client's long create is read and kept, not
// kept out until its wait passes, and the body that stopped is cut (after
// its first second, or when its wait ends) with its answer, nothing of it
// kept.
class ABodyThatStops : public ForAFewSeconds, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ABodyThatStops, HoldsNoRoomFromOtherClientsAndIsCut) {
    const std::string body = long_create_body("promised");
    RawConnection promised(port_);
    promised.send(post_head(fmt::format("Content-Length: {}", body.size())) +
                  body.substr(0, GetParam()));
    ASSERT_TRUE(checks_.wait_until_a_request_begun());

    Callers other(port_, {long_create_body("other")});
    auto kept = other.answers()[0];
    ASSERT_TRUE(kept && kept->contains("result")) << message(kept);
    auto cut = promised.answer();
    EXPECT_TRUE(starts_with(cut, "Timed out: the request's body came too slowly"))
        << (cut ? cut->dump() : "no answer");
    EXPECT_EQ(stored(), std::set<std::string>{(*kept)["result"].get<std::string>()});
}

INSTANTIATE_TEST_SUITE_P(SentOfIt, ABodyThatStops, ::testing::Values(0, 8 * 1024),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Nothing")
                                                    : fmt::format("{}Bytes", info.param);
                         });

// While a long body holds the room: a chunked create of a few hundred bytes
// and a chunked list take none and are answered at once; a chunked long
// create comes to its file, waits for room to be checked, and is kept once
// the room frees.
TEST_F(ForAFewSeconds, AChunkedRequestIsCountedByWhatArrives) {
    checks_.hold_long();
    Callers first(port_, {long_create_body("first")});
    ASSERT_TRUE(checks_.wait_until_holding());

    RawConnection create(port_), list(port_), long_create(port_);
    create.send(post_head("Transfer-Encoding: chunked") + chunked(create_body("short"), 64));
    list.send(post_head("Transfer-Encoding: chunked") +
              chunked(call_body("business.person.list", json::object()), 16));
    auto created = create.answer();
    auto listed = list.answer();
    auto sending = std::async(std::launch::async, [&] {
        long_create.send(post_head("Transfer-Encoding: chunked") +
                         chunked(long_create_body("chunked"), 4096));
    });
    bool long_waits = checks_.wait_for_room_waits(1);
    checks_.release();
    sending.wait();
    ASSERT_TRUE(created && created->contains("result")) << message(created);
    // The list may come before the short create is kept or after it.
    ASSERT_TRUE(listed && listed->contains("result")) << message(listed);
    EXPECT_TRUE((*listed)["result"] == "" || (*listed)["result"] == (*created)["result"])
        << listed->dump();
    EXPECT_TRUE(long_waits) << "the chunked long body was checked past the room";

    auto long_created = long_create.answer();
    auto first_created = first.answers()[0];
    ASSERT_TRUE(long_created && long_created->contains("result")) << message(long_created);
    ASSERT_TRUE(first_created && first_created->contains("result")) << message(first_created);
    EXPECT_EQ(stored(), (std::set<std::string>{(*created)["result"], (*long_created)["result"],
                                               (*first_created)["result"]}));
}

// A client that waits for `100 Continue` before it sends its body, as curl
// does for large ones: it is told at once, and its body read and kept,
// whatever its size or framing. One whose body would be refused is answered
// at once instead, and never sends it.
TEST_F(ForAFewSeconds, AClientThatWaitsForContinueIsToldAndItsBodyKept) {
    const std::string small = create_body("small"), long_body = long_create_body("long");
    struct Case {
        const char* what;
        std::string framing, body;
    };
    const std::vector<Case> cases{
        {"small", fmt::format("Content-Length: {}", small.size()), small},
        {"long", fmt::format("Content-Length: {}", long_body.size()), long_body},
        {"chunked", "Transfer-Encoding: chunked", chunked(long_body, 16 * 1024)},
    };
    std::set<std::string> kept;
    for (const Case& c : cases) {
        RawConnection client(port_);
        client.send(post_head(c.framing + "\r\nExpect: 100-continue"));
        EXPECT_EQ(client.status(), 100u) << c.what;
        client.send(c.body);
        auto answer = client.answer();
        ASSERT_TRUE(answer && answer->contains("result")) << c.what << ": " << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    RawConnection too_large(port_);
    too_large.send(post_head(
        fmt::format("Content-Length: {}\r\nExpect: 100-continue", long_body.size() + 1000)));
    EXPECT_EQ(too_large.status(), 413u);
    EXPECT_EQ(stored(), kept);
}

// A head's deadline of a second, inside a write's wait of many: a body may
// still come past the one and within the other.
class HeadDeadlineInsideTheWait : public BesideLongChecks {
  protected:
    static constexpr std::chrono::seconds kHeadTimeout{1};
    static ServiceLimits limits() {
        ServiceLimits limits = BesideLongChecks::limits(std::chrono::seconds(20));
        limits.server.head_timeout = kHeadTimeout;
        return limits;
    }
    HeadDeadlineInsideTheWait() : BesideLongChecks(limits()) {}

    // Whether a head begun now, its first line only, is cut: the deadline
    // of every head begun before it has passed by then.
    bool a_later_head_is_cut() {
        RawConnection later(port_);
        later.send("POST /zorv_vadu_business/rpc HTTP/1.1\r\n");
        return !later.status();
    }
};

// A body over 4 KiB, or chunked, has its own bounds once its head is read:
// its rest, sent after its head's deadline and within its wait, is read and
// the request answered and kept.
TEST_F(HeadDeadlineInsideTheWait, ABodyPastItsHeadsDeadlineIsKeptWithinItsWait) {
    const std::string long_body = create_of_size(90 * 1024, "long");
    struct Case {
        const char* what;
        std::string framing, framed;
    };
    const std::vector<Case> cases{
        {"long", fmt::format("Content-Length: {}", long_body.size()), long_body},
        {"chunked", "Transfer-Encoding: chunked", chunked(create_body("chunked"), 64)},
    };
    std::set<std::string> kept;
    std::size_t begun = 0;
    for (const Case& c : cases) {
        RawConnection client(port_);
        const std::size_t first = c.framed.size() / 4;
        client.send(post_head(c.framing) + c.framed.substr(0, first));
        ASSERT_TRUE(checks_.wait_until_a_request_begun(++begun)) << c.what;
        ASSERT_TRUE(a_later_head_is_cut()) << c.what;
        ++begun;
        client.send(c.framed.substr(first));
        auto answer = client.answer();
        ASSERT_TRUE(answer && answer->contains("result")) << c.what << ": " << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    EXPECT_EQ(stored(), kept);
}

// A body of up to 4 KiB of known length keeps its head's deadline, also
// once told `100 Continue`: sent after a head begun later than its own was
// cut, it is never read. Its head is told well after that later head began,
// so a deadline begun anew at `100 Continue` would end after the later
// head's. A head not told within its deadline on a machine too slow for it
// shows nothing, and is tried again; one cut before it is a fault.
TEST_F(HeadDeadlineInsideTheWait, ASmallBodyAfterContinueHasWhatItsHeadHad) {
    const std::string body = create_body("small");
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    std::size_t begun = 0;
    for (bool told = false; !told;) {
        RawConnection client(port_);
        const auto first_sent = std::chrono::steady_clock::now();
        client.send("POST /zorv_vadu_business/rpc HTTP/1.1\r\n");
        ASSERT_TRUE(checks_.wait_until_a_request_begun(++begun));
        auto later_cut = std::async(std::launch::async, [this] { return a_later_head_is_cut(); });
        ASSERT_TRUE(checks_.wait_until_a_request_begun(++begun));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.send(
            fmt::format("Host: 127.0.0.1\r\nX-Zorv-Context: coldane\r\nContent-Length: "
                        "{}\r\nExpect: 100-continue\r\n\r\n",
                        body.size()));
        told = client.status() == 100u;
        const auto waited = std::chrono::steady_clock::now() - first_sent;
        ASSERT_TRUE(later_cut.get());
        if (!told) {
            ASSERT_GE(waited, kHeadTimeout) << "the head was cut before its deadline";
            ASSERT_LT(std::chrono::steady_clock::now(), give_up)
                << "the head was never told within its deadline";
            continue;
        }
        client.send(body);
        EXPECT_FALSE(client.answer()) << "the body was read past its head's deadline";
    }
    EXPECT_TRUE(stored().empty());
}

// Chunked creates sent together, each coming to its file and taking room
// once whole: every one is read and kept, checked one after another where
// the room takes one long body at a time, side by side where it takes more.
class ChunkedBodiesTogether : public BesideLongChecks,
                              public ::testing::WithParamInterface<std::size_t> {
  protected:
    static ServiceLimits limits(std::size_t bodies_of_room) {
        ServiceLimits limits = BesideLongChecks::limits(std::chrono::seconds(4));
        limits.server.max_body_bytes = long_create_body("").size() + 64;
        limits.max_held_body_bytes =
            bodies_of_room * BodyRoom::least_limit_for(limits.server.max_body_bytes);
        return limits;
    }
    ChunkedBodiesTogether() : BesideLongChecks(limits(GetParam())) {}
};

TEST_P(ChunkedBodiesTogether, AreAllReadAndKept) {
    constexpr std::size_t kBodies = 3;
    std::vector<std::unique_ptr<RawConnection>> clients;
    std::vector<std::future<void>> sending;
    for (std::size_t i = 0; i < kBodies; ++i)
        clients.push_back(std::make_unique<RawConnection>(port_));
    for (std::size_t i = 0; i < kBodies; ++i) {
        sending.push_back(std::async(std::launch::async, [&, i] {
            clients[i]->send(post_head("Transfer-Encoding: chunked") +
                             chunked(long_create_body(fmt::format("chunked {}", i)), 16 * 1024));
        }));
    }
    for (auto& sent : sending) sent.wait();
    std::set<std::string> kept;
    for (auto& client : clients) {
        auto answer = client->answer();
        ASSERT_TRUE(answer && answer->contains("result")) << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    EXPECT_EQ(stored(), kept);
}

INSTANTIATE_TEST_SUITE_P(RoomFor, ChunkedBodiesTogether, ::testing::Values(1, 3),
                         [](const auto& info) { return fmt::format("{}Bodies", info.param); });

// A body whose last bytes come 1.5 s late, of known length or chunked, as
// on a network that lost a packet: it can still come in time, so it is
// read and kept.
TEST_F(WithRoomForOneLongBody, ABodyThatPausesAndCanStillComeInTimeIsKept) {
    using namespace std::chrono_literals;
    const std::string body = create_of_size(8000, "paused");
    std::set<std::string> kept;
    for (bool is_chunked : {false, true}) {
        const std::string framed = is_chunked ? chunked(body, 1000) : body;
        RawConnection client(port_);
        client.send(post_head(is_chunked ? std::string("Transfer-Encoding: chunked")
                                         : fmt::format("Content-Length: {}", body.size())) +
                    framed.substr(0, 5000));
        std::this_thread::sleep_for(1500ms);
        client.send(framed.substr(5000));
        auto answer = client.answer();
        ASSERT_TRUE(answer && answer->contains("result"))
            << (is_chunked ? "chunked: " : "known length: ") << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    EXPECT_EQ(stored(), kept);
}

// A body limit of `MaxBody`, the least bound on the bodies held that takes
// the largest body beside the eighth kept for ordinary writes, and a few
// seconds' wait for writes.
template <std::size_t MaxBody>
class WithTheLeastRoomFor : public BesideLongChecks {
  protected:
    static constexpr std::size_t kMaxBody = MaxBody;
    static ServiceLimits limits() {
        ServiceLimits limits = BesideLongChecks::limits(std::chrono::seconds(4));
        limits.server.max_body_bytes = kMaxBody;
        limits.max_held_body_bytes = BodyRoom::least_limit_for(kMaxBody);
        return limits;
    }
    WithTheLeastRoomFor() : BesideLongChecks(limits()) {}
};
using WithRoomForOneBodyOf8MiB = WithTheLeastRoomFor<8 * 1024 * 1024>;

// A body sent steadily at about 1.5 MiB a second that would need more than
// its write's wait to come whole holds no room as it comes: another
// client's create is kept meanwhile, and it is cut when its wait ends.
TEST_F(WithRoomForOneBodyOf8MiB, ABodyThatCannotComeInTimeHoldsNoRoomAndIsCut) {
    using namespace std::chrono_literals;
    const std::string body = create_of_size(kMaxBody - 1024, "paced");
    constexpr std::size_t kPiece = 48 * 1024;  // every 31 ms
    RawConnection paced(port_);
    paced.send(post_head(fmt::format("Content-Length: {}", body.size())) + body.substr(0, kPiece));
    std::atomic<bool> stop_sending{false};
    auto sending = std::async(std::launch::async, [&] {
        for (std::size_t at = kPiece; at < body.size() && !stop_sending; at += kPiece) {
            std::this_thread::sleep_for(31ms);
            paced.send(body.substr(at, kPiece));
        }
    });
    ASSERT_TRUE(checks_.wait_until_a_request_begun());
    Callers other(port_, {create_of_size(1024 * 1024, "other")});
    auto kept = other.answers()[0];
    stop_sending = true;
    sending.wait();
    ASSERT_TRUE(kept && kept->contains("result")) << message(kept);
    auto cut = paced.answer();
    EXPECT_TRUE(starts_with(cut, "Timed out: the request's body came too slowly")) << message(cut);
    EXPECT_EQ(stored(), std::set<std::string>{(*kept)["result"].get<std::string>()});
}

// A body sent as a client at its own pace sends it: the bytes that come
// with its head, then pieces, each after a pause. A chunked one is sent as
// one chunk a piece, and its last chunk only when `ends`.
struct Paced {
    struct Piece {
        std::chrono::milliseconds after;
        std::size_t bytes;
    };
    const char* name;
    bool is_chunked;
    std::size_t bytes;  // of a body of known length
    std::size_t with_head;
    std::vector<Piece> pieces;
    bool ends = true;

    // `count` pieces of `bytes`, each `every` after the one before.
    static std::vector<Piece> every(std::chrono::milliseconds every, std::size_t bytes,
                                    std::size_t count) {
        return std::vector<Piece>(count, Piece{every, bytes});
    }

    // Sends it on `client`, stopping once an answer comes; the answer.
    std::optional<json> send(RawConnection& client) const {
        const std::string body = create_of_size(is_chunked ? 4 * 1024 * 1024 : bytes, name);
        std::size_t at = 0;
        auto next = [&](std::size_t count) {
            std::string_view part = std::string_view(body).substr(at, count);
            at += part.size();
            return is_chunked ? fmt::format("{:x}\r\n{}\r\n", part.size(), part)
                              : std::string(part);
        };
        client.send(post_head(is_chunked ? std::string("Transfer-Encoding: chunked")
                                         : fmt::format("Content-Length: {}", body.size())) +
                    next(with_head));
        for (const Piece& piece : pieces) {
            std::this_thread::sleep_for(piece.after);
            if (client.answering()) return client.answer();
            client.send(next(piece.bytes));
        }
        if (is_chunked && ends) client.send("0\r\n\r\n");
        return client.answer();
    }
};

void PrintTo(const Paced& paced, std::ostream* out) {
    *out << paced.name;
}

// Uploads sent at once, each on a connection of its own at its own pace.
class PacedUploads {
  public:
    PacedUploads(std::uint16_t port, const std::vector<Paced>& uploads) : uploads_(uploads) {
        for (const Paced& upload : uploads_) {
            clients_.push_back(std::make_unique<RawConnection>(port));
            sending_.push_back(
                std::async(std::launch::async,
                           [&upload, &client = *clients_.back()] { return upload.send(client); }));
        }
    }
    // The sids answered once every upload has ended: each must be kept.
    std::set<std::string> kept() {
        std::set<std::string> kept;
        for (std::size_t i = 0; i < uploads_.size(); ++i) {
            const auto answer = sending_[i].get();
            EXPECT_TRUE(answer && answer->contains("result"))
                << uploads_[i].name << ": " << (answer ? answer->dump() : "no answer");
            if (answer && answer->contains("result"))
                kept.insert((*answer)["result"].get<std::string>());
        }
        return kept;
    }

  private:
    const std::vector<Paced>& uploads_;
    std::vector<std::unique_ptr<RawConnection>> clients_;
    std::vector<std::future<std::optional<json>>> sending_;
};

// A body sent alone, with a write's wait of 4 s: whether its rate says it
// can come in time or not, nothing else wants its room, so it is read until
// its wait ends. One that comes by then is kept; one that does not is told
// it came too slowly, for its client spent the time, not the store.
class AloneAtItsOwnPace : public BesideLongChecks, public ::testing::WithParamInterface<Paced> {
  protected:
    static constexpr std::chrono::seconds kAlone{4};
    AloneAtItsOwnPace() : BesideLongChecks(limits(kAlone)) {}
};

TEST_P(AloneAtItsOwnPace, IsReadUntilItsWaitEnds) {
    const Paced& paced = GetParam();
    RawConnection client(port_);
    const auto sent = std::chrono::steady_clock::now();
    auto answer = paced.send(client);
    const bool kept = answer && answer->contains("result");
    if (paced.ends && !paced.is_chunked) {
        ASSERT_TRUE(kept) << message(answer);
        EXPECT_EQ(stored(), std::set<std::string>{(*answer)["result"].get<std::string>()});
    } else {
        EXPECT_TRUE(starts_with(answer, "Timed out: the request's body came too slowly"))
            << message(answer);
        // Its wait counts from its head, which was read after it was sent.
        EXPECT_GE(std::chrono::steady_clock::now() - sent, kAlone) << "cut before its wait ended";
        EXPECT_TRUE(stored().empty());
    }
}

using namespace std::chrono_literals;
INSTANTIATE_TEST_SUITE_P(
    Body, AloneAtItsOwnPace,
    ::testing::Values(
        // At 50 KB/s for 1.5 s an 800 KB body would need 16 s; then the
        // rest comes at once.
        Paced{"SlowStart", false, 800'000, 0,
              [] {
                  auto pieces = Paced::every(100ms, 5'000, 15);
                  pieces.push_back({0ms, 800'000});
                  return pieces;
              }()},
        // Half of it at once, then a pause longer than half the wait; small
        // enough that its check ends well within the wait on a busy machine.
        Paced{"Pause", false, 1'000'000, 500'000, {{2500ms, 500'000}}},
        // Bodies that cannot come in time.
        Paced{"HalfThenSlow", false, 2'000'000, 1'000'000, Paced::every(100ms, 2'560, 50), false},
        Paced{"AThirdThenSlow", false, 1'200'000, 400'000, Paced::every(100ms, 7'500, 60), false},
        Paced{"InBursts", false, 1'200'000, 100'000, Paced::every(400ms, 100'000, 11), false},
        Paced{"ChunkedThenNothing", true, 0, 100'000, {}, false},
        Paced{"ChunkedTrickle", true, 0, 5'000, Paced::every(300ms, 5'000, 20), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunked bodies that send part of themselves and stop, beside creates:
// the creates are read and kept, and each stopped body is cut when its
// wait ends, told it came too slowly.
class StalledBesideWaitingCreates : public BesideLongChecks {
  protected:
    static ServiceLimits limits() {
        ServiceLimits limits = BesideLongChecks::limits(std::chrono::seconds(4));
        limits.server.max_body_bytes = 1024 * 1024;
        limits.max_held_body_bytes = 4 * 1024 * 1024;
        return limits;
    }
    StalledBesideWaitingCreates() : BesideLongChecks(limits()) {}
};

TEST_F(StalledBesideWaitingCreates, TheStalledAreCutAndTheCreatesKept) {
    constexpr std::size_t kStalled = 8, kCreates = 5;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (std::size_t i = 0; i < kStalled; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(port_));
        const std::string body = create_of_size(200'000, fmt::format("stalled {}", i));
        stalled.back()->send(post_head("Transfer-Encoding: chunked") +
                             chunked(body, 20'000).substr(0, 200'000));
    }
    ASSERT_TRUE(checks_.wait_until_a_request_begun(kStalled));
    std::vector<std::string> creates;
    for (std::size_t i = 0; i < kCreates; ++i)
        creates.push_back(create_of_size(800'000, fmt::format("create {}", i)));
    Callers waiting(port_, creates);

    std::set<std::string> kept;
    for (const auto& answer : waiting.answers()) {
        ASSERT_TRUE(answer && answer->contains("result")) << message(answer);
        kept.insert((*answer)["result"].get<std::string>());
    }
    for (auto& client : stalled) {
        auto cut = client->answer();
        EXPECT_TRUE(starts_with(cut, "Timed out: the request's body came too slowly"))
            << message(cut);
    }
    EXPECT_EQ(stored(), kept);
}

// A body limit of 1 MiB, room for `Bodies` bodies of it at once beside the
// eighth kept for ordinary writes, and a write's wait of `Wait` seconds:
// bodies scaled down from a 32 MiB limit, each size in 32nds of the largest
// body; times are not scaled.
template <std::size_t Bodies, int Wait = 5>
class UnderPressure : public BesideLongChecks {
  protected:
    static constexpr std::size_t kMaxBody = 1024 * 1024;
    static constexpr std::size_t k32nd = kMaxBody / 32;
    static constexpr std::chrono::seconds kWait{Wait};
    static ServiceLimits limits() {
        ServiceLimits limits = BesideLongChecks::limits(kWait);
        limits.server.max_body_bytes = kMaxBody;
        limits.max_held_body_bytes = Bodies * BodyRoom::least_limit_for(kMaxBody);
        return limits;
    }
    UnderPressure() : BesideLongChecks(limits()) {}
};

// Sends each of `clients` one byte every 0.5 s, until `stop`.
void trickle(const std::vector<std::unique_ptr<RawConnection>>& clients,
             const std::atomic<bool>& stop) {
    using namespace std::chrono_literals;
    while (!stop) {
        for (int step = 0; step < 5 && !stop; ++step) std::this_thread::sleep_for(100ms);
        for (auto& client : clients) client->send("x");
    }
}

// Waits for `callers`' answers: each must be kept within `within` of
// `sent`. The sids kept.
std::set<std::string> kept_within(std::vector<std::optional<json>> answers,
                                  std::chrono::steady_clock::time_point sent,
                                  std::chrono::milliseconds within) {
    const auto took = std::chrono::steady_clock::now() - sent;
    std::set<std::string> kept;
    for (const auto& answer : answers) {
        EXPECT_TRUE(answer && answer->contains("result")) << (answer ? answer->dump() : "none");
        if (answer && answer->contains("result"))
            kept.insert((*answer)["result"].get<std::string>());
    }
    EXPECT_LT(took, within) << "the creates waited for the bodies beside them";
    return kept;
}

// Sixteen bodies that announce 28 32nds, send 5 KB, then a byte every
// 0.5 s, as many clients that trickle; five creates of a little over 8
// 32nds sent half a second later are all kept within 3 s. What trickles costs a
// connection and a little disk, never the memory a create waits for.
using RoomForTwoBodies = UnderPressure<2>;

TEST_F(RoomForTwoBodies, BodiesThatTrickleHoldNothingTheCreatesWaitFor) {
    using namespace std::chrono_literals;
    constexpr std::size_t kTricklers = 16;
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (std::size_t i = 0; i < kTricklers; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(port_));
        tricklers.back()->send(post_head(fmt::format("Content-Length: {}", 28 * k32nd)) +
                               create_of_size(28 * k32nd, "trickle").substr(0, 5000));
    }
    std::atomic<bool> stop{false};
    auto trickling = std::async(std::launch::async, [&] { trickle(tricklers, stop); });
    ASSERT_TRUE(checks_.wait_until_a_request_begun(2));
    std::this_thread::sleep_for(500ms);  // as clients that come a moment later
    std::vector<std::string> creates;
    for (std::size_t i = 0; i < 5; ++i)
        creates.push_back(create_of_size(300'000, fmt::format("create {}", i)));
    const auto sent = std::chrono::steady_clock::now();
    Callers create(port_, creates);
    const std::set<std::string> kept = kept_within(create.answers(), sent, 3s);
    stop = true;
    trickling.wait();
    EXPECT_EQ(kept.size(), creates.size());
    EXPECT_EQ(stored(), kept);
}

// An upload of 7 32nds of 1 MiB, small enough for an ordinary write's quick
// check: 16 KiB with its head, then pieces of `piece` every 50 ms, with a
// pause of `pause` more after `before` of them.
constexpr std::size_t kUploadBytes = 7 * 32 * 1024;

Paced steady_with_a_pause(const char* name, std::size_t piece, std::size_t before,
                          std::chrono::milliseconds pause) {
    constexpr std::size_t kWithHead = 16 * 1024;
    auto pieces = Paced::every(50ms, piece, (kUploadBytes - kWithHead + piece - 1) / piece);
    pieces[before].after += pause;
    return Paced{name, false, kUploadBytes, kWithHead, pieces};
}

Paced half_then_a_pause(const char* name, std::chrono::milliseconds pause) {
    return Paced{name, false, kUploadBytes, kUploadBytes / 2, {{pause, kUploadBytes / 2}}};
}

using RoomForOneBody = UnderPressure<1>;

// Four uploads that pause, and four creates of 12 32nds sent while they
// come, which hold the room for one body among themselves (an upload holds
// none until it has fully come): sent at 1.4 and 1.5 times the pace a
// write's wait of 5 s needs, with a pause of 0.3 s after a quarter or 0.5 s
// after a third, or half at once and the rest after a pause of 1.2 or
// 1.5 s. Each can still come in time, so each is kept; the creates are kept,
// or refused for the store's own waits.
TEST_F(RoomForOneBody, UploadsThatPauseBesideWaitingCreatesAreKept) {
    const std::vector<Paced> uploads{
        steady_with_a_pause("a quarter, then a pause of 0.3 s", 3'000, 17, 300ms),
        steady_with_a_pause("a third, then a pause of 0.5 s", 3'200, 19, 500ms),
        half_then_a_pause("half, then a pause of 1.2 s", 1200ms),
        half_then_a_pause("half, then a pause of 1.5 s", 1500ms)};
    PacedUploads sending(port_, uploads);
    ASSERT_TRUE(checks_.wait_until_a_request_begun(uploads.size()));
    std::vector<std::string> creates;
    for (std::size_t i = 0; i < uploads.size(); ++i)
        creates.push_back(create_of_size(12 * k32nd, fmt::format("waiting {}", i)));
    Callers waiting(port_, creates);
    std::set<std::string> kept = sending.kept();
    EXPECT_EQ(kept.size(), uploads.size());
    for (const auto& other : waiting.answers()) {
        // Refused for the store's own waits, for room or for its check.
        if (other && other->contains("result"))
            kept.insert((*other)["result"].get<std::string>());
        else
            EXPECT_TRUE(other && other->contains("error") &&
                        !starts_with(other, "Timed out: the request's body came too slowly"))
                << message(other);
    }
    EXPECT_EQ(stored(), kept);
}

// Eight bodies of known length that announce 30 32nds and send 7 of their
// 30 parts at once, then nothing; five creates of a little over 8 32nds
// (three of known length, two chunked) sent half a second later are all
// kept within 3 s. Each staller is cut when its write's wait ends, told it
// came too slowly.
TEST_F(RoomForTwoBodies, BodiesThatStallHoldNothingTheCreatesWaitFor) {
    using namespace std::chrono_literals;
    constexpr std::size_t kStallers = 8;
    const std::size_t announced = 30 * k32nd, sent = 7 * k32nd;
    std::vector<std::unique_ptr<RawConnection>> stallers;
    std::vector<std::future<void>> sending;
    for (std::size_t i = 0; i < kStallers; ++i)
        stallers.push_back(std::make_unique<RawConnection>(port_));
    for (std::size_t i = 0; i < kStallers; ++i) {
        sending.push_back(std::async(std::launch::async, [&, i] {
            stallers[i]->send(
                post_head(fmt::format("Content-Length: {}", announced)) +
                create_of_size(announced, fmt::format("staller {}", i)).substr(0, sent));
        }));
    }
    ASSERT_TRUE(checks_.wait_until_a_request_begun(2));
    std::this_thread::sleep_for(500ms);       // as clients that come a moment later
    constexpr std::size_t kCreate = 300'000;  // over an ordinary write's size
    const auto creates_sent = std::chrono::steady_clock::now();
    Callers known(port_, {create_of_size(kCreate, "known 0"), create_of_size(kCreate, "known 1"),
                          create_of_size(kCreate, "known 2")});
    std::vector<std::unique_ptr<RawConnection>> chunked_creates;
    for (std::size_t i = 0; i < 2; ++i) {
        chunked_creates.push_back(std::make_unique<RawConnection>(port_));
        sending.push_back(std::async(std::launch::async, [&, i] {
            chunked_creates[i]->send(
                post_head("Transfer-Encoding: chunked") +
                chunked(create_of_size(kCreate, fmt::format("chunked {}", i)), 16 * 1024));
        }));
    }
    std::vector<std::optional<json>> answers = known.answers();
    for (auto& client : chunked_creates) answers.push_back(client->answer());
    const std::set<std::string> kept = kept_within(answers, creates_sent, 3s);
    for (auto& sent_all : sending) sent_all.wait();
    EXPECT_EQ(kept.size(), 5u);
    for (auto& client : stallers) {
        auto cut = client->answer();
        EXPECT_TRUE(starts_with(cut, "Timed out: the request's body came too slowly"))
            << message(cut);
    }
    EXPECT_EQ(stored(), kept);
}

// Uploads of 10 32nds sent in 2 s that pause, one for 1.5 s after a
// quarter, one twice for 0.8 s, while eight creates of 16 32nds sent at
// full speed wait for the room for one body: each upload can still come
// within its write's wait, so each is kept, and so are at least seven of
// the creates.
TEST_F(RoomForOneBody, UploadsThatPauseBesideCreatesWaitingForRoomAreKept) {
    using namespace std::chrono_literals;
    constexpr std::size_t kPiece = 16 * 1024;
    auto paced = [&](const char* name,
                     std::vector<std::pair<std::size_t, std::chrono::milliseconds>> pauses) {
        auto pieces = Paced::every(100ms, kPiece, 10 * k32nd / kPiece - 1);
        for (auto [after, pause] : pauses) pieces[after].after += pause;
        return Paced{name, false, 10 * k32nd, kPiece, pieces};
    };
    const std::vector<Paced> uploads{paced("a pause of 1.5 s after a quarter", {{4, 1500ms}}),
                                     paced("two pauses of 0.8 s", {{4, 800ms}, {12, 800ms}})};
    PacedUploads sending(port_, uploads);
    ASSERT_TRUE(checks_.wait_until_a_request_begun(uploads.size()));
    std::vector<std::string> creates;
    for (std::size_t i = 0; i < 8; ++i)
        creates.push_back(create_of_size(16 * k32nd, fmt::format("create {}", i)));
    Callers waiting(port_, creates);
    std::set<std::string> kept = sending.kept();
    std::size_t creates_kept = 0;
    for (const auto& other : waiting.answers()) {
        if (!other || !other->contains("result")) continue;
        kept.insert((*other)["result"].get<std::string>());
        ++creates_kept;
    }
    EXPECT_GE(creates_kept, 7u);
    EXPECT_EQ(stored(), kept);
}

// However a large body's reading ends, the room it took is given back: the
// longest body is taken after each. (A stop's are checked as the room goes
// with the service.)
TEST_F(ForAFewSeconds, EveryWayABodyEndsGivesItsRoomBack) {
    const std::string body = long_create_body("long");
    const std::string known = post_head(fmt::format("Content-Length: {}", body.size()));
    const std::string chunked_head = post_head("Transfer-Encoding: chunked");
    auto is_kept = [](const std::optional<json>& answer) {
        return answer && answer->contains("result");
    };
    struct Path {
        const char* what;
        std::function<void(RawConnection&)> run;
    };
    const std::vector<Path> paths{
        {"kept",
         [&](RawConnection& c) {
             c.send(known + body);
             EXPECT_TRUE(is_kept(c.answer()));
         }},
        {"cut when its wait ends",
         [&](RawConnection& c) {
             c.send(known + body.substr(0, 8 * 1024));
             EXPECT_TRUE(starts_with(c.answer(), "Timed out"));
         }},
        {"its client gone",
         [&](RawConnection& c) {
             c.send(known + body.substr(0, body.size() / 2));
             c.close();
         }},
        {"a bad chunk",
         [&](RawConnection& c) {
             std::string framed = chunked(body.substr(0, 16 * 1024), 8 * 1024);
             framed.resize(framed.size() - std::string_view("0\r\n\r\n").size());
             c.send(chunked_head + framed + "zz\r\n");
             EXPECT_EQ(c.status(), 400u);
         }},
        {"pipelined",
         [&](RawConnection& c) {
             c.send(known + body + known + body);
             EXPECT_TRUE(is_kept(c.answer()));
             EXPECT_TRUE(is_kept(c.answer()));
         }},
        {"chunked",
         [&](RawConnection& c) {
             c.send(chunked_head + chunked(body, 16 * 1024));
             EXPECT_TRUE(is_kept(c.answer()));
         }},
        {"waiting for continue",
         [&](RawConnection& c) {
             c.send(
                 post_head(fmt::format("Content-Length: {}\r\nExpect: 100-continue", body.size())));
             EXPECT_EQ(c.status(), 100u);
             c.send(body);
             EXPECT_TRUE(is_kept(c.answer()));
         }},
    };
    for (const Path& path : paths) {
        {
            RawConnection client(port_);
            path.run(client);
        }
        Callers after(port_, {long_create_body(path.what)});
        auto answer = after.answers()[0];
        EXPECT_TRUE(is_kept(answer)) << "after " << path.what << ": " << message(answer);
    }
}

using WithAMebibyteBodyLimit = WithTheLeastRoomFor<1024 * 1024>;

// On an idle store every body within the body limit is taken, whatever the bound.
TEST_F(WithAMebibyteBodyLimit, EveryBodyWithinTheLimitIsTakenOnAnIdleStore) {
    for (std::size_t bytes : {65'537ul, 200'000ul, 262'144ul, 262'145ul, kMaxBody}) {
        Callers one(port_, {create_of_size(bytes, "sized")});
        auto answer = one.answers()[0];
        EXPECT_TRUE(answer && answer->contains("result")) << bytes << ": " << message(answer);
    }
}

// The largest body, held in its check, leaves the reserve to ordinary writes.
TEST_F(WithAMebibyteBodyLimit, TheLargestBodyLeavesTheReserveToOrdinaryWrites) {
    checks_.hold_long();
    Callers large(port_, {create_of_size(kMaxBody, "large")});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers ordinary(port_, {create_of_size(5'000, "5 KB"), create_of_size(100'000, "100 KB")});
    bool answered = ordinary.wait_for_answers(2);
    checks_.release();
    ASSERT_TRUE(answered) << "the ordinary writes waited for the large body";
    for (const auto& answer : ordinary.answers())
        EXPECT_TRUE(answer && answer->contains("result")) << message(answer);
    auto kept = large.answers()[0];
    EXPECT_TRUE(kept && kept->contains("result")) << message(kept);
}

// A write's wait counts from its head: a long create whose body waited for
// room for most of the wait, and whose write then waited behind a slow
// commit past it, is refused unrun, never committed after its client may
// have given up. (Sleeps let the wait pass; the hooks say where each
// request is.)
class AWriteThatWaitedForRoom : public WithRoomForOneLongBody {
  protected:
    static constexpr std::chrono::milliseconds kWriteWait{1000};
    AWriteThatWaitedForRoom() : WithRoomForOneLongBody(kWriteWait) {}
};

TEST_F(AWriteThatWaitedForRoom, IsRefusedOnceItsWaitFromItsHeadHasPassed) {
    gate_.hold_next();
    Callers committing(port_, {create_body("committing")});
    ASSERT_TRUE(gate_.wait_until_holding());
    // A long read holds the room while its check is held; it needs no writer.
    checks_.hold_long();
    const std::string list =
        call_body("business.person.list", json{{"pad", std::string(kShortCheckBytes, 'p')}});
    Callers holding(port_, {list});
    ASSERT_TRUE(checks_.wait_until_holding());
    Callers waited(port_, {long_create_body("waited")});
    ASSERT_TRUE(checks_.wait_for_room_waits(1));

    std::this_thread::sleep_for(kWriteWait * 6 / 10);
    checks_.release();  // the room frees; the long create is read and checked
    ASSERT_TRUE(gate_.wait_for_submits(2));
    std::this_thread::sleep_for(kWriteWait / 2);
    gate_.release();  // past its wait from its head, not from its body's end

    // Refused for its wait, however it was spent: waiting for the disk, or,
    // on a busy machine, its check of a long body ending past it.
    auto refused = waited.answers()[0];
    EXPECT_TRUE(starts_with(refused, "Write timed out: it waited too long for the disk") ||
                starts_with(refused, "Write timed out: its request took too long to be checked"))
        << message(refused);
    auto kept = committing.answers()[0];
    ASSERT_TRUE(kept && kept->contains("result")) << message(kept);
    EXPECT_EQ(stored(), std::set<std::string>{(*kept)["result"].get<std::string>()});
}

}  // namespace
}  // namespace zorv::vadu
