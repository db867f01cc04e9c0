// The free disk the record store keeps for the large requests it takes, on
// the real vadu-local process with its disks faked small
// (support/small_disk.hpp): a body's claim holds from its head until its
// record is in the database, so the disk never runs short under a stream
// of large creates; heads are admitted only while their claims fit, before
// `100 Continue`; each disk keeps the floor its option names; and a record
// written out larger than its body is claimed as written. Scaled to the machine: a few senders, a
// few seconds.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/small_disk.hpp"
#include "support/temp_files.hpp"
#include "support/vadu_local_process.hpp"
#include "support/vadu_requests.hpp"
#include "vadu_local/disk/disk_reserve.hpp"

namespace zorv::vadu_local_disk_test {
namespace {

using testing::create_of_size;
using testing::kept;
using testing::post_head;
using testing::RawClient;
using testing::rpc_message;
using testing::SmallDisk;
using testing::VaduLocalProcess;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Room on the database's disk beside what a test's large bodies claim: the
// most the disk keeps for the log, and the small writes' room.
constexpr std::uint64_t kKeptForLog =
    vadu::DiskReserve::kMostLogRoom + vadu::DiskReserve::kKeptForSmallWrites;
// What the claims leave the writes that claim nothing.
constexpr std::uint64_t kKeptForSmallWrites = vadu::DiskReserve::kKeptForSmallWrites;

bool busy_for_disk(const std::optional<nlohmann::json>& answer) {
    return rpc_message(answer).starts_with(
        "Busy: too little free disk space for the request's body: ");
}

// Refused once its record was known: a small write, or a large one whose
// record outgrew its claim.
bool busy_for_record(const std::optional<nlohmann::json>& answer) {
    return rpc_message(answer).starts_with(
        "Busy: too little free disk space for the request's record, written out as ");
}

// Restarts `service` with `disks` faked small (its flushes slowed, and
// their least free space kept in `least_free`, when given): a disk may hold
// its own folder, which is made only with the object.
void restart_on(VaduLocalProcess& service, const std::vector<SmallDisk>& disks,
                std::optional<std::chrono::milliseconds> flush_delay = std::nullopt,
                const std::filesystem::path& least_free = {}) {
    service.stop();
    service.set_environment(testing::small_disk_environment(disks, flush_delay, least_free));
    service.start();
}

// The database and the bodies on a disk with 32 MiB free beside the room
// kept for the log, every flush 300 ms slower: senders stream 3 MB
// creates, each the next as soon as the last is answered (a refused one
// 20 ms later), beside two writers of 2 KB creates. A small create is kept
// or refused as busy for the disk, never failed; a large one is kept or
// refused at its head, never once told to send its body; and the free
// space sampled from outside never falls under the disk's floor: each
// body's claim holds from its head until its record is in the database.
TEST(VaduLocalDiskReserve, AStreamOfLargeCreatesNeverFillsTheDisk) {
    constexpr std::uint64_t kFloor = 2 * kMiB;
    VaduLocalProcess service(
        VaduLocalProcess::LeakCheck::Off, std::nullopt,
        {"--write-wait-ms", "60000", "--min-free-disk-bytes", std::to_string(kFloor)});
    const SmallDisk disk{service.db_path().parent_path(), kKeptForLog + 64 * kMiB};
    // What other files take: the disk is near full from the start.
    testing::write_file(disk.folder / "ballast", std::string(32 * kMiB, 'b'));
    restart_on(service, {disk}, 300ms);

    constexpr int kSenders = 12;
    std::vector<std::string> large;
    for (int i = 0; i < kSenders; ++i) {
        const std::string body = create_of_size(3'000'000, fmt::format("large {}", i));
        large.push_back(body);
    }
    const std::string small_body = create_of_size(2'000, "small");
    const std::string small = testing::post_request(small_body);

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::atomic<int> large_kept{0}, large_refused{0}, small_kept{0}, small_refused{0};
    auto fault = [&](std::string text) {
        std::lock_guard lock(mutex);
        faults.push_back(std::move(text));
    };
    std::vector<std::future<void>> clients;
    for (int i = 0; i < kSenders; ++i) {
        clients.push_back(std::async(std::launch::async, [&, i] {
            while (!stop) {
                RawClient client(service.port());
                const auto [answer, told] = client.post(large[i]);
                if (kept(answer)) {
                    ++large_kept;
                } else if (busy_for_disk(answer) && !told) {
                    ++large_refused;
                    std::this_thread::sleep_for(20ms);
                } else {
                    fault(fmt::format("a large create{}: {}", told ? " told to send its body" : "",
                                      rpc_message(answer)));
                }
            }
        }));
    }
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            RawClient client(service.port());
            while (!stop) {
                const auto answer = client.call(small);
                if (kept(answer))
                    ++small_kept;
                else if (busy_for_record(answer))
                    ++small_refused;
                else
                    fault("a small create: " + rpc_message(answer));
            }
        }));
    }
    std::uint64_t least_free = disk.bytes;
    // Three seconds of the stream, and on a slow machine on until a large and
    // a small create were kept, within the tests' patience.
    const auto start = std::chrono::steady_clock::now();
    auto streaming = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > testing::kPatience) return false;
        return now - start < 3s || large_kept < 1 || small_kept < 1;
    };
    while (streaming()) {
        least_free = std::min(least_free, testing::small_disk_free(disk, service.pid()));
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    for (auto& client : clients) client.wait();
    least_free = std::min(least_free, testing::small_disk_free(disk, service.pid()));

    EXPECT_TRUE(faults.empty()) << faults.size()
                                << " faults, the first: " << (faults.empty() ? "" : faults.front());
    EXPECT_GE(large_kept, 1) << "no large create was kept: nothing was measured";
    EXPECT_GE(small_kept, 1);
    EXPECT_GE(least_free, kFloor) << "the disk fell to " << least_free << " bytes free ("
                                  << large_kept << " large creates kept, " << large_refused
                                  << " refused; " << small_kept << " small ones kept, "
                                  << small_refused << " refused)";
}

// Three heads announcing 10 MiB each, asking to be told before they send,
// on a disk with 44 MiB beside the small writes' room, where one body's claim (itself, its record
// twice) fits and two do not, each sent once the last was answered: the first is told `100
// Continue`, the next two are refused as busy at their heads, with the numbers, while the first's
// claim holds; the first sends its body, which is kept (or, if this machine stalled past its first
// second, cut as slow).
TEST(VaduLocalDiskReserve, HeadsAreAdmittedOnlyWhileTheirClaimsFit) {
    VaduLocalProcess service;
    const SmallDisk disk{service.db_path().parent_path(), kKeptForSmallWrites + 44 * kMiB};
    restart_on(service, {disk});

    constexpr std::size_t kBody = 10 * kMiB;
    const std::string body = [] {
        std::string text = create_of_size(kBody - 200, "one by one");
        text.resize(kBody, ' ');
        return text;
    }();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(service.port()));
        clients.back()->send(post_head(kBody, "Expect: 100-continue\r\n"));
        const std::string head = clients.back()->head();
        if (i == 0) {
            ASSERT_TRUE(head.starts_with("HTTP/1.1 100 Continue")) << head;
            continue;
        }
        const auto refused = clients.back()->answer(head);
        EXPECT_TRUE(busy_for_disk(refused)) << "head " << i << ": " << rpc_message(refused);
    }
    clients.front()->send(body);
    const auto answer = clients.front()->answer();
    EXPECT_TRUE(kept(answer) || rpc_message(answer).starts_with("Timed out: the request's "
                                                                "body came too slowly"))
        << rpc_message(answer);
    const std::string log = service.log();
    EXPECT_NE(log.find("a request's body was refused: too little free disk space"),
              std::string::npos)
        << log;
}

// Bodies on a 64 MiB disk that keeps 64,000,000 bytes, the database on a
// disk of 128 MiB beside the log's room that keeps 100 MiB: a 5 MB create is refused at its head,
// the log naming the bodies' folder; a 100 KB one fits both and is kept.
// So whether the two file systems tell themselves apart (f_fsid) or both
// answer 0 for it, as some do: the folders' devices tell the disks apart.
TEST(VaduLocalDiskReserve, EachDiskKeepsTheFloorItsOptionNames) {
    for (const bool fsid_zero : {false, true}) {
        SCOPED_TRACE(fsid_zero ? "both disks' f_fsid 0" : "each disk's own f_fsid");
        testing::TempDir bodies;
        VaduLocalProcess service(
            VaduLocalProcess::LeakCheck::Off, std::nullopt,
            {"--body-folder", bodies.path().string(), "--min-free-body-disk-bytes", "64000000",
             "--min-free-disk-bytes", std::to_string(100 * kMiB)});
        restart_on(service,
                   {{bodies.path(), 64 * kMiB, fsid_zero},
                    {service.db_path().parent_path(), kKeptForLog + 128 * kMiB, fsid_zero}});

        const std::string large = create_of_size(5'000'000, "large");
        RawClient refused(service.port());
        const auto answer = refused.post(large).answer;
        EXPECT_TRUE(busy_for_disk(answer)) << rpc_message(answer);
        EXPECT_NE(rpc_message(answer).find("kept for the bodies being received and the disk's"),
                  std::string::npos)
            << rpc_message(answer);
        const std::string log = service.log();
        EXPECT_NE(log.find(fmt::format("and the disk's floor (in {})", bodies.path().string())),
                  std::string::npos)
            << log;

        const std::string ordinary = create_of_size(100'000, "ordinary");
        RawClient client(service.port());
        const auto created = client.call(testing::post_request(ordinary));
        EXPECT_TRUE(kept(created)) << rpc_message(created);
    }
}

// A create of about 1 MB written out at twice its size (an array of inline
// tables, which the record writer writes as blocks), on a disk where its
// claim at the head (itself, and a record of its size twice) fits and its
// record as written, twice, does not: it is refused as busy once checked,
// with its id and the numbers, the log naming the folder, nothing kept, and
// the disk never falls under what it keeps after any write of the store's
// (as the preload kept its least free space). A create that fits is kept.
TEST(VaduLocalDiskReserve, ARecordWrittenOutLargerThanItsBodyIsClaimedAsWritten) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--write-wait-ms", "60000"});
    const SmallDisk disk{service.db_path().parent_path(), 64 * kMiB};
    const testing::TempDir records;
    const std::filesystem::path least_free = records.path() / "least-free";
    restart_on(service, {disk}, std::nullopt, least_free);

    constexpr std::size_t kTables = 170'000;
    std::string tables;
    for (std::size_t i = 0; i < kTables; ++i) tables += i == 0 ? "{b=1}" : ",{b=1}";
    const std::string body =
        nlohmann::json{{"jsonrpc", "2.0"},
                       {"id", 7},
                       {"method", "business.person.set"},
                       {"params", {{"obj", "P:\nsid = \"0000\"\na = [" + tables + "]\n"}}}}
            .dump();
    // Its record: "P:\nsid = \"0000\"\n", then "\n[[a]]\nb = 1\n" a table,
    // 13 bytes for the body's 6.
    const std::uint64_t record = 16 + 13 * kTables;
    const std::uint64_t head_claim = body.size() + 2 * (body.size() + body.size() / 64);
    ASSERT_GT(2 * record, head_claim + kMiB);
    // What the disk has free, less the ballast: the head's claim, the small
    // writes' room and half a MiB.
    const std::uint64_t free = testing::small_disk_free(disk, service.pid());
    const std::uint64_t room = head_claim + kKeptForSmallWrites + kMiB / 2;
    ASSERT_GT(free, room);
    testing::write_file(disk.folder / "ballast", std::string(free - room, 'b'));

    RawClient sender(service.port());
    const auto posted = sender.post(body);
    // Had it been kept, its record lands twice: the log's copy, then the
    // database's once a copy of the log took it.
    const auto waited = std::chrono::steady_clock::now();
    while (kept(posted.answer) && std::filesystem::file_size(service.db_path()) < record &&
           std::chrono::steady_clock::now() - waited < testing::kPatience)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(posted.told) << "refused at its head: the test measured nothing";
    ASSERT_TRUE(posted.answer) << "no answer";
    EXPECT_EQ((*posted.answer)["id"], 7);
    EXPECT_TRUE(rpc_message(posted.answer)
                    .starts_with(fmt::format("Busy: too little free disk space for the "
                                             "request's record, written out as {} bytes: ",
                                             record)))
        << rpc_message(posted.answer);
    const auto least = testing::small_disk_least_free(least_free, 0);
    ASSERT_TRUE(least) << "the preload kept no free space";
    // Its body's file, at least, was written beside the ballast.
    EXPECT_LT(*least, room) << "no write of the store's was seen: nothing was measured";
    EXPECT_GE(*least, kKeptForSmallWrites) << "the disk fell under what it keeps";
    const std::string log = service.log();
    const std::size_t refused = log.find(fmt::format(
        "a request's record was refused: too little free disk space for the request's record, "
        "written out as {} bytes: ",
        record));
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_NE(log.find(fmt::format("(in {})\n", disk.folder.string()), refused), std::string::npos)
        << log;

    RawClient client(service.port());
    const auto created = client.call(testing::post_request(create_of_size(100'000, "fits")));
    EXPECT_TRUE(kept(created)) << rpc_message(created);
}

// Four writers of creates of 2 to 12 KB (bodies that claim nothing) on the
// database's disk, which holds the log's room, a floor of 8 MiB, 2 MiB more
// and another program's 4 MiB file: every create is kept or refused as
// busy for the disk, none fails (the disk never fills under them), and the
// free space sampled from outside never falls under the floor; the log
// names the folder. Once the other program's file is removed, a create is
// kept again, with no restart.
TEST(VaduLocalDiskReserve, SmallWritesAreRefusedBusyBeforeTheyTakeTheRoomKept) {
    constexpr std::uint64_t kFloor = 8 * kMiB;
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--min-free-disk-bytes", std::to_string(kFloor)});
    service.stop();
    const auto folder = service.db_path().parent_path();
    constexpr std::uint64_t kLarge = 1ull << 40;
    const std::uint64_t held = kLarge - testing::small_disk_free({folder, kLarge}, getpid());
    const SmallDisk disk{folder, held + kKeptForLog + kFloor + 6 * kMiB};
    const auto ballast = folder / "ballast";
    testing::write_file(ballast, std::string(4 * kMiB, 'b'));
    restart_on(service, {disk});

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::atomic<int> created{0}, refused{0};
    std::vector<std::future<void>> writers;
    for (int w = 0; w < 4; ++w) {
        writers.push_back(std::async(std::launch::async, [&, w] {
            RawClient client(service.port());
            for (int i = 0; !stop; ++i) {
                const std::size_t bytes = 2'000 + (w * 7'919 + i * 3'571) % 10'000;
                const auto answer = client.call(
                    testing::post_request(create_of_size(bytes, fmt::format("w{} {}", w, i))));
                if (kept(answer)) {
                    ++created;
                } else if (busy_for_record(answer)) {
                    ++refused;
                } else {
                    std::lock_guard lock(mutex);
                    faults.push_back(rpc_message(answer));
                    stop = true;
                }
            }
        }));
    }
    // On until the disk has refused creates for a while, within the tests'
    // patience.
    std::uint64_t least_free = disk.bytes;
    const auto start = std::chrono::steady_clock::now();
    while (!stop && refused < 200 &&
           std::chrono::steady_clock::now() - start < testing::kPatience) {
        least_free = std::min(least_free, testing::small_disk_free(disk, service.pid()));
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    for (auto& writer : writers) writer.wait();
    least_free = std::min(least_free, testing::small_disk_free(disk, service.pid()));

    EXPECT_TRUE(faults.empty()) << faults.size() << " creates failed, the first: "
                                << (faults.empty() ? "" : faults.front()) << " (" << created
                                << " kept before)";
    EXPECT_GE(created, 1);
    EXPECT_GE(refused, 1) << "the disk never refused a create: the test measured nothing";
    EXPECT_GE(least_free, kFloor) << "the disk fell to " << least_free << " bytes free";
    const std::string log = service.log();
    EXPECT_NE(log.find(fmt::format("(in {})", folder.string())), std::string::npos) << log;

    std::filesystem::remove(ballast);
    RawClient client(service.port());
    const auto again = client.call(testing::post_request(create_of_size(2'000, "again")));
    EXPECT_TRUE(kept(again)) << rpc_message(again);
}

}  // namespace
}  // namespace zorv::vadu_local_disk_test
