#include "server/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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
