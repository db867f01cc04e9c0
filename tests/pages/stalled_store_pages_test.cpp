// A request waits on a stalled record store at most one call limit in all:
// once a call of the request has timed out, its later calls fail at once,
// unsent. A save whose write stalled answers with its unknown outcome and
// the form drawn again with the posted choices and the lists' warnings,
// instead of waiting a limit more for each list; a GET page still answers
// 503. Seen from the store: only the calls made before the time-out reach it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "page_checks.hpp"
#include "server/test_app.hpp"
#include "store/store.hpp"
#include "support/fake_http_server.hpp"

namespace zorv::testing::stalled_store_pages {
namespace {

// The stand-in holds the calls that stall; the limit only ends them, and is
// long enough for the calls that must be answered on a loaded machine.
constexpr std::chrono::milliseconds kCallLimit{3000};

constexpr const char* kLookInTheList =
    "The record store did not confirm the save; it may have been kept, so look for the record "
    "in the list before saving again";

std::string warning(const char* list) {
    return std::string("<div class=\"alert alert-warning\">The ") + list +
           " list could not be loaded; only the current choice is offered.</div>";
}

std::string kept_option(const std::string& sid) {
    return "<option value=\"" + sid + "\" selected>" + sid + "</option>";
}

// The method of a JSON-RPC request body ("projects.task.set").
std::string method_of(const RecordedRequest& request) {
    const std::string key = R"("method":")";
    const auto start = request.body.find(key);
    if (start == std::string::npos) return {};
    const auto from = start + key.size();
    return request.body.substr(from, request.body.find('"', from) - from);
}

// The store's URL: a plain one sends the writes and the overlapping reads on
// the kept-alive client; one with a user sends every call through libcurl.
struct StoreUrl {
    const char* name;
    const char* user;  // "user:password@" or ""

    friend void PrintTo(const StoreUrl& url, std::ostream* out) { *out << url.name; }
};

// The application over a stand-in store that holds every call unanswered,
// or after answer_lists() answers each list with three sids and holds the
// reads of the records.
class StalledStorePages : public ::testing::TestWithParam<StoreUrl> {
  protected:
    void SetUp() override {
        const std::string url =
            "http://" + std::string(GetParam().user) + "127.0.0.1:" + std::to_string(store_.port());
        app_.state->store =
            Store::with_base_url("db", url, HttpTransportOptions{.total_timeout = kCallLimit});
    }
    void TearDown() override { store_.stop(); }

    void answer_lists() {
        store_.set_handler([](const RecordedRequest& request) {
            if (method_of(request).ends_with(".list"))
                return FakeReply::json(R"({"jsonrpc":"2.0","result":"s1\ns2\ns3"})");
            FakeReply held;
            held.hold = true;
            return held;
        });
    }

    std::vector<std::string> methods_received() const {
        std::vector<std::string> methods;
        for (const RecordedRequest& request : store_.requests())
            methods.push_back(method_of(request));
        return methods;
    }

    FakeHttpServer store_;
    TestApp app_;
};

TEST_P(StalledStorePages, AStalledSaveAnswersItsUnknownOutcomeWithoutWaitingForTheLists) {
    store_.set_handler([](const RecordedRequest&) {
        FakeReply held;
        held.hold = true;
        return held;
    });
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        int status;
        std::string shown;  // the alert of a form drawn again, else the 503's text
        std::vector<std::string> warnings;
        std::vector<std::string> kept;
        std::vector<std::string> sent;  // what reached the store
    };
    const Case cases[] = {
        {"POST",
         "/c/larkmoor/persons/new",
         "name=Ada&company_sid=c1",
         200,
         std::string("Failed to save person: ") + kLookInTheList,
         {warning("company")},
         {kept_option("c1"), "value=\"Ada\""},
         {"business.person.set"}},
        {"POST",
         "/c/larkmoor/tasks/new",
         "name=Cable&status=todo&priority=low&project_sid=p1&milestone_sid=m1&assignee_sid=a1",
         200,
         std::string("Failed to save task: ") + kLookInTheList,
         {warning("project"), warning("milestone"), warning("person")},
         {kept_option("p1"), kept_option("m1"), kept_option("a1"), "value=\"Cable\""},
         {"projects.task.set"}},
        // A page of a GET still answers 503 when its first call stalls.
        {"GET",
         "/c/larkmoor/tasks/new",
         "",
         503,
         "The record store did not answer in time, please try again",
         {},
         {},
         {"projects.project.list"}},
    };
    // The requests run side by side, each on its own thread as on the
    // handler pool, so the suite waits one limit, not one for each.
    std::vector<Response> responses(std::size(cases));
    {
        std::vector<std::jthread> running;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            running.emplace_back([&, i] {
                const Case& c = cases[i];
                Request request =
                    c.body.empty() ? make_request(c.method, c.target) : form_post(c.target, c.body);
                responses[i] = app_.app->handle(request);
            });
        }
    }
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.target + " " + c.body);
        const Response& r = responses[i];
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 503) {
            EXPECT_EQ(header_of(r, "retry-after"), "5");
            EXPECT_TRUE(contains(r.body, c.shown)) << r.body;
        } else {
            EXPECT_EQ(alert_text(r.body), c.shown);
        }
        for (const std::string& text : c.warnings) EXPECT_TRUE(contains(r.body, text)) << text;
        for (const std::string& text : c.kept) EXPECT_TRUE(contains(r.body, text)) << text;
        sent.insert(sent.end(), c.sent.begin(), c.sent.end());
    }
    std::vector<std::string> methods = methods_received();
    std::sort(methods.begin(), methods.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(methods, sent);
    store_.release_held();
}

// The overlapping reads of a list obey the deadline too: when the reads of
// the first list stall, the form drawn again asks the store for no other list.
TEST_P(StalledStorePages, AFormDrawnAgainAfterAListsReadsStalledAsksForNoOtherList) {
    answer_lists();
    const Response r = app_.app->handle(
        form_post("/c/larkmoor/tasks/new", "name=&status=todo&priority=low&project_sid=p1"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(alert_text(r.body), "Task name is required");
    for (const char* list : {"project", "milestone", "person"})
        EXPECT_TRUE(contains(r.body, warning(list))) << list;
    EXPECT_TRUE(contains(r.body, kept_option("p1")));
    const std::vector<std::string> methods = methods_received();
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(methods.front(), "projects.project.list");
    for (std::size_t i = 1; i < methods.size(); ++i) EXPECT_EQ(methods[i], "projects.project.get");
}

INSTANTIATE_TEST_SUITE_P(Clients, StalledStorePages,
                         ::testing::Values(StoreUrl{"KeptAlive", ""},
                                           StoreUrl{"Libcurl", "user:password@"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::testing::stalled_store_pages
