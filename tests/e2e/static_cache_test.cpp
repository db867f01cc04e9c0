// What a browser's second visit costs: the static files' validators and
// cache policy from the application itself, and through nginx as
// scripts/nginx-conf configures it, compressed.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "support/front_proxy.hpp"
#include "support/http_post.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing::static_cache_test {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = ZORV_SOURCE_DIR;
// Compared as a whole string, so a change in the order or spacing of the directives fails the
// tests too.
constexpr std::string_view kKeptForAYear = "public, max-age=31536000, immutable";

// Reads the bytes unchanged, whitespace included, so the result can be compared with a response
// body. A file that cannot be opened gives an empty string, not an error.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The address the login page gives its Bootstrap stylesheet.
std::string stylesheet_address(const std::string& page) {
    std::smatch match;
    // The pattern runs on to the closing quote, so a query stays part of the address:
    // href="/a/bootstrap.min.css?v=1" gives /a/bootstrap.min.css?v=1. The first match wins; a page
    // without one gives an empty string, which callers must check.
    if (!std::regex_search(page, match,
                           std::regex(R"re(href="([^"]*bootstrap\.min\.css[^"]*)")re")))
        return "";
    return match[1];
}

// Each test gets a fresh fixture, with its own folder and processes. The members are built before
// SetUp runs, so the application has already been started when SetUp checks for the stylesheet and
// waits for readiness. A failed assertion there skips the test body.
class StaticCache : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kCss)) << "static/vendor is missing: run scripts/setup";
        ASSERT_TRUE(app.ready()) << app.process.stderr_text();
    }
    void TearDown() override { fs::remove_all(dir); }

    const fs::path kCss = kSourceDir / "static/vendor/bootstrap/css/bootstrap.min.css";
    fs::path dir = make_temp_dir("static-cache");
    VaduLocalProcess vadu;
    // Must stay below dir and vadu: members are initialised in declaration order, and this one
    // uses both.
    AppProcess app{dir, vadu.base_url()};
};

TEST_F(StaticCache, TheApplicationAnswers304WhileAFileIsUnchanged) {
    auto login = request_over_unix(app.socket, "GET", "/login");
    ASSERT_TRUE(login);
    const std::string css = stylesheet_address(login->body);
    // The prefix ends in ?v=, so an address without a version stops the test here. The year-long
    // policy expected below belongs to the versioned address only.
    ASSERT_TRUE(css.starts_with("/static/vendor/bootstrap/css/bootstrap.min.css?v=")) << css;

    auto conn = HttpConnection::unix_socket(app.socket);
    conn.send("GET " + css + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto first = conn.read_reply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, file_text(kCss));
    EXPECT_EQ(first->header("cache-control"), kKeptForAYear);
    const std::string etag = first->header("etag");
    // A leading quote means a strong tag; a weak one would start with W/.
    ASSERT_TRUE(etag.starts_with("\"")) << etag;
    ASSERT_NE(first->header("last-modified"), "<none>");

    // On the same connection: a 304 has no body and no length, and the
    // connection carries the next request.
    conn.send("GET " + css + " HTTP/1.1\r\nHost: localhost\r\nIf-None-Match: " + etag + "\r\n\r\n");
    auto again = conn.read_reply();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->header("content-length"), "<none>");
    EXPECT_EQ(again->header("etag"), etag);
    EXPECT_EQ(again->header("cache-control"), kKeptForAYear);
    // Sent without If-None-Match, which would take precedence over the date, so this checks the
    // date on its own.
    conn.send("GET " + css + " HTTP/1.1\r\nHost: localhost\r\nIf-Modified-Since: " +
              first->header("last-modified") + "\r\n\r\n");
    auto since = conn.read_reply();
    ASSERT_TRUE(since);
    EXPECT_EQ(since->status, 304);

    // Without the version the address is revalidated every time.
    auto unversioned =
        request_over_unix(app.socket, "GET", "/static/vendor/bootstrap/css/bootstrap.min.css");
    ASSERT_TRUE(unversioned);
    EXPECT_EQ(unversioned->header("cache-control"), "no-cache");
}

TEST_F(StaticCache, NginxCompressesTextAndPassesRevalidationThrough) {
    // Local to the test, so it is destroyed before TearDown removes the folder it works in.
    FrontProxy proxy(kSourceDir, dir / "nginx", app.socket, "");
    ASSERT_TRUE(proxy.ready()) << proxy.error_log();
    const std::uint16_t port = proxy.port();
    const std::pair<std::string, std::string> gzip{"Accept-Encoding", "gzip, deflate, br"};

    auto login = http_request(port, "GET", "/login", {gzip}, "");
    EXPECT_EQ(login.status, 200u);
    EXPECT_EQ(login.header("content-encoding"), "gzip");
    // Asked for without Accept-Encoding, because the address can only be searched for in
    // uncompressed HTML.
    const std::string css = stylesheet_address(http_request(port, "GET", "/login", {}, "").body);
    ASSERT_FALSE(css.empty());

    const std::string original = file_text(kCss);
    auto packed = http_request(port, "GET", css, {gzip}, "");
    ASSERT_EQ(packed.status, 200u);
    EXPECT_EQ(packed.header("content-encoding"), "gzip");
    EXPECT_EQ(packed.header("vary"), "Accept-Encoding");
    EXPECT_EQ(packed.header("cache-control"), kKeptForAYear);
    ASSERT_GE(packed.body.size(), 2u);
    // These two bytes open every gzip stream, so the body itself is compressed and not merely
    // labelled so.
    EXPECT_EQ(packed.body.substr(0, 2), "\x1f\x8b");
    // The packed form must be under a quarter of the file: for 200000 bytes, 49999 passes and
    // 50000 does not. Multiplying avoids the rounding of an integer division.
    EXPECT_LT(packed.body.size() * 4, original.size());
    // Compressing weakens the tag; the browser asks again with that form.
    const std::string weak = packed.header("etag");
    ASSERT_TRUE(weak.starts_with("W/\"")) << weak;
    // If-None-Match compares tags weakly, so W/"x" still matches a file whose own tag is "x".
    auto revalidated = http_request(port, "GET", css, {gzip, {"If-None-Match", weak}}, "");
    EXPECT_EQ(revalidated.status, 304u);
    EXPECT_EQ(revalidated.body, "");
    auto since = http_request(port, "GET", css,
                              {gzip, {"If-Modified-Since", packed.header("last-modified")}}, "");
    EXPECT_EQ(since.status, 304u);

    // A client that takes no compression gets the bytes and the strong tag.
    auto plain = http_request(port, "GET", css, {}, "");
    EXPECT_EQ(plain.status, 200u);
    EXPECT_EQ(plain.header("content-encoding"), "<none>");
    EXPECT_EQ(plain.body, original);
    // Both forms must carry the same tag apart from the prefix: "x" here, W/"x" when compressed.
    EXPECT_EQ("W/" + plain.header("etag"), weak);
    EXPECT_EQ(http_request(port, "GET", css, {{"If-None-Match", plain.header("etag")}}, "").status,
              304u);

    // Fonts are compressed already; small answers gain nothing.
    auto font = http_request(
        port, "GET", "/static/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2", {gzip}, "");
    EXPECT_EQ(font.status, 200u);
    EXPECT_EQ(font.header("content-encoding"), "<none>");
    auto health = http_request(port, "GET", "/health", {gzip}, "");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.header("content-encoding"), "<none>");
}

}  // namespace
}  // namespace zorv::testing::static_cache_test
