// The real zorv_biz_ui, started on a temporary socket folder and spoken to
// over its Unix socket.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "server/http_server.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"

namespace zorv::testing::process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct UiProcess {
    // `argv`: the program, or a shell that runs it under limits.
    explicit UiProcess(const fs::path& dir,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                       std::vector<std::string> argv = {ZORV_UI_BINARY})
        : dir(dir), socket((dir / "s" / "zorv_biz" / "ui.sock").string()) {
        fs::create_directories(dir / "data");
        std::vector<std::pair<std::string, std::optional<std::string>>> all = {
            {"ZORV_SOCKET_DIR", (dir / "s").string()},
            {"NO_COLOR", "1"},
            {"ZORV_LOG", "warn"},
            {"ZORV_VADU_URL", std::nullopt},
            {"BASE_PATH", std::nullopt}};
        for (auto& e : env) all.push_back(std::move(e));
        process.emplace(ChildOptions{std::move(argv), all, dir / "data", dir / "stdout.log",
                                     dir / "stderr.log"});
    }

    bool wait_ready() {
        return eventually([&] { return !process->running() || socket_listening(socket); }) &&
               socket_listening(socket);
    }

    fs::path dir;
    std::string socket;
    std::optional<ChildProcess> process;
};

bool exited_with(std::optional<int> status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = make_temp_dir("ui"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ProcessTest, ServesOverTheSocketAndStopsCleanlyOnSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        UiProcess ui(dir_);
        ASSERT_TRUE(ui.wait_ready()) << ui.process->stderr_text();
        auto health = request_over_unix(ui.socket, "GET", "/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->body, R"({"service":"zorv_biz","status":"ok","version":"0.5.0"})");
        auto login = request_over_unix(ui.socket, "GET", "/login", "X-Forwarded-Prefix: /crm/\r\n");
        ASSERT_TRUE(login);
        EXPECT_NE(login->body.find(R"(action="/crm/login")"), std::string::npos);

        // An idle connection does not keep the process from stopping.
        auto idle = HttpConnection::unix_socket(ui.socket);
        ui.process->signal(sig);
        EXPECT_TRUE(exited_with(ui.process->wait(), 0));
        EXPECT_FALSE(fs::exists(ui.socket));
        // Nothing below WARN is ever written.
        EXPECT_EQ(ui.process->stdout_text(), "");
    }
}

TEST_F(ProcessTest, DefaultFilterWarnsOnStderrThatInfoIsNeverWritten) {
    UiProcess ui(dir_, {{"ZORV_LOG", std::nullopt}});
    ASSERT_TRUE(ui.wait_ready());
    ui.process->signal(SIGTERM);
    EXPECT_TRUE(exited_with(ui.process->wait(), 0));
    EXPECT_NE(ui.process->stderr_text().find("`info` would enable the INFO level for all targets"),
              std::string::npos)
        << ui.process->stderr_text();
    EXPECT_EQ(ui.process->stdout_text(), "");
}

TEST_F(ProcessTest, AStaleSocketFileIsReplaced) {
    fs::create_directories(dir_ / "s" / "zorv_biz");
    std::string path = (dir_ / "s" / "zorv_biz" / "ui.sock").string();
    // A socket left behind by a killed run: bound, never removed.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));

    UiProcess ui(dir_);
    ASSERT_TRUE(eventually([&] {
        try {
            auto r = request_over_unix(ui.socket, "GET", "/health");
            return r && r->status == 200;
        } catch (const std::exception&) {
            return false;
        }
    })) << ui.process->stderr_text();
    ui.process->signal(SIGTERM);
    EXPECT_TRUE(exited_with(ui.process->wait(), 0));
}

TEST_F(ProcessTest, ASocketPathOf108BytesOrMoreFailsTheStartUp) {
    // dir/s<pad>/zorv_biz/ui.sock comes to exactly 108 bytes.
    std::string base = (dir_ / "s").string();
    std::size_t fixed = base.size() + std::string("/zorv_biz/ui.sock").size();
    ASSERT_LT(fixed, 108u);
    std::string socket_dir = base + std::string(108 - fixed, 'x');
    UiProcess ui(dir_, {{"ZORV_SOCKET_DIR", socket_dir}});
    EXPECT_TRUE(exited_with(ui.process->wait(), 1));
    std::string out = ui.process->stdout_text();
    EXPECT_NE(out.find(" ERROR zorv_biz_ui: Failed to bind Unix socket " + socket_dir +
                       "/zorv_biz/ui.sock: path must be shorter than SUN_LEN\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(ui.process->stderr_text(),
              "Error: \"Socket binding failed: path must be shorter than SUN_LEN\"\n");
}

TEST_F(ProcessTest, WithoutSocketDirOrHomeTheProcessAborts) {
    UiProcess ui(dir_, {{"ZORV_SOCKET_DIR", std::nullopt}, {"HOME", std::nullopt}});
    auto status = ui.process->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT);
    EXPECT_NE(ui.process->stderr_text().find("HOME must be set"), std::string::npos);
}

TEST_F(ProcessTest, ConnectionErrorsAreLoggedAndEndOnlyTheirConnection) {
    UiProcess ui(dir_);
    ASSERT_TRUE(ui.wait_ready());
    {
        auto half = HttpConnection::unix_socket(ui.socket);
        half.send("GET /health HTTP/1.1\r\nHost: x\r\n");
    }  // closed halfway through the head
    {
        auto done = HttpConnection::unix_socket(ui.socket);
        done.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(done.read_reply());
    }  // closed after a complete exchange: no line
    ASSERT_TRUE(eventually([&] { return !ui.process->stdout_text().empty(); }, 5s));
    auto health = request_over_unix(ui.socket, "GET", "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    ui.process->signal(SIGTERM);
    EXPECT_TRUE(exited_with(ui.process->wait(), 0));
    std::string out = ui.process->stdout_text();
    EXPECT_NE(
        out.find(
            " ERROR zorv_biz_ui: Connection error: connection closed before message completed\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// A chunked POST of one byte to /health with `fields` trailer fields of `size` bytes each.
std::string chunked_post_with_trailers(int fields, std::size_t size) {
    std::string request =
        "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
    for (int i = 0; i < fields; ++i)
        request += "X-T" + std::to_string(i) + ": " + std::string(size, 't') + "\r\n";
    return request + "\r\n";
}

// Requests no proxy would pass on, sent straight to the socket: each is
// refused with its own status, and the process keeps serving.
TEST_F(ProcessTest, HostileHeadsAndCodingsAreRefusedAndTheProcessKeepsServing) {
    UiProcess ui(dir_);
    ASSERT_TRUE(ui.wait_ready());
    const std::string big(65534, 'v');
    ASSERT_GT(12 * 40000, kMaxHeadBytes);
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"field value of 65534 bytes",
         "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
        {"field name of 65534 bytes", "GET /health HTTP/1.1\r\nHost: x\r\n" + big + ": 1\r\n\r\n",
         431},
        {"trailer field of 65534 bytes",
         "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1\r\na\r\n0\r\nX-Big: " +
             big + "\r\n\r\n",
         431},
        {"trailers past the head limit", chunked_post_with_trailers(12, 40000), 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = HttpConnection::unix_socket(ui.socket);
        conn.send(c.request);
        auto reply = conn.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_TRUE(conn.closed_by_peer());
        auto health = request_over_unix(ui.socket, "GET", "/health");
        ASSERT_TRUE(health) << ui.process->stderr_text();
        EXPECT_EQ(health->status, 200);
    }
    // A coding the server does not read: the body is never taken for a
    // second request.
    for (const char* coding : {"chunked, identity", "gzip", "xchunked", "identity"}) {
        SCOPED_TRACE(coding);
        auto conn = HttpConnection::unix_socket(ui.socket);
        conn.send(std::string("POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + coding +
                  "\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        auto reply = conn.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 501);
        EXPECT_TRUE(conn.closed_by_peer());
    }
    // Trailers within the limit are fine.
    auto conn = HttpConnection::unix_socket(ui.socket);
    conn.send(chunked_post_with_trailers(2, 1000));
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    ui.process->signal(SIGTERM);
    EXPECT_TRUE(exited_with(ui.process->wait(), 0));
}

// Out of file handles, the accept loop waits instead of spinning and logs
// the error at most once a second; once handles are free it accepts again.
TEST_F(ProcessTest, RunningOutOfFileHandlesNeitherSpinsNorFloodsTheLog) {
    UiProcess ui(dir_, {},
                 {"/bin/sh", "-c", std::string("ulimit -n 64 && exec ") + ZORV_UI_BINARY});
    ASSERT_TRUE(ui.wait_ready()) << ui.process->stderr_text();
    const std::string& socket = ui.socket;
    // The sanitizer builds check each virtual call's type once, and cannot
    // while no file handle is free: first a request on every event loop (the
    // loops take the connections in turns, one a processor), so that each
    // loop's thread has started and a request has been answered, and one
    // logged connection error.
    for (unsigned i = 0; i < available_processors(); ++i) {
        auto health = request_over_unix(socket, "GET", "/health");
        ASSERT_TRUE(health && health->status == 200);
    }
    HttpConnection::unix_socket(socket).send("GET / HTTP/1.1\r\n");
    ASSERT_TRUE(eventually([&] { return !ui.process->stdout_text().empty(); }));
    std::vector<HttpConnection> held;
    for (int i = 0; i < 120; ++i) held.push_back(HttpConnection::unix_socket(socket));
    ASSERT_TRUE(eventually([&] {
        return ui.process->stdout_text().find("Accept error") != std::string::npos;
    })) << ui.process->stdout_text();
    std::this_thread::sleep_for(2s);
    std::string out = ui.process->stdout_text();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = out.find("Accept error", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_LE(lines, 4u) << out.substr(0, 2000);

    held.clear();
    EXPECT_TRUE(eventually([&] {
        auto health = request_over_unix(socket, "GET", "/health");
        return health && health->status == 200;
    }));
    ui.process->signal(SIGTERM);
    EXPECT_TRUE(exited_with(ui.process->wait(), 0));
}

// A store reply holding a number beyond double range is a call the store
// failed: the detail page and the list answer 503, never a 500 nor a page
// that shows nobody.
TEST_F(ProcessTest, AStoreReplyWithANumberBeyondDoubleRangeIsAFailedCall) {
    FakeHttpServer store;
    store.set_handler([](const RecordedRequest& request) {
        if (request.body.find(".list\"") != std::string::npos)
            return FakeReply::json(R"({"jsonrpc":"2.0","id":1e400,"result":"abcd"})");
        return FakeReply::json(
            R"({"jsonrpc":"2.0","id":"1","result":"P:\nsid = \"abcd\"\n","n":1e400})");
    });
    UiProcess ui(dir_, {{"ZORV_VADU_URL", store.base_url()}});
    ASSERT_TRUE(ui.wait_ready()) << ui.process->stderr_text();
    auto detail = request_over_unix(ui.socket, "GET", "/c/larkmoor/persons/abcd");
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->status, 503) << detail->body;
    auto list = request_over_unix(ui.socket, "GET", "/c/larkmoor/persons");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 503) << list->body;
    EXPECT_EQ(list->body.find("abcd"), std::string::npos);
    ui.process->signal(SIGTERM);
    EXPECT_TRUE(exited_with(ui.process->wait(), 0)) << ui.process->stderr_text();
}

}  // namespace
}  // namespace zorv::testing::process_test
