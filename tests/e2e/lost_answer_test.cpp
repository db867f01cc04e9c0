// The real zorv_biz_ui behind a record store whose answers go missing or
// astray: between the application and the real vadu-local sits a stand-in
// that passes every call on, but once the store has kept a new person closes
// the connection without the answer (a store that crashed or restarted after
// its commit, a proxy or a link that broke) or answers something that is not
// the store's answer; or answers a read with another call's answer. Each
// create is sent once, so the store holds each person once, and the page
// says the save may have been kept and where to look before saving again;
// no page shows another call's answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_post.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing::lost_answer_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLookInTheList =
    "Failed to save person: The record store did not confirm the save; it may have been kept, "
    "so look for the record in the list before saving again";

// A stand-in in front of the real store passes each create on (the store
// keeps it) and then ends the call as a store or a proxy between the two may:
// closes the connection without an answer (a store that crashed or
// restarted after its commit, a link that broke), or answers a page,
// nothing, or a status of its own. None is the store's JSON-RPC answer, so
// none settles the save: each create, sent on a kept-alive connection, is
// sent once, its page says it may have been kept (the form as it was
// filled), the log says its outcome is unknown, and the store holds each
// person once.
TEST(LostAnswer, ACreateEndedWithoutTheStoresOwnAnswerIsSentOnceAndMayHaveBeenKept) {
    const fs::path dir = make_temp_dir("lost");
    VaduLocalProcess vadu;
    struct Ending {
        std::string name;  // of the person created, and of the ending
        FakeReply reply;
        // Instead of `reply`: the store's own answer to the call, with this
        // result, which names no record.
        std::optional<std::string> blank_result = std::nullopt;
    };
    FakeReply page = FakeReply::with_status(200, "<html><body>Saved</body></html>");
    page.content_type = "text/html";
    const std::vector<Ending> endings = {{"Closed", FakeReply::close()},
                                         {"Page", page},
                                         {"Empty", FakeReply::with_status(200)},
                                         {"Failed", FakeReply::with_status(500, "upstream failed")},
                                         {"Reset", FakeReply::with_status(503, "upstream reset")},
                                         {"Blank", {}, ""},
                                         {"Spaces", {}, " \n"}};
    std::atomic<std::size_t> current{0};
    FakeHttpServer stand_in;
    stand_in.set_handler([&](const RecordedRequest& request) {
        const HttpAnswer answer =
            http_request(vadu.port(), "POST", request.target,
                         {{"Content-Type", "application/json"},
                          {"X-Zorv-Context", request.header("X-Zorv-Context")}},
                         request.body);
        if (request.body.find(R"("method":"business.person.set")") != std::string::npos) {
            const Ending& ending = endings[current];
            if (!ending.blank_result) return ending.reply;
            const nlohmann::json id = nlohmann::json::parse(request.body).at("id");
            return FakeReply::json(
                nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", *ending.blank_result}}
                    .dump());
        }
        FakeReply passed = FakeReply::with_status(answer.status, answer.body);
        passed.as_written = true;
        return passed;
    });
    AppProcess app(dir, stand_in.base_url());
    ASSERT_TRUE(app.ready()) << app.process.stderr_text();

    auto persons_page = [&] { return request_over_unix(app.socket, "GET", "/c/larkmoor/persons"); };
    const std::string unknown =
        "save_person(new, larkmoor) failed: Outcome unknown, the save may have been kept: ";
    auto count = [](const std::string& text, const std::string& needle) {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        return found;
    };
    for (std::size_t i = 0; i < endings.size(); ++i) {
        current = i;
        const std::string& name = endings[i].name;
        SCOPED_TRACE(name);
        // The application's kept-alive connections to the store are open.
        for (int warm = 0; warm < 2; ++warm) ASSERT_EQ(persons_page()->status, 200);

        auto page = request_over_unix(app.socket, "POST", "/c/larkmoor/persons/new",
                                      "Content-Type: application/x-www-form-urlencoded\r\n",
                                      "name=" + name);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find(kLookInTheList), std::string::npos) << page->body;
        EXPECT_NE(page->body.find("value=\"" + name + "\""), std::string::npos);
        EXPECT_EQ(page->body.find("please try again"), std::string::npos);

        // Sent once, and its outcome logged as unknown.
        std::size_t sets = 0;
        for (const auto& request : stand_in.requests())
            sets += request.body.find(R"("method":"business.person.set")") != std::string::npos &&
                    request.body.find("name = \\\"" + name + "\\\"") != std::string::npos;
        EXPECT_EQ(sets, 1u);
        EXPECT_TRUE(eventually([&] { return count(app.process.stdout_text(), unknown) == i + 1; }))
            << app.process.stdout_text();
    }

    auto list = persons_page();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    for (const Ending& ending : endings) {
        const std::string cell = "<td>" + ending.name + "</td>";
        EXPECT_EQ(count(list->body, cell), 1u) << ending.name;
    }

    app.process.signal(SIGTERM);
    auto status = app.process.wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    fs::remove_all(dir);
}

// A stand-in in front of the real store answers each read of one person
// with another person's record under another id (a store or proxy that
// mixed its answers up, or a stale answer left on a connection). The
// application never shows that answer for the person asked for: read again
// on a new connection, it is answered right there, or the page is the
// store's failure when the answer is wrong again.
TEST(LostAnswer, AnAnswerToAnotherCallIsNeverShownAsTheRecordAskedFor) {
    const fs::path dir = make_temp_dir("mixed");
    VaduLocalProcess vadu;
    std::mutex mutex;
    std::string asked_for, shown_instead;  // sids; empty: pass every call on
    bool again = false;                    // answer wrongly every time, not only once
    FakeHttpServer stand_in;
    stand_in.set_handler([&](const RecordedRequest& request) {
        auto call = nlohmann::json::parse(request.body);
        {
            std::lock_guard lock(mutex);
            if (!asked_for.empty() && call["method"] == "business.person.get" &&
                call["params"]["sid"] == asked_for) {
                call["params"]["sid"] = shown_instead;
                call["id"] = "999";
                if (!again) asked_for.clear();
            }
        }
        const HttpAnswer answer =
            http_request(vadu.port(), "POST", request.target,
                         {{"Content-Type", "application/json"},
                          {"X-Zorv-Context", request.header("X-Zorv-Context")}},
                         call.dump());
        FakeReply passed = FakeReply::with_status(answer.status, answer.body);
        passed.as_written = true;
        return passed;
    });
    AppProcess app(dir, stand_in.base_url());
    ASSERT_TRUE(app.ready()) << app.process.stderr_text();
    auto get = [&](const std::string& target) {
        auto page = request_over_unix(app.socket, "GET", target);
        if (!page) throw std::runtime_error("no answer to " + target);
        return *page;
    };
    for (const char* name : {"Ada", "Bob"}) {
        auto page = request_over_unix(app.socket, "POST", "/c/larkmoor/persons/new",
                                      "Content-Type: application/x-www-form-urlencoded\r\n",
                                      std::string("name=") + name);
        ASSERT_TRUE(page && page->status == 303) << (page ? page->body : "no answer");
    }
    // The sids from the store itself.
    auto sids_answer =
        http_request(vadu.port(), "POST", "/zorv_vadu_business/rpc",
                     {{"Content-Type", "application/json"}, {"X-Zorv-Context", "larkmoor"}},
                     R"({"id":"1","jsonrpc":"2.0","method":"business.person.list","params":{}})");
    const std::string sids = nlohmann::json::parse(sids_answer.body)["result"];
    const std::string first = sids.substr(0, sids.find('\n'));
    const std::string second = sids.substr(sids.find('\n') + 1);
    const bool ada_first =
        get("/c/larkmoor/persons/" + first).body.find("<title>Ada - ") != std::string::npos;
    const std::string ada = ada_first ? first : second, bob = ada_first ? second : first;

    auto mix_up = [&](bool every_time) {
        std::lock_guard lock(mutex);
        asked_for = ada;
        shown_instead = bob;
        again = every_time;
    };
    // Wrong once: read again, and right.
    mix_up(false);
    auto detail = get("/c/larkmoor/persons/" + ada);
    EXPECT_EQ(detail.status, 200);
    EXPECT_NE(detail.body.find("<title>Ada - "), std::string::npos) << detail.body;
    EXPECT_EQ(detail.body.find("Bob"), std::string::npos);
    mix_up(false);
    auto list = get("/c/larkmoor/persons");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("<td>Ada</td>"), std::string::npos);
    const auto bob_at = list.body.find("<td>Bob</td>");
    EXPECT_EQ(list.body.find("<td>Bob</td>", bob_at + 1), std::string::npos) << "Bob twice";

    // Wrong every time: the store's failure, never the other person.
    mix_up(true);
    for (const std::string& target :
         {"/c/larkmoor/persons/" + ada, std::string("/c/larkmoor/persons")}) {
        SCOPED_TRACE(target);
        auto page = get(target);
        EXPECT_EQ(page.status, 503);
        EXPECT_NE(page.body.find("The record store is not available right now, please try again"),
                  std::string::npos);
        EXPECT_EQ(page.body.find("Bob"), std::string::npos);
    }

    app.process.signal(SIGTERM);
    auto status = app.process.wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::testing::lost_answer_test
