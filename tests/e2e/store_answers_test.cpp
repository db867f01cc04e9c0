// The real zorv_biz_ui behind a stand-in in front of the real vadu-local,
// on both clients (a plain URL: the kept-alive client; a URL with a user and
// password: libcurl): a store or proxy that sends each answer twice never
// makes a list show one person twice and another not at all, and a read the
// store refused ("Stopping", "Busy", -32003) is the store's failure, never a
// record the store does not hold, while a store's own not-found code is.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_post.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing::store_answers_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The base URL of `stand_in` the way each client is chosen.
std::string base_url(const FakeHttpServer& stand_in, bool through_libcurl) {
    if (!through_libcurl) return stand_in.base_url();
    return "http://storeuser:pw@127.0.0.1:" + std::to_string(stand_in.port());
}

// The store's answer to `request`, as vadu-local gave it.
HttpAnswer pass_on(const VaduLocalProcess& vadu, const RecordedRequest& request) {
    return http_request(vadu.port(), "POST", request.target,
                        {{"Content-Type", "application/json"},
                         {"X-Zorv-Context", request.header("X-Zorv-Context")}},
                        request.body);
}

// `request` passed on to `vadu`, and its answer given back exactly.
FakeReply passed_on(const VaduLocalProcess& vadu, const RecordedRequest& request) {
    const HttpAnswer answer = pass_on(vadu, request);
    FakeReply passed = FakeReply::with_status(answer.status, answer.body);
    passed.as_written = true;
    return passed;
}

// `request`, a person's read, passed on to `vadu` as the read of `sid`
// under its own id: the answer holds another record than the one read.
FakeReply passed_on_as_read_of(const VaduLocalProcess& vadu, const RecordedRequest& request,
                               const std::string& sid) {
    json call = json::parse(request.body);
    call["params"]["sid"] = sid;
    RecordedRequest other = request;
    other.body = call.dump();
    return passed_on(vadu, other);
}

// The result of the business call `method` with `params`, asked of vadu-local directly.
std::string business_result(const VaduLocalProcess& vadu, std::string_view method,
                            const json& params) {
    const json call = {{"id", "1"},
                       {"jsonrpc", "2.0"},
                       {"method", "business." + std::string(method)},
                       {"params", params}};
    const HttpAnswer answer = http_request(
        vadu.port(), "POST", "/zorv_vadu_business/rpc",
        {{"Content-Type", "application/json"}, {"X-Zorv-Context", "larkmoor"}}, call.dump());
    return json::parse(answer.body)["result"];
}

// The sids of the persons vadu-local holds, in its list's order.
std::vector<std::string> listed_persons(const VaduLocalProcess& vadu) {
    std::istringstream lines(business_result(vadu, "person.list", json::object()));
    std::vector<std::string> sids;
    for (std::string sid; std::getline(lines, sid);) sids.push_back(sid);
    return sids;
}

std::string http_answer_text(const HttpAnswer& answer) {
    return "HTTP/1.1 " + std::to_string(answer.status) +
           " OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
}

void stop(AppProcess& app) {
    app.process.signal(SIGTERM);
    auto status = app.process.wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

void create_persons(AppProcess& app, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        auto page = request_over_unix(app.socket, "POST", "/c/larkmoor/persons/new",
                                      "Content-Type: application/x-www-form-urlencoded\r\n",
                                      "name=" + name);
        ASSERT_TRUE(page && page->status == 303) << (page ? page->body : "no answer");
    }
}

TEST(StoreAnswers, AnAnswerSentTwiceIsShownForNoOtherCall) {
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        const fs::path dir = make_temp_dir("twice");
        VaduLocalProcess vadu;
        std::atomic<bool> twice{false};
        FakeHttpServer stand_in;
        stand_in.set_handler([&](const RecordedRequest& request) {
            const HttpAnswer answer = pass_on(vadu, request);
            FakeReply passed = FakeReply::with_status(answer.status, answer.body);
            passed.as_written = true;
            if (twice) {
                // The same answer again, in a write of its own just after.
                passed.tail = http_answer_text(answer);
                passed.tail_delay = std::chrono::milliseconds(0);
            }
            return passed;
        });
        AppProcess app(dir, base_url(stand_in, through_libcurl));
        ASSERT_TRUE(app.ready()) << app.process.stderr_text();
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i) names.push_back("P" + std::to_string(100 + i));
        create_persons(app, names);

        twice = true;
        for (int round = 0; round < 15; ++round) {
            SCOPED_TRACE(round);
            auto list = request_over_unix(app.socket, "GET", "/c/larkmoor/persons");
            ASSERT_TRUE(list);
            // A second copy of an answer closes its connection, and a read it
            // caught goes again on a new one, whose first answer is its own:
            // every list is shown, and whole.
            ASSERT_EQ(list->status, 200) << list->body.substr(0, 400);
            for (const std::string& name : names) {
                const std::string cell = "<td>" + name + "</td>";
                const auto first = list->body.find(cell);
                ASSERT_NE(first, std::string::npos) << name << " missing";
                ASSERT_EQ(list->body.find(cell, first + 1), std::string::npos) << name << " twice";
            }
        }
        stop(app);
        fs::remove_all(dir);
    }
}

// A read answered with another record's text, to its own id, is out of step
// and goes again once on a new connection: the page and the list show the
// right person.
TEST(StoreAnswers, AReadAnsweredOnceWithAnotherRecordIsReadAgain) {
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        const fs::path dir = make_temp_dir("other");
        VaduLocalProcess vadu;
        std::mutex mutex;
        std::string asked_sid, other_sid;
        bool other_due = false;
        FakeHttpServer stand_in;
        stand_in.set_handler([&](const RecordedRequest& request) {
            const json call = json::parse(request.body);
            {
                std::lock_guard lock(mutex);
                if (other_due && call["method"] == "business.person.get" &&
                    call["params"]["sid"] == asked_sid) {
                    other_due = false;
                    return passed_on_as_read_of(vadu, request, other_sid);
                }
            }
            return passed_on(vadu, request);
        });
        AppProcess app(dir, base_url(stand_in, through_libcurl));
        ASSERT_TRUE(app.ready()) << app.process.stderr_text();
        create_persons(app, {"Ada", "Bob"});
        const std::vector<std::string> sids = listed_persons(vadu);
        ASSERT_EQ(sids.size(), 2u);
        {
            std::lock_guard lock(mutex);
            asked_sid = sids[0];
            other_sid = sids[1];
        }
        const std::string asked_text =
            business_result(vadu, "person.get", json{{"sid", asked_sid}});
        const std::string asked_name =
            asked_text.find("name = \"Ada\"") != std::string::npos ? "Ada" : "Bob";
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            for (const std::string& target :
                 {"/c/larkmoor/persons/" + asked_sid, std::string("/c/larkmoor/persons")}) {
                SCOPED_TRACE(target);
                {
                    std::lock_guard lock(mutex);
                    other_due = true;
                }
                auto page = request_over_unix(app.socket, "GET", target);
                ASSERT_TRUE(page);
                EXPECT_EQ(page->status, 200) << page->body.substr(0, 400);
                const bool detail = target.ends_with(asked_sid);
                for (const std::string& shown :
                     detail ? std::vector<std::string>{"<title>" + asked_name + " - "}
                            : std::vector<std::string>{"<td>Ada</td>", "<td>Bob</td>"}) {
                    const auto first = page->body.find(shown);
                    EXPECT_NE(first, std::string::npos) << shown << " missing";
                    EXPECT_EQ(page->body.find(shown, first + 1), std::string::npos)
                        << shown << " twice";
                }
            }
        }
        stop(app);
        fs::remove_all(dir);
    }
}

// A read answered first under another call's id, then under its own id with
// another record's text, went out twice: the store failed it, on the detail
// page and on the list, and it is not sent a third time.
TEST(StoreAnswers, AReadAnsweredOutOfStepInBothWaysGoesOutTwiceAndFails) {
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        const fs::path dir = make_temp_dir("twice");
        VaduLocalProcess vadu;
        std::mutex mutex;
        std::string asked_sid, other_sid;
        int due = 0;   // out of step answers still to give: 2, then 1
        int sent = 0;  // reads of asked_sid
        FakeHttpServer stand_in;
        stand_in.set_handler([&](const RecordedRequest& request) {
            const json call = json::parse(request.body);
            std::lock_guard lock(mutex);
            if (call["method"] != "business.person.get" || call["params"]["sid"] != asked_sid)
                return passed_on(vadu, request);
            ++sent;
            if (due == 2) {
                // Its own record, under another call's id.
                --due;
                json answer = json::parse(pass_on(vadu, request).body);
                answer["id"] = "17";
                FakeReply other_call = FakeReply::json(answer.dump());
                other_call.as_written = true;
                return other_call;
            }
            if (due == 1) {
                // Another record, under its own id.
                --due;
                return passed_on_as_read_of(vadu, request, other_sid);
            }
            return passed_on(vadu, request);
        });
        AppProcess app(dir, base_url(stand_in, through_libcurl));
        ASSERT_TRUE(app.ready()) << app.process.stderr_text();
        create_persons(app, {"Ada", "Bob"});
        const std::vector<std::string> sids = listed_persons(vadu);
        ASSERT_EQ(sids.size(), 2u);
        {
            std::lock_guard lock(mutex);
            asked_sid = sids[0];
            other_sid = sids[1];
        }
        for (const std::string& target :
             {"/c/larkmoor/persons/" + sids[0], std::string("/c/larkmoor/persons")}) {
            SCOPED_TRACE(target);
            {
                std::lock_guard lock(mutex);
                due = 2;
                sent = 0;
            }
            auto page = request_over_unix(app.socket, "GET", target);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 503) << page->body.substr(0, 400);
            EXPECT_EQ(page->header("retry-after"), "5");
            std::lock_guard lock(mutex);
            EXPECT_EQ(sent, 2);
        }
        stop(app);
        fs::remove_all(dir);
    }
}

// Every error reply to a read but the store's not-found answer to the call's
// own id (its refusals, an overload's codes, any other code, an error that
// is no proper error object, one to no call) says nothing about the record:
// the detail page and the list answer 503 with Retry-After, never 404 or a
// list with the person left out.
TEST(StoreAnswers, AReadTheStoreRefusedIsTheStoresFailureNotARecordMissing) {
    struct Refusal {
        const char* name;
        // The answer's text for the call `id`.
        std::function<std::string(const json& id)> answer;
    };
    // An error member `error` answering the call `id` (null: no call).
    auto error_reply = [](json error, bool to_no_call = false) {
        return [error, to_no_call](const json& id) {
            return json{
                {"jsonrpc", "2.0"}, {"id", to_no_call ? json(nullptr) : id}, {"error", error}}
                .dump();
        };
    };
    const Refusal refusals[] = {
        {"overloaded", error_reply({{"code", 503}, {"message", "Busy: too many requests"}})},
        {"too many requests", error_reply({{"code", 429}, {"message", "Too many requests"}})},
        {"a code of its own", error_reply({{"code", 7}, {"message", "failed"}})},
        {"-1", error_reply({{"code", -1}, {"message", "failed"}})},
        {"-31999", error_reply({{"code", -31999}, {"message", "failed"}})},
        {"no code", error_reply({{"message", "failed"}})},
        {"a code that is text", error_reply({{"code", "-32001"}, {"message", "failed"}})},
        {"a code that is a fraction", error_reply({{"code", -32001.5}, {"message", "failed"}})},
        // Outside 32 bits: no code, though cut to 32 bits they would be -32001.
        {"4294935295", error_reply({{"code", 4294935295}, {"message", "Record not found"}})},
        {"-4294999297", error_reply({{"code", -4294999297}, {"message", "Record not found"}})},
        {"an error that is text", error_reply("upstream timed out")},
        {"an empty error", error_reply(json::object())},
        {"not found, to no call",
         error_reply({{"code", -32001}, {"message", "Record not found"}}, true)},
        {"stopping, null id",
         [](const json&) {
             return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32004,"message":"Stopping: the record store is stopping; the request was not run, and nothing of it was kept"}})";
         }},
        {"busy",
         [](const json& id) {
             return json{{"jsonrpc", "2.0"},
                         {"id", id},
                         {"error",
                          {{"code", -32004},
                           {"message",
                            "Busy: too many writes are waiting; the write was not "
                            "kept"}}}}
                 .dump();
         }},
        {"not confirmed",
         [](const json& id) {
             return json{{"jsonrpc", "2.0"},
                         {"id", id},
                         {"error", {{"code", -32003}, {"message", "Write not confirmed"}}}}
                 .dump();
         }},
    };
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "kept-alive client");
        const fs::path dir = make_temp_dir("refused");
        VaduLocalProcess vadu;
        std::mutex mutex;
        const Refusal* refusing = nullptr;
        std::string refused_sid;
        FakeHttpServer stand_in;
        stand_in.set_handler([&](const RecordedRequest& request) {
            const json call = json::parse(request.body);
            {
                std::lock_guard lock(mutex);
                if (refusing != nullptr && call["method"] == "business.person.get" &&
                    call["params"]["sid"] == refused_sid) {
                    FakeReply refused = FakeReply::json(refusing->answer(call["id"]));
                    refused.as_written = true;
                    return refused;
                }
            }
            return passed_on(vadu, request);
        });
        AppProcess app(dir, base_url(stand_in, through_libcurl));
        ASSERT_TRUE(app.ready()) << app.process.stderr_text();
        create_persons(app, {"Ada", "Bob"});
        {
            std::lock_guard lock(mutex);
            refused_sid = listed_persons(vadu).at(0);
        }

        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            {
                std::lock_guard lock(mutex);
                refusing = &refusal;
            }
            for (const std::string& target :
                 {"/c/larkmoor/persons/" + refused_sid, std::string("/c/larkmoor/persons")}) {
                SCOPED_TRACE(target);
                auto page = request_over_unix(app.socket, "GET", target);
                ASSERT_TRUE(page);
                EXPECT_EQ(page->status, 503) << page->body.substr(0, 400);
                EXPECT_EQ(page->header("retry-after"), "5");
                EXPECT_NE(page->body.find("The record store is not available right now, please "
                                          "try again"),
                          std::string::npos);
            }
        }
        // The store's not-found answer to the call's own id says it does not
        // hold the record.
        const Refusal not_held{"not found",
                               error_reply({{"code", -32001}, {"message", "Record not found"}})};
        {
            std::lock_guard lock(mutex);
            refusing = &not_held;
        }
        auto missing = request_over_unix(app.socket, "GET", "/c/larkmoor/persons/" + refused_sid);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 404);
        auto without = request_over_unix(app.socket, "GET", "/c/larkmoor/persons");
        ASSERT_TRUE(without);
        EXPECT_EQ(without->status, 200);
        EXPECT_EQ(without->body.find("/c/larkmoor/persons/" + refused_sid + "\""),
                  std::string::npos);

        {
            std::lock_guard lock(mutex);
            refusing = nullptr;
        }
        auto list = request_over_unix(app.socket, "GET", "/c/larkmoor/persons");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->status, 200);
        stop(app);
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace zorv::testing::store_answers_test
