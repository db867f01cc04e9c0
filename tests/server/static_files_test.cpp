#include "server/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zorv-static-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "static" / "sub");
        write(root_ / "secret.txt", "secret");
        write(root_ / "static" / "index.html", "<p>index</p>");
        write(root_ / "static" / "app.css", "body{}");
        write(root_ / "static" / "sub" / "x.js", "let x;");
        write(root_ / "static" / "font.woff2", "wOF2");
        write(root_ / "static" / "blob.unknownext", "?");
        write(root_ / "static" / ".lock-stamp", "stamp");
        fs::create_directories(root_ / "static" / ".hidden");
        write(root_ / "static" / ".hidden" / "x.js", "hidden");
        fs::create_symlink(root_ / "secret.txt", root_ / "static" / "link-out");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    fs::path root_;
};

TEST_F(StaticFilesTest, ServesFilesWithTheirTypeAndWithoutCorsHeaders) {
    TestApp t("*", root_ / "static");
    struct Case {
        std::string target;
        std::string type;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/static/app.css", "text/css", "body{}"},
        {"/static/sub/x.js", "text/javascript", "let x;"},
        {"/static/font.woff2", "font/woff2", "wOF2"},
        {"/static/blob.unknownext", "application/octet-stream", "?"},
        {"/static", "text/html", "<p>index</p>"},
        {"/static/", "text/html", "<p>index</p>"},
        {"/static/./app.css", "text/css", "body{}"},
        {"/static/sub/%78.js", "text/javascript", "let x;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Response r = t.get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), c.type);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header_of(r, "access-control-allow-origin"), "<none>");
        EXPECT_EQ(header_of(r, "vary"), "<none>");
    }
    Response head = t.app->handle(make_request("HEAD", "/static/app.css"));
    EXPECT_EQ(head.status, 200);
    Response post = t.app->handle(make_request("POST", "/static/app.css"));
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(header_of(post, "allow"), "GET,HEAD");
}

TEST_F(StaticFilesTest, TraversalAndOddPathsAnswer404) {
    TestApp t("*", root_ / "static");
    for (auto target :
         {"/static/../secret.txt", "/static/sub/../../secret.txt", "/static/%2e%2e/secret.txt",
          "/static/%2E%2E/secret.txt", "/static/sub/..%2f..%2fsecret.txt",
          "/static/%2e%2e%2fsecret.txt", "/static/..%5csecret.txt", "/static/sub%2fx.js",
          "/static/sub%2Fx.js", "/static/link-out", "/static/missing.css", "/static/sub/",
          "/static/sub", "/static/%FF.css", "/static/app.css%00.txt", "/static/.lock-stamp",
          "/static/%2elock-stamp", "/static/.hidden/x.js", "/static/sub/../.hidden/x.js"}) {
        SCOPED_TRACE(target);
        Response r = t.get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
    // Not under /static: the router answers, with its layers.
    Response other = t.get("/staticfoo/app.css");
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(header_of(other, "access-control-allow-origin"), "*");
}

TEST_F(StaticFilesTest, AFileCarriesItsValidatorsAndAnswers304WhileUnchanged) {
    // A known modification time, so the dates below are exact.
    const auto modified = fs::file_time_type::clock::from_sys(
        std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(10) +
        std::chrono::milliseconds(500));
    fs::last_write_time(root_ / "static" / "app.css", modified);
    TestApp t("*", root_ / "static");
    Response first = t.get("/static/app.css");
    ASSERT_EQ(first.status, 200);
    const std::string etag = header_of(first, "etag");
    EXPECT_TRUE(etag.starts_with("\"6-") && etag.ends_with("\"")) << etag;
    EXPECT_EQ(header_of(first, "last-modified"), "Tue, 05 Mar 2024 10:00:00 GMT");
    EXPECT_EQ(header_of(first, "cache-control"), "no-cache");

    struct Case {
        std::string name, value;
        int status;
    };
    const std::vector<Case> cases = {
        {"If-None-Match", etag, 304},
        // As a front proxy that compressed the answer passes the tag on.
        {"If-None-Match", "W/" + etag, 304},
        {"If-None-Match", "\"other\", " + etag, 304},
        {"If-None-Match", "\"a,b\",W/" + etag, 304},
        {"If-None-Match", "*", 304},
        {"If-None-Match", "\"other\"", 200},
        {"If-None-Match", etag.substr(1), 200},
        {"If-None-Match", "", 200},
        // If-None-Match decides over If-Modified-Since.
        {"If-Modified-Since", "Tue, 05 Mar 2024 10:00:00 GMT", 304},
        {"If-Modified-Since", "Wed, 06 Mar 2024 00:00:00 GMT", 304},
        // Past the end of the clock's nanoseconds (2262): still a later date.
        {"If-Modified-Since", "Thu, 29 Feb 3024 23:59:59 GMT", 304},
        {"If-Modified-Since", "Tue, 05 Mar 2024 09:59:59 GMT", 200},
        // A date that cannot be read is no condition.
        {"If-Modified-Since", "Tuesday, 05-Mar-24 10:00:00 GMT", 200},
        {"If-Modified-Since", "Tue, 32 Mar 2024 10:00:00 GMT", 200},
        {"If-Modified-Since", "yesterday", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.value);
        Response r = t.get("/static/app.css", {{c.name, c.value}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.status == 304 ? "" : "body{}");
        EXPECT_EQ(header_of(r, "etag"), etag);
        EXPECT_EQ(header_of(r, "cache-control"), "no-cache");
    }
    Response both = t.get(
        "/static/app.css",
        {{"If-None-Match", "\"other\""}, {"If-Modified-Since", "Wed, 06 Mar 2024 00:00:00 GMT"}});
    EXPECT_EQ(both.status, 200);
    Response split =
        t.get("/static/app.css", {{"If-None-Match", "\"other\""}, {"If-None-Match", etag}});
    EXPECT_EQ(split.status, 304);
    Response head =
        t.app->handle(make_request("HEAD", "/static/app.css", {{"If-None-Match", etag}}));
    EXPECT_EQ(head.status, 304);

    // Another version of the file is another tag.
    write(root_ / "static" / "app.css", "body{color:red}");
    Response changed = t.get("/static/app.css", {{"If-None-Match", etag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "body{color:red}");
    EXPECT_NE(header_of(changed, "etag"), etag);
}

TEST_F(StaticFilesTest, OnlyAVendorFileAskedForByVersionIsKeptLong) {
    fs::create_directories(root_ / "static" / "vendor" / "lib");
    write(root_ / "static" / "vendor" / "lib" / "lib.js", "lib");
    TestApp t("*", root_ / "static");
    for (auto [target, policy] : std::vector<std::pair<std::string, std::string>>{
             {"/static/vendor/lib/lib.js?v=1.2.3", "public, max-age=31536000, immutable"},
             {"/static/./vendor/lib/lib.js?v=1.2.3", "public, max-age=31536000, immutable"},
             {"/static/vendor/lib/lib.js", "no-cache"},
             {"/static/sub/x.js?v=1.2.3", "no-cache"},
             {"/static/app.css", "no-cache"}}) {
        SCOPED_TRACE(target);
        Response r = t.get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "cache-control"), policy);
    }
}

TEST(StaticDirTest, IsThreeComponentsAboveTheExecutable) {
    EXPECT_EQ(static_dir_for_executable("/srv/app/target/release/server"),
              fs::path("/srv/app/static"));
    EXPECT_EQ(static_dir_for_executable("/work/main/build/release/zorv_biz_ui"),
              fs::path("/work/main/static"));
    EXPECT_EQ(static_dir_for_executable("/a/b"), fs::path());
}

TEST(StaticDirTest, MimeTypesByExtension) {
    EXPECT_EQ(mime_type_for("a.HTML"), "text/html");
    EXPECT_EQ(mime_type_for("fonts/bootstrap-icons.woff"), "font/woff");
    EXPECT_EQ(mime_type_for("x.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("x.json"), "application/json");
    EXPECT_EQ(mime_type_for("README"), "application/octet-stream");
    EXPECT_EQ(mime_type_for(".hidden"), "application/octet-stream");
}

}  // namespace
}  // namespace zorv::testing
