// The small disks and slow flushes faked inside a real vadu-local process
// (support/small_disk.hpp), seen through what the store does: it reads a
// small disk's size and free space as faked, counting the bodies it holds
// open there, its commits wait for slowed flushes, and a store started on
// a disk another program filled refuses its writes until room returns. A
// program writing past a small disk's size is refused as by a full disk.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/http_post.hpp"
#include "support/small_disk.hpp"
#include "support/temp_files.hpp"
#include "support/vadu_local_process.hpp"
#include "support/vadu_requests.hpp"
#include "vadu_local/disk/disk_reserve.hpp"

namespace zorv::vadu_local_small_disk_test {
namespace {

using testing::create_of_size;
using testing::kept;
using testing::post_head;
using testing::post_request;
using testing::rpc_answer;
using testing::rpc_message;
using testing::SmallDisk;
using testing::VaduLocalProcess;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The free space a refusal names ("... N bytes are free, ...").
std::optional<std::uint64_t> free_named(const std::string& message) {
    const auto end = message.find(" bytes are free");
    if (end == std::string::npos) return std::nullopt;
    const auto start = message.rfind(' ', end - 1);
    return std::stoull(message.substr(start + 1, end - start - 1));
}

// A 64 MiB disk holds the bodies and a 2 MiB file: idle, the store is shown
// the rest free; while 5 MB of a body have come (most of it in its unlinked
// file), less by what that file holds, read from outside. A body the disk
// cannot keep (it keeps 30 MB beside the rest of the bodies, whose records
// go to the database's own disk) is refused naming the free space the store
// was shown: the
// small disk's, less the file, and less the held body's at most (which may
// itself be refused at that moment, should its next bytes land while the
// other's claim is counted). A small create is kept meanwhile.
TEST(VaduLocalSmallDisk, TheStoreReadsTheFakeSizeAndCountsTheFilesOnIt) {
    testing::TempDir bodies;
    const SmallDisk disk{bodies.path(), 64 * kMiB};
    testing::write_file(bodies.path() / "other", std::string(2 * kMiB, 'o'));
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--body-folder", bodies.path().string(), "--write-wait-ms", "600000",
                              "--min-free-body-disk-bytes", "30000000"},
                             std::nullopt, testing::small_disk_environment({disk}));
    const std::uint64_t idle = 62 * kMiB;
    EXPECT_EQ(testing::small_disk_free(disk, service.pid()), idle);

    const std::string held = create_of_size(10'000'000);
    testing::RawClient holder(service.port());
    ASSERT_TRUE(holder.send(post_head(held.size()) + held.substr(0, 5'000'000)));
    ASSERT_TRUE(testing::eventually(
        [&] { return testing::small_disk_free(disk, service.pid()) <= idle - 4'000'000; },
        testing::kPatience))
        << "the held body's file never showed on the small disk";

    const auto refused =
        testing::http_raw(service.port(), post_head(24 * kMiB, "Expect: 100-continue\r\n"));
    const std::string message = rpc_message(refused);
    ASSERT_TRUE(message.starts_with("Busy: too little free disk space for the request's body: "))
        << message;
    const auto named = free_named(message);
    ASSERT_TRUE(named) << message;
    EXPECT_LE(*named, idle) << message;
    EXPECT_GE(*named, idle - 5'000'000 - 4096) << message;

    const std::string small = create_of_size(2'000);
    const auto answer = testing::http_raw(service.port(), post_request(small));
    EXPECT_TRUE(kept(answer)) << rpc_message(answer);
}

// A store killed with writes in its log (never copied into the database),
// started again on its folder made a small disk that another program's
// file has filled but for 64 KiB: the start says so; a create is refused
// as busy for the disk, never run (not a storage failure, as when it met
// the full disk); reads go on, the log's writes among them. Once that file
// is removed, a create is kept, with no restart.
TEST(VaduLocalSmallDisk, AStoreStartedOnAFullDiskRefusesWritesUntilRoomReturns) {
    VaduLocalProcess service;
    const std::string create = create_of_size(3'000);
    constexpr int kInLog = 20;
    for (int i = 0; i < kInLog; ++i)
        ASSERT_TRUE(kept(testing::http_raw(service.port(), post_request(create))));
    service.kill();
    const auto folder = service.db_path().parent_path();
    ASSERT_GT(std::filesystem::file_size(service.db_path().string() + "-wal"), 0u);

    constexpr std::uint64_t kLarge = 1ull << 40;
    const std::uint64_t held = kLarge - testing::small_disk_free({folder, kLarge}, getpid());
    const std::uint64_t room = vadu::DiskReserve::kMostLogRoom + 4 * kMiB;
    const SmallDisk disk{folder, held + room};
    const auto ballast = folder / "ballast";
    testing::write_file(ballast, std::string(room - 64 * 1024, 'b'));
    service.set_environment(testing::small_disk_environment({disk}));
    service.start();
    const std::string log = service.log();
    EXPECT_NE(log.find("vadu-local: the database's disk has "), std::string::npos) << log;
    EXPECT_NE(log.find("writes are refused as busy until there is room"), std::string::npos) << log;

    const auto refused = testing::http_raw(service.port(), post_request(create));
    EXPECT_TRUE(rpc_message(refused).starts_with(
        "Busy: too little free disk space for the request's record, written out as "))
        << rpc_message(refused);
    const std::string list = R"({"jsonrpc": "2.0", "id": 2, "method": "business.person.list"})";
    const auto listed = rpc_answer(testing::http_raw(service.port(), post_request(list)));
    ASSERT_TRUE(kept(listed)) << rpc_message(listed);
    const std::string sids = (*listed)["result"];
    EXPECT_EQ(std::count(sids.begin(), sids.end(), '\n'), kInLog - 1) << sids;

    std::filesystem::remove(ballast);
    const auto created = testing::http_raw(service.port(), post_request(create));
    EXPECT_TRUE(kept(created)) << rpc_message(created);
}

// A store whose own log file holds 3 MiB, the rest of its small disk
// filled by another program's file but for 6 MiB and a small create's
// room: the create is kept, for the disk keeps for the log only what its
// copy may add (under 4 MiB here), never the log's own file again, nor a
// room for a log that has not grown.
TEST(VaduLocalSmallDisk, AStoresOwnLogFileNeverMakesAFittingWriteBusy) {
    VaduLocalProcess service;
    service.stop();
    const auto folder = service.db_path().parent_path();
    constexpr std::uint64_t kLarge = 1ull << 40;
    const std::uint64_t held = kLarge - testing::small_disk_free({folder, kLarge}, getpid());
    const SmallDisk disk{folder, held + 64 * kMiB};
    service.set_environment(testing::small_disk_environment({disk}));
    service.start();
    const std::string create = create_of_size(2'000);
    const std::filesystem::path log_file = service.db_path().string() + "-wal";
    while (!std::filesystem::exists(log_file) || std::filesystem::file_size(log_file) < 3 * kMiB) {
        const auto answer = testing::http_raw(service.port(), post_request(create));
        ASSERT_TRUE(kept(answer)) << rpc_message(answer);
    }
    ASSERT_LT(std::filesystem::file_size(log_file), 4 * kMiB);
    // A small create's most, with a margin: its record twice and the pages.
    constexpr std::uint64_t kCreate = 128 * 1024;
    const std::uint64_t free = testing::small_disk_free(disk, service.pid());
    ASSERT_GT(free, 6 * kMiB + kCreate);
    testing::write_file(folder / "ballast", std::string(free - 6 * kMiB - kCreate, 'b'));
    const auto answer = testing::http_raw(service.port(), post_request(create));
    EXPECT_TRUE(kept(answer)) << rpc_message(answer);
}

// Each flush waits the delay first, so a write's answer, which waits for
// its commit's flush, takes at least that long.
TEST(VaduLocalSmallDisk, FlushesWaitTheDelayGiven) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt, {}, std::nullopt,
                             testing::small_disk_environment({}, 300ms));
    const std::string create = create_of_size(100);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = testing::http_raw(service.port(), post_request(create));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(kept(answer)) << rpc_message(answer);
}

// Any program the preload is loaded into sees the small disk: one that
// writes 3 MiB into a 1 MiB disk is refused with "No space left on device",
// having kept no more than fits. (dd calls write itself; the C library's
// buffered output writes from inside the library, where no preload reaches.)
TEST(VaduLocalSmallDisk, WritesPastTheSizeAreRefusedAsByAFullDisk) {
    testing::TempDir folder;
    const SmallDisk disk{folder.path(), 1 * kMiB};
    testing::ChildOptions options;
    options.argv = {"/bin/dd", "if=/dev/zero", "of=" + (folder.path() / "f").string(), "bs=64K",
                    "count=48"};
    for (const std::string& entry : testing::small_disk_environment({disk})) {
        const auto equals = entry.find('=');
        options.env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    options.stderr_file =
        folder.path().parent_path() / (folder.path().filename().string() + ".err");
    testing::ChildProcess child(options);
    const auto status = child.wait(60s);
    ASSERT_TRUE(status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_NE(child.stderr_text().find("No space left on device"), std::string::npos)
        << child.stderr_text();
    EXPECT_LE(std::filesystem::file_size(folder.path() / "f"), 1 * kMiB);
    std::filesystem::remove(options.stderr_file);
}

}  // namespace
}  // namespace zorv::vadu_local_small_disk_test
