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
#include "support/vadu_requests.hpp"

namespace zorv {
namespace {

using testing::create_of_size;
using testing::kept;
using testing::post_head;
using testing::RawClient;
using testing::rpc_answer;
using testing::rpc_message;
using testing::VaduLocalProcess;
using namespace std::chrono_literals;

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

// `count` clients, each announcing a create of `bytes` (the person "`name`
// <i>") and sending its first 20 KB.
std::vector<std::unique_ptr<RawClient>> begun_bodies(std::uint16_t port, int count,
                                                     std::size_t bytes, std::string_view name) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send(
            post_head(bytes) +
            create_of_size(bytes, fmt::format("{} {}", name, i)).substr(0, 20'000));
    }
    return clients;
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
    auto tricklers = begun_bodies(service.port(), 8, 250'000, "trickler");
    const auto folder = service.db_path().parent_path();
    ASSERT_TRUE(testing::eventually(
        [&] { return body_files_open(service.pid(), folder) == tricklers.size(); },
        testing::kPatience))
        << body_files_open(service.pid(), folder) << " of the bodies are in their files";
    std::atomic<bool> stop{false};
    auto trickling = std::async(std::launch::async, [&] {
        while (!stop) {
            for (auto& trickler : tricklers) trickler->send("x");
            for (int step = 0; step < 5 && !stop; ++step) std::this_thread::sleep_for(100ms);
        }
    });
    const std::string create = create_of_size(600'000, "create");
    auto answer = rpc_answer(testing::http_raw(service.port(), testing::post_request(create)));
    bool any_trickler_answered = false;
    for (auto& trickler : tricklers) any_trickler_answered |= trickler->answered();
    stop = true;
    trickling.wait();
    EXPECT_TRUE(kept(answer)) << rpc_message(answer);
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

    RawClient large(service.port());
    large.send(post_head(300 * kMiB, "Expect: 100-continue\r\n"));
    const auto refused = large.answer_at_close();
    ASSERT_TRUE(refused && refused->contains("error")) << rpc_message(refused);
    EXPECT_EQ((*refused)["error"]["code"], -32004);
    EXPECT_TRUE(rpc_message(refused).starts_with(
        "Busy: too little free disk space for the request's body: "))
        << rpc_message(refused);
    EXPECT_NE(rpc_message(refused).find(std::to_string(256 * kMiB)), std::string::npos)
        << "not the small disk's free space: " << rpc_message(refused);

    const std::string create = create_of_size(100'000, "beside");
    std::string chunked;
    for (std::size_t at = 0; at < create.size(); at += 16 * 1024) {
        const std::string part = create.substr(at, 16 * 1024);
        chunked += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    for (const std::string& request :
         {testing::post_request(create), testing::chunked_post_head() + chunked + "0\r\n\r\n"}) {
        auto answer = rpc_answer(testing::http_raw(service.port(), request));
        EXPECT_TRUE(kept(answer)) << rpc_message(answer);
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
    auto uploads = begun_bodies(service.port(), 120, 400'000, "upload");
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
        testing::kPatience);
    EXPECT_GE(refused, 1u) << "no upload was refused: the limit was not reached";
    EXPECT_GE(held, 1u) << "no upload was taken";
    for (auto& upload : uploads) {
        if (!upload->answered()) continue;
        auto answer = upload->answer_at_close();
        EXPECT_TRUE(rpc_message(answer).starts_with(
            "Busy: too few file descriptors are left for the request's body: "))
            << rpc_message(answer);
    }

    const std::string create = create_of_size(2'000, "small");
    auto answer = rpc_answer(testing::http_raw(service.port(), testing::post_request(create)));
    EXPECT_TRUE(kept(answer)) << rpc_message(answer);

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
