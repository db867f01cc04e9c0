// The application's refusal of cross-site state changes, on the two
// endpoints that remove files: a comment's and a user's delete. A refused
// request answers 403 before the handler runs, so the file stays; the same
// request from the application's own origin removes it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "workspace/tools_app.hpp"

namespace zorv {
namespace {

using testing::ToolsApp;
using testing::write_file;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Endpoint {
    const char* name;
    std::string method;
    std::string target;
    std::string folder;  // of the data directory, holding "<id>.toml"
    int removed_status;  // the answer of a request that removed the file
};

struct Origin {
    const char* name;
    Headers headers;
    bool allowed;
};

TEST(CrossSiteDelete, OtherSitesCannotRemoveCommentsOrUsers) {
    const Endpoint endpoints[] = {
        {"comment delete", "DELETE", "/api/comments/c0ffee-1", "comments", 200},
        {"user delete", "POST", "/admin/users/c0ffee-1/delete", "users", 303},
    };
    const Origin origins[] = {
        {"another site's Origin",
         {{"Host", "app.local"}, {"Origin", "http://evil.example"}},
         false},
        {"a cross-site fetch without Origin",
         {{"Host", "app.local"}, {"Sec-Fetch-Site", "cross-site"}},
         false},
        {"another site's Origin on a cross-site fetch",
         {{"Host", "app.local"},
          {"Origin", "https://evil.example"},
          {"Sec-Fetch-Site", "cross-site"}},
         false},
        {"another port of the same host",
         {{"Host", "app.local:8080"}, {"Origin", "http://app.local:8081"}},
         false},
        {"the same origin",
         {{"Host", "app.local:8080"},
          {"Origin", "http://app.local:8080"},
          {"Sec-Fetch-Site", "same-origin"}},
         true},
        {"a tool without Origin", {{"Host", "app.local"}}, true},
    };
    for (const Endpoint& e : endpoints) {
        for (const Origin& o : origins) {
            SCOPED_TRACE(std::string(e.name) + ", " + o.name);
            ToolsApp app;
            const auto file = app.data_dir() / e.folder / "c0ffee-1.toml";
            write_file(file, "kept");
            Request request = testing::make_request(e.method, e.target);
            for (const auto& [name, value] : o.headers) request.headers.add(name, value);

            Response r = app.send(std::move(request));
            if (o.allowed) {
                EXPECT_EQ(r.status, e.removed_status) << r.body;
                EXPECT_FALSE(std::filesystem::exists(file));
            } else {
                EXPECT_EQ(r.status, 403) << r.body;
                EXPECT_EQ(testing::read_file(file), "kept");
            }
        }
    }
}

}  // namespace
}  // namespace zorv
