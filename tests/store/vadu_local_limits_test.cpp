// The local record store's bounds on what a client's sending may take from
// the others, on the real vadu-local process: memory (a body still coming
// holds only its connection's buffer), the disk (the free space the
// database needs is kept), descriptors (a reserve is kept for connections
// and the database), and the log that names each refusal. Scaled to the
// machine: small counts, short waits, low limits.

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

#include "support/http_post.hpp"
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

// Eight ordinary bodies (250 KB) that send 5 KB and then a byte every half
// second, on a store whose room in memory takes a 1 MiB body and little
// more: a whole 600 KB create sent after them is kept while they still
// trickle, for a body still coming holds no room.
TEST(VaduLocalSlowBodies, HoldNoRoomAnotherCreateWaitsFor) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--max-body-bytes", "1048576", "--max-held-body-bytes", "1198373",
                              "--write-wait-ms", "5000"});
    std::vector<std::unique_ptr<Sender>> tricklers;
    for (int i = 0; i < 8; ++i) {
        tricklers.push_back(std::make_unique<Sender>(service.port()));
        tricklers.back()->send(
            post_head(fmt::format("Content-Length: {}", 250'000)) +
            create_of_size(250'000, fmt::format("trickler {}", i)).substr(0, 5'000));
    }
    std::atomic<bool> stop{false};
    auto trickling = std::async(std::launch::async, [&] {
        while (!stop) {
            for (auto& trickler : tricklers) trickler->send("x");
            for (int step = 0; step < 5 && !stop; ++step) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(600ms);  // each has sent past its first 4 KiB, and trickles
    const std::string create = create_of_size(600'000, "create");
    auto answer = rpc_answer(testing::http_raw(
        service.port(), post_head(fmt::format("Content-Length: {}", create.size())) + create));
    bool any_trickler_answered = false;
    for (auto& trickler : tricklers) any_trickler_answered |= trickler->answered();
    stop = true;
    trickling.wait();
    EXPECT_TRUE(kept(answer)) << message(answer);
    EXPECT_FALSE(any_trickler_answered) << "the create waited until the tricklers were cut";
}

// The database keeps the disk it needs. The floor is set 400 MiB under the
// free space measured, so no small file system is needed, and the margins
// take what other programs write meanwhile: a body that announces 300 MiB
// (whose record would take twice that again) is refused at its head, before
// it sends anything, as busy with the cause, and the log names it; creates
// of 100 KB, of known length and chunked, are kept beside it.
TEST(VaduLocalDisk, ABodyTheDiskCannotKeepIsRefusedAtItsHeadAndSmallOnesAreKept) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const auto folder = std::filesystem::temp_directory_path();
    const std::uint64_t free = testing::free_disk_space(folder);
    if (free < 2048 * kMiB) GTEST_SKIP() << "too little free space to measure against";
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--max-body-bytes", "1073741824", "--body-folder", folder.string(),
                              "--min-free-disk-bytes", std::to_string(free - 400 * kMiB)});

    Sender large(service.port());
    large.send(post_head(fmt::format("Content-Length: {}\r\nExpect: 100-continue", 300 * kMiB)));
    const auto refused = large.answer_at_close();
    ASSERT_TRUE(refused && refused->contains("error")) << message(refused);
    EXPECT_EQ((*refused)["error"]["code"], -32004);
    EXPECT_TRUE(
        message(refused).starts_with("Busy: too little free disk space for the request's body: "))
        << message(refused);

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
// failure; a 2 KB create is kept meanwhile; the log says so in a few whole
// lines, never a line an upload.
TEST(VaduLocalDescriptors, UploadsPastTheReserveAreRefusedAndOrdinaryWritesGoOn) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--write-wait-ms", "6000"}, 256);
    std::vector<std::unique_ptr<Sender>> uploads;
    for (int i = 0; i < 120; ++i) {
        uploads.push_back(std::make_unique<Sender>(service.port()));
        uploads.back()->send(
            post_head(fmt::format("Content-Length: {}", 400'000)) +
            create_of_size(400'000, fmt::format("upload {}", i)).substr(0, 20'000));
    }
    std::this_thread::sleep_for(500ms);
    std::size_t refused = 0;
    for (auto& upload : uploads) {
        if (!upload->answered()) continue;
        ++refused;
        auto answer = upload->answer_at_close();
        EXPECT_TRUE(message(answer).starts_with(
            "Busy: too few file descriptors are left for the request's body: "))
            << message(answer);
    }
    EXPECT_GE(refused, 1u) << "no upload was refused: the limit was not reached";
    EXPECT_LT(refused, uploads.size()) << "no upload was taken";

    const std::string create = create_of_size(2'000, "small");
    auto answer = rpc_answer(testing::http_raw(
        service.port(), post_head(fmt::format("Content-Length: {}", create.size())) + create));
    EXPECT_TRUE(kept(answer)) << message(answer);
    uploads.clear();

    const std::string log = service.log();
    expect_whole_lines(log);
    EXPECT_EQ(count_of(log, "could not be written to disk"), 0u) << log;
    const std::size_t lines = count_of(log, "too few file descriptors are left");
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, 3u) << "a line an upload:\n" << log;
}

}  // namespace
}  // namespace zorv
