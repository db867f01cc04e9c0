// The local record store's bounds on what a client's sending may take from
// the others, on the real vadu-local process: memory (a body still coming
// holds only its connection's buffer), the disk (the free space the
// database needs is kept), descriptors (a reserve is kept for connections
// and the database), and the log that names each refusal. Scaled to the
// machine: small counts, low limits. Each holds its state open with waits it
// controls (a request's wait of minutes, the store's open files polled with
// a generous deadline), so none races the machine's speed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_post.hpp"
#include "support/small_disk.hpp"
#include "support/temp_files.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using testing::VaduLocalProcess;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A create of about `bytes` in the record writer's own form.
std::string create_of_size(std::size_t bytes, std::string_view name) {
    const json request{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "business.person.set"},
                       {"params",
                        {{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n",
                                             name, std::string(bytes, 'x'))}}}};
    std::string body = request.dump();
    return body;
}

std::string post_head(std::string_view framing) {
    return fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: x\r\nX-Zorv-Context: "
        "larkmoor\r\n{}\r\n\r\n",
        framing);
}

// The RPC answer of one request, or none when it could not be read.
std::optional<json> rpc_answer(const testing::HttpAnswer& answer) {
    if (answer.status != 200) return std::nullopt;
    return json::parse(answer.body, nullptr, false);
}

std::string message(const std::optional<json>& answer) {
    if (!answer) return "no answer";
    if (answer->contains("error")) return (*answer)["error"]["message"].get<std::string>();
    return answer->dump();
}

bool kept(const std::optional<json>& answer) {
    return answer && answer->contains("result");
}

// A client that sends its request in parts, as its test says, and reads the
// answer when there is one.
class Sender {
  public:
    explicit Sender(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    void send(std::string_view bytes) {
        boost::system::error_code ignored;
        asio::write(socket_, asio::buffer(bytes), ignored);
    }
    // Whether the store has answered (or closed) by now.
    bool answered() {
        boost::system::error_code error;
        return socket_.available(error) > 0 || error;
    }
    // The answer's body: what follows the head's blank line, read until the
    // store closes the connection (a refused request's connection closes).
    std::optional<json> answer_at_close() {
        std::string text;
        boost::system::error_code error;
        asio::read(socket_, asio::dynamic_buffer(text), error);
        const auto body = text.find("\r\n\r\n");
        if (body == std::string::npos) return std::nullopt;
        auto parsed = json::parse(text.substr(body + 4), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

// The bodies' files the store with process id `pid` has open in `folder`:
// unlinked as they are ("<folder>/#<inode> (deleted)", or a name gone).
std::size_t body_files_open(pid_t pid, const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)"))
            ++count;
    }
    return count;
}

// The request's wait the tests give: long enough that no body still
// coming is cut while a test looks at it, however slow the machine.
const std::string kLongWriteWaitMs = "600000";

// The most lines a cause throttled to one a second writes over `elapsed`:
// the first at once, then one each second at most.
std::size_t throttled_lines_within(std::chrono::steady_clock::duration elapsed) {
    return static_cast<std::size_t>(std::chrono::ceil<std::chrono::seconds>(elapsed).count()) + 1;
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Every line of the log is one whole event of the store's.
void expect_whole_lines(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("vadu-local: ")) << line;
        EXPECT_EQ(count_of(line, "vadu-local: "), 1u) << "two events on one line: " << line;
    }
}

// Eight ordinary bodies (250 KB) that send 20 KB, each into its file, and
// then a byte every half second, on a store whose room in memory takes a
// 1 MiB body and little more: a whole 600 KB create sent once all eight are
// in their files is kept while they still come, for a body still coming
// holds no room.
TEST(VaduLocalSlowBodies, HoldNoRoomAnotherCreateWaitsFor) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--max-body-bytes", "1048576", "--max-held-body-bytes", "1198373",
                              "--write-wait-ms", kLongWriteWaitMs});
    std::vector<std::unique_ptr<Sender>> tricklers;
    for (int i = 0; i < 8; ++i) {
        tricklers.push_back(std::make_unique<Sender>(service.port()));
        tricklers.back()->send(
            post_head(fmt::format("Content-Length: {}", 250'000)) +
            create_of_size(250'000, fmt::format("trickler {}", i)).substr(0, 20'000));
    }
    const auto folder = service.db_path().parent_path();
    ASSERT_TRUE(testing::eventually(
        [&] { return body_files_open(service.pid(), folder) == tricklers.size(); }, 60s))
        << body_files_open(service.pid(), folder) << " of the bodies are in their files";
    std::atomic<bool> stop{false};
    auto trickling = std::async(std::launch::async, [&] {
        while (!stop) {
            for (auto& trickler : tricklers) trickler->send("x");
            for (int step = 0; step < 5 && !stop; ++step) std::this_thread::sleep_for(100ms);
        }
    });
    const std::string create = create_of_size(600'000, "create");
    auto answer = rpc_answer(testing::http_raw(
        service.port(), post_head(fmt::format("Content-Length: {}", create.size())) + create));
    bool any_trickler_answered = false;
    for (auto& trickler : tricklers) any_trickler_answered |= trickler->answered();
    stop = true;
    trickling.wait();
    EXPECT_TRUE(kept(answer)) << message(answer);
    EXPECT_FALSE(any_trickler_answered) << "a body still coming was cut or refused";
}

// The database keeps the disk it needs, on a small disk of 256 MiB that
// holds the bodies: a body that announces 300 MiB (whose record would take
// twice that again) is refused at its head, before it sends anything, as
// busy, naming the disk's free space, and the log names it once; creates of
// 100 KB, of known length and chunked, are kept beside it.
TEST(VaduLocalDisk, ABodyTheDiskCannotKeepIsRefusedAtItsHeadAndSmallOnesAreKept) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    testing::TempDir folder;
    const testing::SmallDisk disk{folder.path(), 256 * kMiB};
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--max-body-bytes", "1073741824", "--body-folder",
                              folder.path().string(), "--write-wait-ms", kLongWriteWaitMs},
                             std::nullopt, testing::small_disk_environment({disk}));

    Sender large(service.port());
    large.send(post_head(fmt::format("Content-Length: {}\r\nExpect: 100-continue", 300 * kMiB)));
    const auto refused = large.answer_at_close();
    ASSERT_TRUE(refused && refused->contains("error")) << message(refused);
    EXPECT_EQ((*refused)["error"]["code"], -32004);
    EXPECT_TRUE(
        message(refused).starts_with("Busy: too little free disk space for the request's body: "))
        << message(refused);
    EXPECT_NE(message(refused).find(std::to_string(256 * kMiB)), std::string::npos)
        << "not the small disk's free space: " << message(refused);

    const std::string create = create_of_size(100'000, "beside");
    std::string chunked;
    for (std::size_t at = 0; at < create.size(); at += 16 * 1024) {
        const std::string part = create.substr(at, 16 * 1024);
        chunked += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    for (const std::string& request :
         {post_head(fmt::format("Content-Length: {}", create.size())) + create,
          post_head("Transfer-Encoding: chunked") + chunked + "0\r\n\r\n"}) {
        auto answer = rpc_answer(testing::http_raw(service.port(), request));
        EXPECT_TRUE(kept(answer)) << message(answer);
    }
    EXPECT_EQ(count_of(service.log(),
                       "vadu-local: a request's body was refused: too little free "
                       "disk space for the request's body: "),
              1u)
        << service.log();
}

// Descriptors, soft and hard limit both 256: of 120 uploads that send
// 20 KB of 400 KB and wait, those past the reserve kept for connections and
// the database are refused as busy, naming descriptors, never as a disk's
// failure, and the others are held in their files; a 2 KB create is kept
// meanwhile; the log says so in whole lines, no more than its throttle
// allows for the time the test took, never a line an upload.
TEST(VaduLocalDescriptors, UploadsPastTheReserveAreRefusedAndOrdinaryWritesGoOn) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--write-wait-ms", kLongWriteWaitMs}, 256);
    const auto folder = service.db_path().parent_path();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Sender>> uploads;
    for (int i = 0; i < 120; ++i) {
        uploads.push_back(std::make_unique<Sender>(service.port()));
        uploads.back()->send(
            post_head(fmt::format("Content-Length: {}", 400'000)) +
            create_of_size(400'000, fmt::format("upload {}", i)).substr(0, 20'000));
    }
    // Each upload ends up refused or held in its file.
    std::size_t refused = 0;
    std::size_t held = 0;
    testing::eventually(
        [&] {
            refused = 0;
            for (auto& upload : uploads) refused += upload->answered() ? 1 : 0;
            held = body_files_open(service.pid(), folder);
            return refused + held >= uploads.size();
        },
        60s);
    EXPECT_GE(refused, 1u) << "no upload was refused: the limit was not reached";
    EXPECT_GE(held, 1u) << "no upload was taken";
    for (auto& upload : uploads) {
        if (!upload->answered()) continue;
        auto answer = upload->answer_at_close();
        EXPECT_TRUE(message(answer).starts_with(
            "Busy: too few file descriptors are left for the request's body: "))
            << message(answer);
    }

    const std::string create = create_of_size(2'000, "small");
    auto answer = rpc_answer(testing::http_raw(
        service.port(), post_head(fmt::format("Content-Length: {}", create.size())) + create));
    EXPECT_TRUE(kept(answer)) << message(answer);

    const std::string log = service.log();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    uploads.clear();
    expect_whole_lines(log);
    EXPECT_EQ(count_of(log, "could not be written to disk"), 0u) << log;
    const std::size_t lines = count_of(log, "too few file descriptors are left");
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, throttled_lines_within(elapsed))
        << "more than a line a second in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms:\n"
        << log;
}

}  // namespace
}  // namespace zorv
