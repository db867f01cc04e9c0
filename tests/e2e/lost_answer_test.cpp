// The real zorv_biz_ui behind a record store whose answers to creates go
// missing: between the application and the real vadu-local sits a stand-in
// that passes every call on, but closes the connection without the answer
// once the store has kept a new person (a store that crashed or restarted
// after its commit, a proxy or a link that broke). Each create is sent once,
// so the store holds each person once, and the page says the save may have
// been kept and where to look before saving again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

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

TEST(LostAnswer, ACreateWhoseAnswerIsLostIsSentOnceAndThePageSaysItMayHaveBeenKept) {
    const fs::path dir = make_temp_dir("lost");
    VaduLocalProcess vadu;
    FakeHttpServer stand_in;
    stand_in.set_handler([&](const RecordedRequest& request) {
        const HttpAnswer answer =
            http_request(vadu.port(), "POST", request.target,
                         {{"Content-Type", "application/json"},
                          {"X-Zorv-Context", request.header("X-Zorv-Context")}},
                         request.body);
        if (request.body.find(R"("method":"business.person.set")") != std::string::npos)
            return FakeReply::close();
        return FakeReply::with_status(answer.status, answer.body);
    });
    AppProcess app(dir, stand_in.base_url());
    ASSERT_TRUE(app.ready()) << app.process.stderr_text();

    auto persons_page = [&] { return request_over_unix(app.socket, "GET", "/c/larkmoor/persons"); };
    // The application's kept-alive connections to the store are open.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(persons_page()->status, 200);

    const std::string names[] = {"Ada", "Bob", "Cy"};
    for (const std::string& name : names) {
        auto page = request_over_unix(app.socket, "POST", "/c/larkmoor/persons/new",
                                      "Content-Type: application/x-www-form-urlencoded\r\n",
                                      "name=" + name);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find(kLookInTheList), std::string::npos) << page->body;
        EXPECT_NE(page->body.find("value=\"" + name + "\""), std::string::npos);
    }

    // Each create reached the store once, and each person is stored once.
    std::size_t sets = 0;
    for (const auto& request : stand_in.requests())
        sets += request.body.find(R"("method":"business.person.set")") != std::string::npos;
    EXPECT_EQ(sets, 3u);
    auto list = persons_page();
    ASSERT_TRUE(list);
    for (const std::string& name : names) {
        const std::string cell = "<td>" + name + "</td>";
        const auto first = list->body.find(cell);
        EXPECT_NE(first, std::string::npos) << name;
        EXPECT_EQ(list->body.find(cell, first + 1), std::string::npos) << name << " twice";
    }
    // The log says that each outcome is unknown.
    const std::string log = app.process.stdout_text();
    const std::string needle =
        "save_person(new, larkmoor) failed: Outcome unknown, the save may have been kept: ";
    std::size_t unknown = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++unknown;
    EXPECT_EQ(unknown, 3u) << log;

    app.process.signal(SIGTERM);
    auto status = app.process.wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::testing::lost_answer_test
