// The real zorv_biz_ui with the record store's URL carrying a user and a
// password (a store behind basic authentication), in front of a stand-in
// that fails the calls: a list, its overlapping reads, a single read, a save
// and its form drawn again all fail, and every failure is logged. The
// credentials go to the store with each call, and nowhere else: no answer,
// no log line, no file the process writes holds them; the log names the
// store by its address without them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing::store_secret_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "storeuser";
constexpr const char* kPassword = "S3cretPw77";
constexpr const char* kBasicAuth = "Basic c3RvcmV1c2VyOlMzY3JldFB3Nzc=";  // storeuser:S3cretPw77

// Every file under `dir`, one after the other.
std::string all_files_under(const fs::path& dir) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// The forms of a URL with a user: each is written in no log line. libcurl
// sends the user of the first three; it refuses the last (a raw "/" in the
// password), and its error text would quote the URL whole.
struct UrlForm {
    const char* name;
    std::string prefix;  // before the store's address
    std::string password;
    bool sent;  // the calls reach the store with the credentials
};

TEST(StoreSecret, TheStoresUserAndPasswordAreSentToItAndWrittenNowhere) {
    const UrlForm forms[] = {
        {"two slashes", std::string("http://") + kUser + ":" + kPassword + "@", kPassword, true},
        {"one slash", std::string("http:/") + kUser + ":" + kPassword + "@", kPassword, true},
        {"three slashes", std::string("http:///") + kUser + ":" + kPassword + "@", kPassword, true},
        {"a raw slash in the password", std::string("http://") + kUser + ":S3cret/Pw77@",
         "S3cret/Pw77", false},
    };
    for (const UrlForm& form : forms) {
        SCOPED_TRACE(form.name);
        const auto holds_secret = [&](const std::string& text) {
            return text.find(form.password) != std::string::npos ||
                   text.find(kUser) != std::string::npos;
        };
        const fs::path dir = make_temp_dir("secret");
        FakeHttpServer store;
        store.set_handler([](const RecordedRequest& request) {
            // The person list names two persons; every other call fails.
            if (request.body.find(R"("method":"business.person.list")") != std::string::npos)
                return FakeReply::json(R"({"jsonrpc":"2.0","id":"1","result":"p1\np2"})");
            return FakeReply::close();
        });
        const std::string address = "127.0.0.1:" + std::to_string(store.port());
        AppProcess app(dir, form.prefix + address, {{"HOME", dir.string()}});
        ASSERT_TRUE(app.ready()) << app.process.stderr_text();

        struct Case {
            const char* method;
            const char* target;
            const char* body;
            int status;
        };
        const Case cases[] = {
            {"GET", "/c/larkmoor/persons", "", 503},     // the list's overlapping reads fail
            {"GET", "/c/larkmoor/companies", "", 503},   // the list call fails
            {"GET", "/c/larkmoor/persons/p1", "", 503},  // a single read fails
            {"GET", "/api/context/person/p1", "", 503},  // the assistant's context of a record
            {"POST", "/c/larkmoor/persons/new", "name=Ada&company_sid=c1", 200},  // save, redrawn
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target);
            auto reply = request_over_unix(
                app.socket, c.method, c.target,
                *c.body ? "Content-Type: application/x-www-form-urlencoded\r\n" : "", c.body);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, c.status) << reply->body;
            for (const auto& [name, value] : reply->headers)
                EXPECT_FALSE(holds_secret(value)) << name;
            EXPECT_FALSE(holds_secret(reply->body)) << reply->body;
        }

        app.process.signal(SIGTERM);
        auto status = app.process.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

        // The log says which store failed, by its address alone, or, for a
        // URL that cannot be read, only why.
        const std::string written = all_files_under(dir);
        const std::string named =
            form.sent ? "request to http://" + address + "/zorv_vadu_business/rpc failed"
                      : "invalid record store URL: ";
        EXPECT_NE(written.find(named), std::string::npos) << written;
        EXPECT_FALSE(holds_secret(written)) << written;

        EXPECT_EQ(store.requests().empty(), !form.sent);
        for (const RecordedRequest& request : store.requests())
            EXPECT_EQ(request.header("Authorization"), kBasicAuth) << request.body;
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace zorv::testing::store_secret_test
