// The local record store's reads: a list reads its kind in order from an
// index, sorting nothing (a sort spills to a file no descriptor count
// knows), in a database made before that index too; with one event loop, a
// list held as a slow disk holds it keeps no other connection waiting, and
// a stop meanwhile still answers it; a read that finds no reader at hand is
// refused as busy off its loop, and the refusal is logged.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/sid.hpp"
#include "held_read_vfs.hpp"
#include "support/http_post.hpp"
#include "support/temp_files.hpp"
#include "vadu_local/descriptors.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/read_apart.hpp"
#include "vadu_local/record_db.hpp"
#include "vadu_local/rpc_dispatch.hpp"
#include "vadu_local/service.hpp"
#include "vadu_local/work_pool.hpp"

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
        auto answer = testing::http_request(
            port_, "POST", "/zorv_vadu_business/rpc",
            {{"Content-Type", "application/json"}, {"X-Zorv-Context", "coldane"}},
            call_body(method, params));
        EXPECT_EQ(answer.status, 200u) << answer.body;
        return json::parse(answer.body);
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
    WorkPool reads(2);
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
    EXPECT_EQ(refused["error"]["code"], rpc_code::kWriteNotTaken) << refused;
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
