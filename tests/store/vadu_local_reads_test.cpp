// The local record store's reads: a list reads its kind in order from an
// index, sorting nothing (a sort spills to a file no descriptor count
// knows), in a database made before that index too; with one event loop, a
// list held as a slow disk holds it keeps no other connection waiting, and
// a stop meanwhile still answers it; with the reading thread for long reads
// held, a stop refuses the reads waiting, a read whose client has gone or
// whose time has passed is refused unrun, and a get of a large record runs
// off its loop; a get that finds no reader at hand waits behind no list and
// is refused as busy off its loop, and the refusal is logged.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/sid.hpp"
#include "held_read_vfs.hpp"
#include "support/http_post.hpp"
#include "support/temp_files.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/service.hpp"
#include "vadu_local/work/read_apart.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/work_pool.hpp"

namespace zorv::vadu {
namespace {

using nlohmann::json;
using testing::HeldReadVfs;
namespace asio = boost::asio;

// Not a measure of speed: how long a test waits for what must happen
// before it gives up and reports the fault instead of hanging.
constexpr int kGiveUpSeconds = 60;
constexpr auto kGiveUp = std::chrono::seconds(kGiveUpSeconds);

std::string record(std::string_view sid, std::string_view name) {
    return fmt::format("P:\nname = \"{}\"\nsid = \"{}\"\n", name, sid);
}

std::string call_body(std::string_view method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", "1"}, {"method", method}, {"params", params}}.dump();
}

// The answer of the store on `port` to a call in the context "coldane".
json call_at(std::uint16_t port, std::string_view method, const json& params) {
    auto answer =
        testing::http_request(port, "POST", "/zorv_vadu_business/rpc",
                              {{"Content-Type", "application/json"}, {"X-Zorv-Context", "coldane"}},
                              call_body(method, params));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body);
}

// Runs `sql` on `db`, failing the test on an error.
void run_sql(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
}

// The plan SQLite makes for `sql`, its steps one a line.
std::string plan_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    std::string plan;
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        plan +=
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
    sqlite3_finalize(statement);
    return plan;
}

// A database in the records' first schema (no index for the order), its
// records made out of sid order, opened by the store: it lists them in the
// order they were made, reading one index alone, with no sort.
TEST(VaduLocalListPlan, AListReadsItsKindInOrderFromAnIndexInADatabaseMadeBeforeIt) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "records.db").string();
    sqlite3* made = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &made), SQLITE_OK);
    run_sql(made, R"sql(
        CREATE TABLE records (
            seq INTEGER PRIMARY KEY AUTOINCREMENT,
            context TEXT NOT NULL, domain TEXT NOT NULL, type TEXT NOT NULL,
            sid TEXT NOT NULL, text TEXT NOT NULL,
            created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
            UNIQUE (context, domain, type, sid));)sql");
    for (const char* sid : {"zz01", "aa02", "mm03"}) {
        run_sql(made, fmt::format("INSERT INTO records (context, domain, type, sid, text, "
                                  "created_at, updated_at) VALUES ('coldane', 'business', "
                                  "'person', '{0}', 'P:\nsid = \"{0}\"\n', 0, 0)",
                                  sid));
        run_sql(made, fmt::format("INSERT INTO records (context, domain, type, sid, text, "
                                  "created_at, updated_at) VALUES ('pembry', 'business', "
                                  "'person', 'b{0}', 'x', 0, 0)",
                                  sid));
    }
    sqlite3_close(made);

    auto db = RecordDb::open(path);
    ASSERT_TRUE(db) << db.error();
    auto listed = (*db)->list(RecordKind{"coldane", "business", "person"});
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<std::string>{"zz01", "aa02", "mm03"}));

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    const std::string plan = plan_of(reader, RecordDb::kListStatement);
    sqlite3_close(reader);
    EXPECT_NE(plan.find("USING COVERING INDEX records_in_order"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// The service with one event loop on a database whose readers' reads can
// be held as a slow disk holds them (the writer's are not).
class OneLoopWithHeldReads : public ::testing::Test {
  protected:
    OneLoopWithHeldReads() {
        HeldReadVfs::watch_new_files(false);
        auto opened =
            RecordDb::open_on_vfs((dir_.path() / "records.db").string(), HeldReadVfs::vfs_name());
        if (!opened) throw std::runtime_error(opened.error());
        db_ = std::move(*opened);
        HeldReadVfs::watch_new_files(true);
        service_ = std::make_unique<Service>(
            *db_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 1,
            ServiceLimits{});
        port_ = service_->local_endpoint().port();
        running_ = std::async(std::launch::async, [this] { service_->run(); });
    }
    ~OneLoopWithHeldReads() override {
        HeldReadVfs::release();
        service_->stop();
        if (running_.valid()) running_.wait();
        service_.reset();
        HeldReadVfs::watch_new_files(false);
    }
    json call(std::string_view method, const json& params) {
        return call_at(port_, method, params);
    }
    std::string create(std::string_view name) {
        json answer = call("business.person.set", {{"obj", record("0000", name)}});
        return answer.value("result", answer.dump());
    }
    // Whether the loop has taken the stop: a new connection is refused.
    bool stop_taken() {
        asio::io_context io;
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
        boost::system::error_code error;
        for (auto give_up = std::chrono::steady_clock::now() + kGiveUp;
             std::chrono::steady_clock::now() < give_up;
             std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            asio::ip::tcp::socket probe(io);
            probe.connect(endpoint, error);
            if (error == asio::error::connection_refused) return true;
        }
        return false;
    }

    testing::TempDir dir_;
    std::unique_ptr<RecordDb> db_;
    std::unique_ptr<Service> service_;
    std::uint16_t port_ = 0;
    std::future<void> running_;
};

// A list held in its read, as a long list of a large kind holds it: the one
// loop answers a get and a create meanwhile and takes a stop, and the list
// is still answered, the stop ending once it is.
TEST_F(OneLoopWithHeldReads, AHeldListKeepsNoOtherConnectionWaitingAndAStopStillAnswersIt) {
    const std::string ada = create("Ada");
    ASSERT_TRUE(parse_sid(ada)) << ada;
    HeldReadVfs::hold_next_read();
    auto listed = std::async(std::launch::async,
                             [&] { return call("business.person.list", json::object()); });
    ASSERT_TRUE(HeldReadVfs::wait_until_holding(kGiveUpSeconds)) << "the list never read";

    auto others = std::async(std::launch::async, [&] {
        return std::pair(call("business.person.get", {{"sid", ada}}), create("Bob"));
    });
    const bool answered = others.wait_for(kGiveUp) == std::future_status::ready;
    if (!answered) HeldReadVfs::release();
    ASSERT_TRUE(answered) << "the get and the create waited for the held list";
    auto [got, bob] = others.get();
    EXPECT_EQ(got.value("result", got.dump()), record(ada, "Ada"));
    EXPECT_TRUE(parse_sid(bob)) << bob;

    service_->stop();
    const bool stopping = stop_taken();
    HeldReadVfs::release();
    EXPECT_TRUE(stopping) << "the stop waited for the held list";
    ASSERT_EQ(listed.wait_for(kGiveUp), std::future_status::ready) << "the list got no answer";
    const std::string sids = listed.get().value("result", "(no result)");
    EXPECT_TRUE(sids == ada || sids == ada + "\n" + bob) << sids;
    EXPECT_EQ(running_.wait_for(kGiveUp), std::future_status::ready);
}

// Holds the reads of long cost (lists, gets of large records) as a reading
// thread starts them, as a list of a large kind runs long; counts the reads
// handed to the reading threads and those started.
class ReadGate {
  public:
    PoolHooks hooks() {
        PoolHooks hooks;
        hooks.on_submit = [this](JobSize) {
            std::lock_guard lock(mutex_);
            ++submitted_;
            changed_.notify_all();
        };
        hooks.before_run = [this](JobSize size) {
            std::unique_lock lock(mutex_);
            ++started_;
            if (size == JobSize::Short) return;
            ++holding_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
            --holding_;
        };
        return hooks;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    bool wait_until_holding(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return holding_ >= count; });
    }
    bool wait_until_submitted(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return submitted_ >= count; });
    }
    int submitted() {
        std::lock_guard lock(mutex_);
        return submitted_;
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = true;
    int holding_ = 0, submitted_ = 0, started_ = 0;
};

// The service with one event loop and reading threads for long reads (one
// unless given), beside the one for short reads only, the reads on the
// first held by a ReadGate; a request's wait as given.
class HeldReadThreads : public ::testing::Test {
  protected:
    explicit HeldReadThreads(std::chrono::milliseconds wait = std::chrono::seconds(10),
                             unsigned long_threads = 1) {
        auto opened = RecordDb::open((dir_.path() / "records.db").string());
        if (!opened) throw std::runtime_error(opened.error());
        db_ = std::move(*opened);
        ServiceLimits limits;
        limits.read_threads = long_threads;
        limits.server.read_wait = wait;
        ServiceHooks hooks;
        hooks.reads = gate_.hooks();
        service_ = Service::with_test_hooks(
            *db_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 1, limits,
            std::move(hooks));
        port_ = service_->local_endpoint().port();
        running_ = std::async(std::launch::async, [this] { service_->run(); });
    }
    ~HeldReadThreads() override {
        gate_.release();
        service_->stop();
        if (running_.valid()) running_.wait();
        service_.reset();
    }
    json call(std::string_view method, const json& params) {
        return call_at(port_, method, params);
    }
    std::future<json> call_apart(std::string_view method, const json& params) {
        return std::async(std::launch::async, [this, method = std::string(method), params] {
            return call(method, params);
        });
    }
    std::string create(std::string_view name) {
        json answer = call("business.person.set", {{"obj", record("0000", name)}});
        return answer.value("result", answer.dump());
    }
    // A list held on the reading thread for long reads, so the next ones wait.
    std::future<json> held_list() {
        auto listed = call_apart("business.person.list", json::object());
        EXPECT_TRUE(gate_.wait_until_holding(1)) << "no list went to a reading thread";
        return listed;
    }

    testing::TempDir dir_;
    std::unique_ptr<RecordDb> db_;
    ReadGate gate_;
    std::unique_ptr<Service> service_;
    std::uint16_t port_ = 0;
    std::future<void> running_;
};

// The error a read was refused with, as `message_start` begins; with its
// request's id, for it was read.
void expect_refused(const json& answer, std::string_view message_start) {
    ASSERT_TRUE(answer.contains("error")) << "not refused: " << answer;
    EXPECT_EQ(answer["id"], "1") << answer;
    EXPECT_EQ(answer["error"]["code"], rpc_code::kReadNotRun) << answer;
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with(message_start)) << answer;
}

// A list waits behind the held one when a stop comes: it is refused at
// once, never run; the held one, under way, is answered once let go, and the
// stop ends.
TEST_F(HeldReadThreads, AStopRefusesTheReadsWaitingAndAnswersTheOneUnderWay) {
    const std::string ada = create("Ada");
    auto held = held_list();
    auto waiting = call_apart("business.person.list", json::object());
    ASSERT_TRUE(gate_.wait_until_submitted(2));
    service_->stop();
    ASSERT_EQ(waiting.wait_for(kGiveUp), std::future_status::ready)
        << "the waiting list was not refused at once";
    expect_refused(waiting.get(), "Stopping: the record store is stopping; the read was not run");

    gate_.release();
    ASSERT_EQ(held.wait_for(kGiveUp), std::future_status::ready);
    EXPECT_EQ(held.get()["result"], ada);
    EXPECT_EQ(running_.wait_for(kGiveUp), std::future_status::ready);
    EXPECT_EQ(gate_.started(), 1) << "the refused list ran";
}

// A list whose client has gone (here it only stopped sending, so it still
// reads) by the time a reading thread is free is refused, never run.
TEST_F(HeldReadThreads, AReadForAClientThatHasGoneIsNotRun) {
    const std::string ada = create("Ada");
    auto held = held_list();
    asio::io_context io;
    asio::ip::tcp::socket gone(io);
    gone.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    const std::string body = call_body("business.person.list", json::object());
    asio::write(gone, asio::buffer(fmt::format("POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: "
                                               "127.0.0.1\r\nX-Zorv-Context: coldane\r\n"
                                               "Content-Length: {}\r\n\r\n{}",
                                               body.size(), body)));
    ASSERT_TRUE(gate_.wait_until_submitted(2));
    gone.shutdown(asio::ip::tcp::socket::shutdown_send);
    gate_.release();

    std::string answer;
    boost::system::error_code error;
    asio::read(gone, asio::dynamic_buffer(answer), error);
    ASSERT_NE(answer.find("\r\n\r\n"), std::string::npos) << answer;
    expect_refused(json::parse(answer.substr(answer.find("\r\n\r\n") + 4)),
                   "Client gone: the connection was closed before the read could run");
    EXPECT_EQ(held.get()["result"], ada);
    EXPECT_EQ(gate_.started(), 1) << "the list whose client had gone ran";
}

// A get sent behind a held list on the same connection, whose client then
// stops sending: the list, taken while its client was there, is answered;
// the get, read once it is, is refused as a list would be, never run, though
// a reader is at hand and its record small.
TEST_F(HeldReadThreads, AGetForAClientThatHasGoneIsNotRunAsAListIsNot) {
    const std::string ada = create("Ada");
    asio::io_context io;
    asio::ip::tcp::socket gone(io);
    gone.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    std::string requests;
    for (const std::string& body : {call_body("business.person.list", json::object()),
                                    call_body("business.person.get", {{"sid", ada}})}) {
        requests += fmt::format(
            "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: "
            "coldane\r\n"
            "Content-Length: {}\r\n\r\n{}",
            body.size(), body);
    }
    asio::write(gone, asio::buffer(requests));
    ASSERT_TRUE(gate_.wait_until_holding(1)) << "no list went to a reading thread";
    gone.shutdown(asio::ip::tcp::socket::shutdown_send);
    gate_.release();

    std::string answers;
    boost::system::error_code error;
    asio::read(gone, asio::dynamic_buffer(answers), error);
    std::vector<json> bodies;
    for (std::size_t at = answers.find("\r\n\r\n"); at != std::string::npos;
         at = answers.find("\r\n\r\n", at + 4)) {
        const std::size_t end = answers.find("HTTP/1.1 ", at);
        bodies.push_back(json::parse(
            answers.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4)));
    }
    ASSERT_EQ(bodies.size(), 2u) << answers;
    EXPECT_EQ(bodies[0]["result"], ada) << bodies[0];
    expect_refused(bodies[1], "Client gone: the connection was closed before the read could run");
}

// A get of a record over 4 KiB reads it on a reading thread, where a long
// read waits (held), while its loop answers a get of a record of 4 KiB on
// another connection at once; once let go, it answers the record.
TEST_F(HeldReadThreads, AGetOfALargeRecordRunsOffItsLoop) {
    // A record's text is its name and 26 bytes.
    const std::string small = create(std::string(4096 - 26, 's'));
    const std::string large = create(std::string(4097 - 26, 'l'));
    auto large_got = call_apart("business.person.get", {{"sid", large}});
    const bool holding = gate_.wait_until_holding(1);
    if (!holding) gate_.release();
    ASSERT_TRUE(holding) << "the large record was not read off its loop";

    auto small_got = call_apart("business.person.get", {{"sid", small}});
    const bool answered = small_got.wait_for(kGiveUp) == std::future_status::ready;
    gate_.release();
    ASSERT_TRUE(answered) << "the small get waited for the large one";
    EXPECT_EQ(small_got.get()["result"].get<std::string>().size(), 4096u);
    ASSERT_EQ(large_got.wait_for(kGiveUp), std::future_status::ready);
    EXPECT_EQ(large_got.get()["result"], record(large, std::string(4097 - 26, 'l')));
    EXPECT_EQ(gate_.submitted(), 1) << "the small get went apart too";
}

// Two reading threads for long reads, as on two processors.
class TwoThreadsForLongReads : public HeldReadThreads {
  protected:
    TwoThreadsForLongReads() : HeldReadThreads(std::chrono::seconds(10), 2) {}
};

// A list and a get of a large record run at once, both held: the readers'
// share leaves them both threads.
TEST_F(TwoThreadsForLongReads, ALongReadRunsOnEachThreadForThem) {
    const std::string large = create(std::string(4097 - 26, 'l'));
    auto listed = call_apart("business.person.list", json::object());
    auto got = call_apart("business.person.get", {{"sid", large}});
    const bool both = gate_.wait_until_holding(2);
    gate_.release();
    ASSERT_TRUE(both) << "a long read waited though a thread for long reads was free";
    ASSERT_EQ(listed.wait_for(kGiveUp), std::future_status::ready);
    EXPECT_EQ(listed.get()["result"], large);
    ASSERT_EQ(got.wait_for(kGiveUp), std::future_status::ready);
    EXPECT_EQ(got.get()["result"], record(large, std::string(4097 - 26, 'l')));
}

// The same service, a request's wait two seconds: long enough for the held
// list to be taken in it on a busy machine.
class HeldReadThreadsWithAShortWait : public HeldReadThreads {
  protected:
    static constexpr std::chrono::seconds kWait{2};
    HeldReadThreadsWithAShortWait() : HeldReadThreads(kWait) {}
};

// A list that waited past its request's wait behind the held one is
// refused as timed out when a reading thread takes it, never run.
TEST_F(HeldReadThreadsWithAShortWait, AReadQueuedPastItsTimeIsRefusedNotRun) {
    auto held = held_list();
    auto late = call_apart("business.person.list", json::object());
    ASSERT_TRUE(gate_.wait_until_submitted(2));
    // Its wait counts from its head, read before it was handed over.
    std::this_thread::sleep_for(kWait + std::chrono::milliseconds(50));
    gate_.release();
    ASSERT_EQ(late.wait_for(kGiveUp), std::future_status::ready);
    expect_refused(late.get(), "Timed out: the read waited too long to start; it was not run");
    EXPECT_EQ(held.get()["result"], "");
    EXPECT_EQ(gate_.started(), 1) << "the late list ran";
}

// One reader may be open, and a list holds it in its read on the one
// reading thread that takes lists; a second list waits behind it. A get on
// the loop finds no reader at hand and goes apart, where it waits for no
// list: the reading thread for short reads takes it, and the loop runs what
// came after it before its answer, a busy refusal, comes, while the second
// list still waits. The refusal is logged.
TEST(VaduLocalBusyRead, AGetWithNoReaderAtHandHoldsNoLoopWaitsBehindNoListAndIsLogged) {
    testing::TempDir dir;
    HeldReadVfs::watch_new_files(false);
    auto db = RecordDb::open_on_vfs((dir.path() / "records.db").string(), HeldReadVfs::vfs_name());
    ASSERT_TRUE(db) << db.error();
    Descriptors descriptors(1000, 0, 1);
    (*db)->count_readers_in(&descriptors);
    HeldReadVfs::watch_new_files(true);
    LogThrottle log;
    RpcDispatcher dispatcher(**db, &log);
    WorkPool reads(1);
    auto read_apart_of = [&](std::string_view method, const json& params) {
        PreparedCall call =
            dispatcher.prepare("business", std::string("coldane"), call_body(method, params));
        return read_apart(reads, std::get<PendingRead>(std::move(call)), 4096, WorkPool::Terms{});
    };

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    std::vector<std::string> events;  // touched on the loop only
    std::promise<std::string> first_list;
    std::promise<void> got_answered, second_listed;
    HeldReadVfs::hold_next_read();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            first_list.set_value(co_await read_apart_of("business.person.list", json::object()));
        },
        asio::detached);
    const bool holding = HeldReadVfs::wait_until_holding(kGiveUpSeconds);

    ::testing::internal::CaptureStderr();
    if (holding) {
        asio::post(io, [&] {
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    co_await read_apart_of("business.person.list", json::object());
                    events.push_back("the second list");
                    second_listed.set_value();
                },
                asio::detached);
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    std::string reply =
                        co_await read_apart_of("business.person.get", {{"sid", "ab12"}});
                    events.push_back(reply);
                    got_answered.set_value();
                },
                asio::detached);
            asio::post(io, [&] { events.push_back("the loop ran on"); });
        });
    }
    const bool answered =
        holding && got_answered.get_future().wait_for(kGiveUp) == std::future_status::ready;
    const std::string logged = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> before_release;
    std::promise<void> copied;
    asio::post(io, [&] {
        before_release = events;
        copied.set_value();
    });
    copied.get_future().wait();
    HeldReadVfs::release();
    auto listed = first_list.get_future();
    const bool lists_answered =
        listed.wait_for(kGiveUp) == std::future_status::ready &&
        second_listed.get_future().wait_for(kGiveUp) == std::future_status::ready;
    work.reset();
    loop.join();
    (*db)->count_readers_in(nullptr);
    HeldReadVfs::watch_new_files(false);

    ASSERT_TRUE(holding) << "the list never read";
    ASSERT_TRUE(answered) << "the get got no answer";
    ASSERT_EQ(before_release.size(), 2u) << "the get waited behind the second list";
    ASSERT_EQ(before_release[0], "the loop ran on") << "the get held its loop";
    json refused = json::parse(before_release[1]);
    EXPECT_EQ(refused["error"]["code"], rpc_code::kReadNotRun) << refused;
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with(
        "Busy: too few file descriptors are left to read the database"))
        << refused;
    EXPECT_NE(logged.find("vadu-local: a read was refused: too few file descriptors are left to "
                          "read the database"),
              std::string::npos)
        << logged;
    ASSERT_TRUE(lists_answered);
    EXPECT_EQ(json::parse(listed.get())["result"], "");
}

}  // namespace
}  // namespace zorv::vadu
