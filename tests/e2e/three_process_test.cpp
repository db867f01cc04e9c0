// The three processes of ./run: the local record store, the application on
// its Unix socket and nginx in front of it, with the configuration that
// scripts/nginx-conf writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "support/child_process.hpp"
#include "support/front_proxy.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing::three_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Taken from a macro that has to be defined when this is compiled. The check for the vendor files
// and both proxies find the source tree through it.
const fs::path kSourceDir = ZORV_SOURCE_DIR;

TEST(ThreeProcessTest, NginxServesTheApplicationAndItsStaticFiles) {
    // Checked first, because without these files the static requests further down would fail one
    // by one with no hint at the cause.
    ASSERT_TRUE(
        fs::exists(kSourceDir / "static" / "vendor" / "bootstrap" / "css" / "bootstrap.min.css"))
        << "static/vendor is missing: run scripts/setup";
    // Holds the files of the application and, in a subdirectory each, of the two proxies. It is
    // removed only by the last statement, so a fatal assertion on the way leaves it on disk to
    // look into.
    fs::path dir = make_temp_dir("run");
    // The store comes before the application, which needs its URL to start. Locals are destroyed
    // in reverse order, so the application also goes away before the store it calls.
    VaduLocalProcess vadu;
    AppProcess app(dir, vadu.base_url());
    ChildProcess& ui = app.process;
    const std::string& socket = app.socket;
    ASSERT_TRUE(app.ready()) << ui.stderr_text();

    {
        // The empty last argument mounts the application at the root. The block ends this proxy
        // before the second one is made, while the application keeps running on its socket.
        FrontProxy root(kSourceDir, dir / "nginx-root", socket, "");
        ASSERT_TRUE(root.ready()) << root.error_log();
        auto health = request_over_tcp(root.port(), "GET", "/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        // The whole body is compared, version and key order included, so a change of the version
        // number has to be made here too.
        EXPECT_EQ(health->body, R"({"service":"zorv_biz","status":"ok","version":"0.5.0"})");

        auto login = request_over_tcp(root.port(), "GET", "/login");
        ASSERT_TRUE(login);
        EXPECT_EQ(login->status, 200);
        // The match stops at `?v=`, so the value after it may change with the file.
        EXPECT_NE(login->body.find(R"(href="/static/vendor/bootstrap/css/bootstrap.min.css?v=)"),
                  std::string::npos);
        for (auto [path, type] : std::vector<std::pair<std::string, std::string>>{
                 {"/static/vendor/bootstrap/css/bootstrap.min.css", "text/css"},
                 {"/static/vendor/bootstrap-icons/bootstrap-icons.min.css", "text/css"},
                 {"/static/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2", "font/woff2"},
                 {"/zorv-bootstrap-bridge.css", "text/css"}}) {
            SCOPED_TRACE(path);
            auto r = request_over_tcp(root.port(), "GET", path);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
            // The header is compared whole: `text/css; charset=utf-8` would fail where `text/css`
            // is expected.
            EXPECT_EQ(r->header("content-type"), type);
            EXPECT_FALSE(r->body.empty());
        }
        // Only the configured host names reach the application, and the Host
        // reaches it unchanged, port and all, for the cross-site check.
        auto send = [&](const std::string& head) {
            // A raw connection lets each caller write its own request line and Host, or leave Host
            // out. No reply at all counts as status 0.
            auto conn = HttpConnection::tcp(root.port());
            conn.send(head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            auto reply = conn.read_reply();
            return reply ? reply->status : 0;
        };
        const std::string here = "127.0.0.1:" + std::to_string(root.port());
        // The port is the right one and only the name is foreign, so the name alone brings the
        // 421.
        EXPECT_EQ(send("GET /health HTTP/1.1\r\nHost: rebound.example:" +
                       std::to_string(root.port()) + "\r\n"),
                  421);
        // HTTP/1.0 allows a request without Host, which HTTP/1.1 does not, so this one arrives
        // with no name to match.
        EXPECT_EQ(send("GET /health HTTP/1.0\r\n"), 421);
        EXPECT_EQ(send("GET /health HTTP/1.1\r\nHost: " + here + "\r\n"), 200);
        // Host is accepted here, so the 403 comes from the Origin, the one thing that differs from
        // the next request. This is also the refusal expected in the log at the end.
        EXPECT_EQ(
            send("POST /logout HTTP/1.1\r\nHost: " + here + "\r\nOrigin: http://evil.example\r\n"),
            403);
        // Origin equals Host down to the port. Only a 403 is ruled out, since what a logout
        // without a session answers is not the point here.
        EXPECT_NE(
            send("POST /logout HTTP/1.1\r\nHost: " + here + "\r\nOrigin: http://" + here + "\r\n"),
            403);
        auto page = request_over_tcp(root.port(), "GET", "/login");
        ASSERT_TRUE(page);
        // The login page runs no script; nginx passes the policy on whole.
        const std::string policy = page->header("content-security-policy");
        // Only the two ends of the policy are fixed, which would show it cut short or replaced on
        // the way; the directives between them may change.
        EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'none'; ")) << policy;
        EXPECT_TRUE(policy.ends_with("; frame-ancestors 'self'")) << policy;
        EXPECT_EQ(page->header("x-content-type-options"), "nosniff");
        EXPECT_EQ(page->header("cache-control"), "no-store");
        EXPECT_EQ(health->header("x-content-type-options"), "nosniff");
        EXPECT_EQ(health->header("cache-control"), "no-store");

        // Only the proxy says where the application is mounted.
        auto root_redirect =
            request_over_tcp(root.port(), "GET", "/", "X-Forwarded-Prefix: /evil\r\n");
        ASSERT_TRUE(root_redirect);
        EXPECT_EQ(root_redirect->status, 303);
        // A prefix taken from the client would show up in front of this path, the way `/crm` does
        // behind the mounted proxy below.
        EXPECT_EQ(root_redirect->header("location"), "/c/larkmoor");
    }
    {
        // The same running application now answers under `/crm`. It was started without any
        // prefix, so its links and redirects have to follow what the proxy in front says for each
        // request.
        FrontProxy mounted(kSourceDir, dir / "nginx-crm", socket, "/crm");
        ASSERT_TRUE(mounted.ready()) << mounted.error_log();
        auto root_redirect = request_over_tcp(mounted.port(), "GET", "/crm/");
        ASSERT_TRUE(root_redirect);
        EXPECT_EQ(root_redirect->status, 303);
        EXPECT_EQ(root_redirect->header("location"), "/crm/c/larkmoor");
        auto login = request_over_tcp(mounted.port(), "GET", "/crm/login");
        ASSERT_TRUE(login);
        EXPECT_NE(login->body.find(R"(action="/crm/login")"), std::string::npos);
        EXPECT_NE(
            login->body.find(R"(href="/crm/static/vendor/bootstrap/css/bootstrap.min.css?v=)"),
            std::string::npos);
        // The link found in the page has to lead to a file as well, so the proxy must find the
        // static files under the prefix too.
        auto css = request_over_tcp(mounted.port(), "GET",
                                    "/crm/static/vendor/bootstrap/css/bootstrap.min.css");
        ASSERT_TRUE(css);
        EXPECT_EQ(css->status, 200);
    }

    // The exit is awaited before the socket and the output are looked at, since both are final
    // only once the process has ended.
    ui.signal(SIGTERM);
    auto status = ui.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(fs::exists(socket));
    // The one refusal is logged for the operator; nothing else is.
    EXPECT_EQ(ui.stdout_text().substr(std::min<std::size_t>(ui.stdout_text().size(), 27)),
              "  WARN zorv_biz_ui: Refused a cross-site request: POST /logout from "
              "http://evil.example\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::testing::three_process_test
