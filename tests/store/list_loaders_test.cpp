// List loaders, reads and saves against a scripted record store: answers the
// real service never gives (odd line endings, broken record texts, refusals).

#include "store/list_loaders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/record_encode.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "store/store_ops_support.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"

namespace zorv::list_loaders_test {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::LogCapture;
using testing::LogEvent;

constexpr std::string_view kContext = "larkmoor";
constexpr std::string_view kTarget = "zorv_biz_ui::services";

TEST(SplitSidLines, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"000a", {"000a"}},
        {"000a\n", {"000a"}},
        {"000a\r\n000b", {"000a", "000b"}},
        {"000a\n\n000b", {"000a", "", "000b"}},
        {"a\r\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {" 000a\n000b\r", {" 000a", "000b\r"}},  // blanks and a last "\r" stay
        {"000a\r000b\n", {"000a\r000b"}},        // a lone "\r" ends nothing
        {"000a\r\r\n", {"000a\r"}},
        {"000a\n000a", {"000a", "000a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_sid_lines(c.text), c.lines) << json(c.text);
}

// A record store that answers every "{type}.list" with a fixed text and every
// get from a table of record texts (an error reply for any other sid), and
// keeps the sids asked for.
class ScriptedStore : public ::testing::Test {
  protected:
    void SetUp() override {
        handler_ = [this](const testing::RecordedRequest& request) {
            json call = json::parse(request.body);
            std::string method = call["method"];
            json reply = {{"jsonrpc", "2.0"}, {"id", call["id"]}};
            if (method.ends_with(".list")) {
                reply["result"] = list_result_;
            } else if (method.ends_with(".get")) {
                std::string sid = call["params"]["sid"];
                std::lock_guard lock(mutex_);
                asked_.push_back(sid);
                if (auto it = records_.find(sid); it != records_.end())
                    reply["result"] = it->second;
                else
                    reply["error"] = {{"code", -32001}, {"message", "Record not found"}};
            } else {
                std::lock_guard lock(mutex_);
                sets_.push_back(call["params"]);
                reply.update(set_reply_);
            }
            return FakeReply::json(reply.dump());
        };
        server_.set_handler(handler_);
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    static std::string person_text(std::string_view sid, std::string_view name) {
        return fmt::format("P:\nname = \"{}\"\nsid = \"{}\"\n", name, sid);
    }

    testing::FakeHttpServer server_;
    testing::FakeHttpServer::Handler handler_;
    std::shared_ptr<Store> store_ = Store::with_base_url("db", server_.base_url());
    json list_result_ = "";
    std::map<std::string, std::string> records_;
    json set_reply_ = {{"result", "0001"}};
    std::mutex mutex_;
    std::vector<std::string> asked_;
    std::vector<json> sets_;
};

TEST_F(ScriptedStore, ReadsEveryLineInOrderAndSkipsTheUnreadable) {
    LogCapture log;
    list_result_ = "000a\r\n\n000b\n000a";
    records_ = {{"000a", person_text("000a", "Ada")}, {"000b", person_text("000b", "Bob")}};

    auto all = load_all_persons(*store_, kContext);
    ASSERT_TRUE(all) << all.error().text();
    // The reads overlap, so the store may see them in any order.
    auto seen = asked();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"", "000a", "000a", "000b"}));
    std::vector<std::string> names;
    for (const auto& person : *all) names.push_back(person.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Bob", "Ada"}));
    EXPECT_EQ(log.events(),
              (std::vector<LogEvent>{{spdlog::level::warn, std::string(kTarget),
                                      "load_person(, larkmoor) failed: Not found: Person with "
                                      "id ''"}}));
}

// The first read is held until every later one has been answered: the
// records and the log lines still come in list order, a failed read in the
// middle is logged and skipped, and no more than kMaxReadsInFlight reads are
// ever waiting at once.
TEST_F(ScriptedStore, OverlappingReadsAnswerInListOrderWithABoundInFlight) {
    LogCapture log;
    constexpr int kCount = 40;
    std::string list;
    std::vector<std::string> expected_names;
    std::vector<LogEvent> expected_log;
    for (int i = 0; i < kCount; ++i) {
        std::string sid = fmt::format("{:04}", i);
        list += sid + "\n";
        if (i % 7 == 3) {  // not held by the store: its read fails
            expected_log.push_back({spdlog::level::warn, std::string(kTarget),
                                    "load_person(" + sid +
                                        ", larkmoor) failed: Not found: Person with id '" + sid +
                                        "'"});
            continue;
        }
        records_[sid] = person_text(sid, "P" + sid);
        expected_names.push_back("P" + sid);
    }
    list_result_ = list;
    // Every read is held until the test lets it go.
    server_.set_handler([inner = handler_](const testing::RecordedRequest& request) {
        FakeReply reply = inner(request);
        if (json::parse(request.body)["method"] != "business.person.list") reply.hold = true;
        return reply;
    });

    std::optional<Expected<std::vector<PersonView>, AppError>> all;
    std::atomic<bool> done{false};
    std::thread loader([&] {
        all = load_all_persons(*store_, kContext);
        done = true;
    });
    // The first reads fill the bound and go no further while none is answered.
    EXPECT_TRUE(testing::eventually([&] { return server_.held_count() == kMaxReadsInFlight; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::size_t most_held = server_.held_count();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < give_up) {
        server_.release_held();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        most_held = std::max(most_held, server_.held_count());
    }
    loader.join();

    EXPECT_EQ(most_held, kMaxReadsInFlight);
    ASSERT_TRUE(all && *all) << (all ? all->error().text() : "no answer");
    std::vector<std::string> names;
    for (const auto& person : **all) names.push_back(person.name);
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(log.events(), expected_log);
    EXPECT_EQ(asked().size(), static_cast<std::size_t>(kCount));
}

// Later reads are answered before the first: the answers still come in list order.
TEST_F(ScriptedStore, AnswersThatComeEarlyWaitForTheOnesBeforeThem) {
    LogCapture log;
    list_result_ = "0001\n0002\n0003\n0004";
    records_ = {{"0001", person_text("0001", "A")},
                {"0003", person_text("0003", "C")},
                {"0004", person_text("0004", "D")}};
    server_.set_handler([inner = handler_](const testing::RecordedRequest& request) {
        FakeReply reply = inner(request);
        json call = json::parse(request.body);
        if (call["params"].value("sid", "") == "0001") reply.hold = true;
        return reply;
    });
    std::optional<Expected<std::vector<PersonView>, AppError>> all;
    std::thread loader([&] { all = load_all_persons(*store_, kContext); });
    ASSERT_TRUE(
        testing::eventually([&] { return asked().size() == 4 && server_.held_count() == 1; }));
    EXPECT_TRUE(log.events().empty());  // 0002 has failed, but 0001 comes first
    server_.release_held();
    loader.join();
    ASSERT_TRUE(all && *all);
    std::vector<std::string> names;
    for (const auto& person : **all) names.push_back(person.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(log.events(), (std::vector<LogEvent>{{spdlog::level::warn, std::string(kTarget),
                                                    "load_person(0002, larkmoor) failed: Not "
                                                    "found: Person with id '0002'"}}));
}

TEST_F(ScriptedStore, AnEmptyListReadsNothing) {
    list_result_ = "";
    EXPECT_EQ(load_all_deals(*store_, kContext)->size(), 0u);
    list_result_ = "\n";  // one empty sid, which the store does not hold
    EXPECT_EQ(load_all_deals(*store_, kContext)->size(), 0u);
    EXPECT_EQ(asked(), (std::vector<std::string>{""}));
}

TEST_F(ScriptedStore, CompanyLoaderLogsItsFailuresAtErrorWithTheDebugForm) {
    LogCapture log;
    list_result_ = "000c\n000d";
    records_ = {{"000c", "name = \"no marker\"\nsid = \"000c\"\n"},
                {"000d", "P:\nname = \"Engines\"\nsid = \"000d\"\n"}};
    auto all = load_all_companies(*store_, kContext);
    ASSERT_TRUE(all) << all.error().text();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].sid, "000d");
    const std::string target(kTarget);
    EXPECT_EQ(log.events(),
              (std::vector<LogEvent>{
                  {spdlog::level::err, target,
                   "company_get(000c) SDK error: Deserialization error: Invalid PELM format: PELM "
                   "data must start with 'P:' prefix"},
                  {spdlog::level::err, target,
                   "load_all_companies: failed to load company 000c: NotFound { entity_type: "
                   "\"Company\", id: \"000c\" }"}}));
}

TEST_F(ScriptedStore, AListAnswerThatIsNoTextFailsTheLoader) {
    LogCapture log;
    std::vector<LogEvent> expected_log;
    for (json result : {json(5), json::array({"000a"})}) {
        list_result_ = result;
        auto persons = load_all_persons(*store_, kContext);
        ASSERT_FALSE(persons);
        EXPECT_EQ(persons.error().kind(), AppError::Kind::StoreUnavailable);
        EXPECT_TRUE(persons.error().message().starts_with("Deserialization error: invalid type: "))
            << persons.error().text();
        expected_log.push_back({spdlog::level::err, std::string(kTarget),
                                "load_all_persons(larkmoor): failed to get person list: " +
                                    persons.error().log_text()});
    }
    EXPECT_TRUE(asked().empty());

    auto companies = load_all_companies(*store_, kContext);
    ASSERT_FALSE(companies);
    expected_log.push_back({spdlog::level::err, std::string(kTarget),
                            "load_all_companies(larkmoor): failed to get company list: " +
                                companies.error().log_text()});
    EXPECT_EQ(log.events(), expected_log);
}

TEST_F(ScriptedStore, ReadsCheckTheMarkerLineAndIgnoreUnknownKeys) {
    records_ = {{"00r1", "P:\r\nname = \"x\"\nsid = \"00r1\"\n"},
                {"00r2", "P:"},
                {"00r3", "P:\n"},
                {"00r4", "P:\nname = \"Ada\"\nnickname = \"A\"\nsid = \"00r4\"\n"},
                {"00r5", "P:\nname = \"Bob\"\nsid = \"00ab\"\n"},
                {"00r6", "P:\nname = \"Cy\"\nsid = '00ab'\n"}};
    for (std::string sid : {"00r1", "00r2", "00r3"})
        EXPECT_EQ(get_person(*store_, sid, kContext).error().text(),
                  "Not found: Person with id '" + sid + "'");
    auto person = get_person(*store_, "00r4", kContext);
    ASSERT_TRUE(person) << person.error().text();
    EXPECT_EQ(*person, (PersonView{.sid = "00r4", .name = "Ada"}));
    // Another record than the one asked for, in any spelling, is no answer
    // to the read: the store's failure.
    for (std::string sid : {"00r5", "00r6"}) {
        auto other = get_person(*store_, sid, kContext);
        ASSERT_FALSE(other) << sid;
        EXPECT_TRUE(other.error().is_store_failure()) << sid << ": " << other.error().text();
    }
}

// The spellings of another record's sid that a record text may use.
std::string other_record_text(std::string text, std::string_view sid, std::string_view other) {
    const std::string canonical = fmt::format("\nsid = \"{}\"\n", sid);
    const auto at = text.find(canonical);
    EXPECT_NE(at, std::string::npos) << text;
    return text.replace(at + 1, canonical.size() - 2, other);
}

// An update reads the stored record to keep what its form does not carry;
// answered with another record, whatever the spelling, it writes nothing.
TEST_F(ScriptedStore, AnUpdateWhoseStoredReadHoldsAnotherRecordWritesNothing) {
    Task other_task{.sid = *parse_sid("00t2"),
                    .name = "Theirs",
                    .title = "Their title",
                    .swimlane = "theirs",
                    .reporter_id = 7};
    Project other_project{.sid = *parse_sid("00j2"), .name = "Theirs", .owner_id = 7};
    const std::string task_text = *record_to_text(other_task);
    const std::string project_text = *record_to_text(other_project);
    for (std::string_view spelling :
         {"sid = \"{}\"", "sid = '{}'", "\"sid\" = \"{}\"", "sid=\"{}\"", "'sid' = '{}' # x"}) {
        SCOPED_TRACE(spelling);
        records_ = {{"00t1", other_record_text(task_text, "00t2",
                                               fmt::format(fmt::runtime(spelling), "00t2"))},
                    {"00j1", other_record_text(project_text, "00j2",
                                               fmt::format(fmt::runtime(spelling), "00j2"))}};
        auto task = save_task(*store_, TaskView{.sid = "00t1", .name = "Mine"}, kContext);
        ASSERT_FALSE(task);
        EXPECT_EQ(task.error().kind(), AppError::Kind::StoreUnavailable) << task.error().text();
        auto project = save_project(*store_, ProjectView{.sid = "00j1", .name = "Mine"}, kContext);
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error().kind(), AppError::Kind::StoreUnavailable)
            << project.error().text();
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sets_, std::vector<json>{});
}

// An answer holding another record is out of step with its read, as an
// answer to another call is: the read goes again once, on a new connection,
// and shows the right record; answered so again, the store failed it. The
// same for a single read, a list's reads and a save's read of the stored
// record.
TEST_F(ScriptedStore, AReadAnsweredWithAnotherRecordGoesAgainOnceOnANewConnection) {
    records_ = {{"00a1", person_text("00a1", "Ada")},
                {"00a2", person_text("00a2", "Bob")},
                {"00a3", person_text("00a3", "Cy")},
                {"00t1", *record_to_text(Task{.sid = *parse_sid("00t1"), .name = "Stored"})}};
    list_result_ = "00a1\n00a2\n00a3\n";
    std::map<std::string, int> others_due;  // how many reads of a sid get another record first
    server_.set_handler([&](const testing::RecordedRequest& request) {
        const json call = json::parse(request.body);
        if (call["method"].get<std::string>().ends_with(".get")) {
            std::lock_guard lock(mutex_);
            auto due = others_due.find(call["params"]["sid"].get<std::string>());
            if (due != others_due.end() && due->second > 0) {
                --due->second;
                const std::string other =
                    call["method"] == "projects.task.get"
                        ? *record_to_text(Task{.sid = *parse_sid("00t9"), .name = "Theirs"})
                        : person_text("00zz", "Intruder");
                return FakeReply::json(json{{"jsonrpc", "2.0"}, {"result", other}}.dump());
            }
        }
        return handler_(request);
    });
    auto reads_of = [&](std::string_view sid) {
        std::vector<testing::RecordedRequest> reads;
        for (const auto& request : server_.requests()) {
            const json call = json::parse(request.body);
            if (call["method"].get<std::string>().ends_with(".get") && call["params"]["sid"] == sid)
                reads.push_back(request);
        }
        return reads;
    };

    others_due = {{"00a2", 1}};
    auto person = get_person(*store_, "00a2", kContext);
    ASSERT_TRUE(person) << person.error().text();
    EXPECT_EQ(person->name, "Bob");
    auto reads = reads_of("00a2");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_NE(reads[0].connection, reads[1].connection);

    others_due = {{"00a2", 1}, {"00a3", 1}};
    auto all = load_all_persons(*store_, kContext);
    ASSERT_TRUE(all) << all.error().text();
    std::vector<std::string> names;
    for (const auto& listed : *all) names.push_back(listed.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Bob", "Cy"}));

    others_due = {{"00t1", 1}};
    ASSERT_TRUE(save_task(*store_, TaskView{.sid = "00t1", .name = "Mine"}, kContext));

    others_due = {{"00a1", 2}, {"00t1", 2}};
    const std::size_t before = reads_of("00a1").size();
    auto twice = get_person(*store_, "00a1", kContext);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), AppError::Kind::StoreUnavailable);
    EXPECT_EQ(reads_of("00a1").size(), before + 2);
    auto not_saved = save_task(*store_, TaskView{.sid = "00t1", .name = "Mine"}, kContext);
    ASSERT_FALSE(not_saved);
    EXPECT_EQ(not_saved.error().kind(), AppError::Kind::StoreUnavailable);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sets_.size(), 1u);
}

// A read goes out at most twice, whichever check found its answers out of
// step: the transport's (another call's id, or a kept-alive connection
// closed before any byte of the answer, which libcurl sends again itself)
// or the record reader's (another record under the read's own id). After
// two sends the read is the store's failure, on a single read, a list's
// reads and a save's read of the stored record, over the kept-alive client
// and over libcurl (a URL with a user: single calls and a batch on one
// multi handle).
TEST_F(ScriptedStore, AReadGoesOutAtMostTwiceWhicheverCheckFoundItsAnswerOutOfStep) {
    enum class Fault { OtherCall, OtherRecord, Closed };
    records_ = {{"00a1", person_text("00a1", "Ada")},
                {"00a2", person_text("00a2", "Bob")},
                {"00t1", *record_to_text(Task{.sid = *parse_sid("00t1"), .name = "Stored"})}};
    list_result_ = "00a1\n00a2\n";
    std::map<std::string, std::vector<Fault>> due;  // the faults each sid's next reads get
    server_.set_handler([&](const testing::RecordedRequest& request) {
        const json call = json::parse(request.body);
        const std::string method = call["method"];
        if (!method.ends_with(".get")) return handler_(request);
        const std::string sid = call["params"]["sid"];
        std::optional<Fault> fault;
        {
            std::lock_guard lock(mutex_);
            auto faults = due.find(sid);
            if (faults != due.end() && !faults->second.empty()) {
                fault = faults->second.front();
                faults->second.erase(faults->second.begin());
            }
        }
        if (!fault) return handler_(request);
        switch (*fault) {
            case Fault::OtherCall:
                return FakeReply::json(
                    json{{"id", "17"}, {"jsonrpc", "2.0"}, {"result", records_.at(sid)}}.dump());
            case Fault::OtherRecord:
                return FakeReply::json(
                    json{{"jsonrpc", "2.0"},
                         {"result",
                          method == "projects.task.get"
                              ? *record_to_text(Task{.sid = *parse_sid("00t9"), .name = "Theirs"})
                              : person_text("00zz", "Intruder")}}
                        .dump());
            case Fault::Closed:
                return FakeReply::close();
        }
        return handler_(request);
    });
    auto reads_of = [&](std::string_view sid) {
        std::size_t reads = 0;
        for (const auto& request : server_.requests()) {
            const json call = json::parse(request.body);
            reads +=
                call["method"].get<std::string>().ends_with(".get") && call["params"]["sid"] == sid;
        }
        return reads;
    };
    const std::vector<Fault> orders[] = {{Fault::OtherCall, Fault::OtherRecord},
                                         {Fault::OtherRecord, Fault::OtherCall},
                                         {Fault::OtherRecord, Fault::OtherRecord},
                                         {Fault::Closed, Fault::OtherRecord}};
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        store_ = Store::with_base_url(
            "db", through_libcurl ? fmt::format("http://user:pw@127.0.0.1:{}", server_.port())
                                  : server_.base_url());
        for (const auto& faults : orders) {
            SCOPED_TRACE(::testing::Message() << "faults " << static_cast<int>(faults[0]) << ", "
                                              << static_cast<int>(faults[1]));
            // A closed connection is gone through again only when it was
            // reused (a batch's libcurl connections are new): once or twice.
            auto expect_sends = [&](std::size_t sends) {
                if (faults[0] == Fault::Closed) {
                    EXPECT_GE(sends, 1u);
                    EXPECT_LE(sends, 2u);
                } else {
                    EXPECT_EQ(sends, 2u);
                }
            };
            // Kept-alive connections for the reads to go out on first.
            ASSERT_TRUE(load_all_persons(*store_, kContext));
            ASSERT_TRUE(get_person(*store_, "00a1", kContext));

            due = {{"00a2", faults}};
            std::size_t before = reads_of("00a2");
            auto person = get_person(*store_, "00a2", kContext);
            ASSERT_FALSE(person) << person->name;
            EXPECT_EQ(person.error().kind(), AppError::Kind::StoreUnavailable);
            expect_sends(reads_of("00a2") - before);

            due = {{"00a2", faults}};
            before = reads_of("00a2");
            auto all = load_all_persons(*store_, kContext);
            ASSERT_FALSE(all) << all->size() << " listed";
            EXPECT_EQ(all.error().kind(), AppError::Kind::StoreUnavailable);
            expect_sends(reads_of("00a2") - before);

            due = {{"00t1", faults}};
            before = reads_of("00t1");
            auto task = save_task(*store_, TaskView{.sid = "00t1", .name = "Mine"}, kContext);
            ASSERT_FALSE(task);
            EXPECT_EQ(task.error().kind(), AppError::Kind::StoreUnavailable);
            expect_sends(reads_of("00t1") - before);
        }
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sets_, std::vector<json>{});
}

// A save's read of the stored record fails as every read by sid does: a
// refusal of the store's is "please try again", a record it does not hold
// is not found, and nothing is written.
TEST_F(ScriptedStore, AnUpdateWhoseStoredReadFailsSaysWhatAReadWouldSay) {
    records_.clear();  // every read: -32001, the store holds no such record
    auto gone = save_task(*store_, TaskView{.sid = "00t1", .name = "Mine"}, kContext);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "Not found: Task with id '00t1'");

    server_.set_handler([&](const testing::RecordedRequest& request) {
        const json call = json::parse(request.body);
        if (!call["method"].get<std::string>().ends_with(".get")) return handler_(request);
        return FakeReply::json(
            json{{"jsonrpc", "2.0"},
                 {"error", {{"code", -32004}, {"message", "Busy: too many requests"}}}}
                .dump());
    });
    LogCapture log;
    for (auto saved :
         {save_task(*store_, TaskView{.sid = "00t1", .name = "Mine"}, kContext),
          save_project(*store_, ProjectView{.sid = "00j1", .name = "Mine"}, kContext)}) {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), AppError::Kind::StoreUnavailable);
        EXPECT_EQ(saved.error().text(), store_unavailable_text(false));
    }
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message,
              "save_task(00t1, larkmoor) failed: Record store unavailable: RPC error [-32004]: "
              "Busy: too many requests");
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sets_, std::vector<json>{});
}

TEST_F(ScriptedStore, SaveSendsTheWholeRecordAndAnswersTheReplyUnchanged) {
    set_reply_ = {{"result", "00x7"}};
    auto sid =
        save_person(*store_, PersonView{.sid = "", .name = "Ada", .description = ""}, kContext);
    ASSERT_TRUE(sid) << sid.error().text();
    EXPECT_EQ(*sid, "00x7");
    ASSERT_EQ(sets_.size(), 1u);
    EXPECT_EQ(sets_[0], (json{{"obj",
                               "P:\nactive = false\nemails = []\nname = \"Ada\"\nphones = "
                               "[]\nroles = []\nsid = \"0000\"\ntags = []\n"}}));
}

TEST_F(ScriptedStore, SaveFailuresCarryTheTransportText) {
    set_reply_ = {{"error", {{"code", -32000}, {"message", "refused"}}}};
    auto refused = save_deal(*store_, DealView{.name = "x"}, kContext);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Internal error: Failed to save deal: RPC error [-32000]: refused");

    // The store kept it, but its answer names no record: the save may have
    // been kept, never "failed".
    set_reply_ = {{"result", 7}};
    auto odd = save_instrument(*store_, InstrumentView{}, kContext);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind(), AppError::Kind::SaveOutcomeUnknown);
    EXPECT_TRUE(odd.error().log_text().starts_with(
        "Outcome unknown, the save may have been kept: Deserialization error: invalid type: "))
        << odd.error().log_text();
    for (const char* blank : {"", " ", "\n\t"}) {
        set_reply_ = {{"result", blank}};
        auto unnamed = save_instrument(*store_, InstrumentView{}, kContext);
        ASSERT_FALSE(unnamed);
        EXPECT_EQ(unnamed.error().kind(), AppError::Kind::SaveOutcomeUnknown);
    }
}

}  // namespace
}  // namespace zorv::list_loaders_test
