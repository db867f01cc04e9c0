// The free disk the record store keeps for the large requests it takes, on
// the real vadu-local process with its disks faked small
// (support/small_disk.hpp): a body's claim holds from its head until its
// record is in the database, so the disk never runs short under a stream
// of large creates; heads that arrive together are admitted only while
// their claims fit, before `100 Continue`; and each disk keeps the floor
// its option names. Scaled to the machine: a few senders, a few seconds.

#include <fmt/format.h>
#include <gtest/gtest.h>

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
// What the database's disk keeps for the small writes beside the large.
constexpr std::uint64_t kKeptForOtherWrites = 4 * kMiB;

bool busy_for_disk(const std::optional<nlohmann::json>& answer) {
    return rpc_message(answer).starts_with(
        "Busy: too little free disk space for the request's body: ");
}

// Restarts `service` with `disks` faked small (and its flushes slowed): a
// disk may hold its own folder, which is made only with the object.
void restart_on(VaduLocalProcess& service, const std::vector<SmallDisk>& disks,
                std::optional<std::chrono::milliseconds> flush_delay = std::nullopt) {
    service.stop();
    service.set_environment(testing::small_disk_environment(disks, flush_delay));
    service.start();
}

// The database and the bodies on a 64 MiB disk half full, every flush
// 300 ms slower: senders stream 3 MB creates, each the next as soon as the
// last is answered (a refused one 20 ms later), beside two writers of 2 KB
// creates. No small create fails; a large one is kept or refused at its
// head, never once told to send its body; and the free space sampled from
// outside never falls under what the database's disk keeps for other
// writes: each body's claim holds from its head until its record is in
// the database.
TEST(VaduLocalDiskReserve, AStreamOfLargeCreatesNeverFillsTheDisk) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--write-wait-ms", "60000"});
    const SmallDisk disk{service.db_path().parent_path(), 64 * kMiB};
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
    std::atomic<int> large_kept{0}, large_refused{0}, small_kept{0};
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
    EXPECT_GE(least_free, kKeptForOtherWrites)
        << "the disk fell to " << least_free << " bytes free (" << large_kept
        << " large creates kept, " << large_refused << " refused)";
}

// Three heads announcing 10 MiB each, asking to be told before they send,
// on a 48 MiB disk where one body's claim (itself, its record twice) fits
// and two do not: one is told `100 Continue`, the other two are refused as
// busy at their heads, with the numbers; the one told sends its body, which
// is kept (or, if this machine stalled past its first second, cut as slow).
TEST(VaduLocalDiskReserve, HeadsArrivingTogetherAreAdmittedOnlyWhileTheirClaimsFit) {
    VaduLocalProcess service;
    const SmallDisk disk{service.db_path().parent_path(), 48 * kMiB};
    restart_on(service, {disk});

    constexpr std::size_t kBody = 10 * kMiB;
    const std::string body = [] {
        std::string text = create_of_size(kBody - 200, "together");
        text.resize(kBody, ' ');
        return text;
    }();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<RawClient>(service.port()));
    for (auto& client : clients) client->send(post_head(kBody, "Expect: 100-continue\r\n"));

    // Every head is answered at once: told to send, or refused.
    std::vector<std::string> heads;
    for (auto& client : clients) heads.push_back(client->head());
    int told = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (heads[i].starts_with("HTTP/1.1 100 Continue")) {
            ++told;
            continue;
        }
        const auto refused = clients[i]->answer(heads[i]);
        EXPECT_TRUE(busy_for_disk(refused)) << rpc_message(refused);
    }
    for (std::size_t i = 0; i < clients.size() && told == 1; ++i) {
        if (!heads[i].starts_with("HTTP/1.1 100 Continue")) continue;
        clients[i]->send(body);
        const auto answer = clients[i]->answer();
        EXPECT_TRUE(kept(answer) || rpc_message(answer).starts_with("Timed out: the request's "
                                                                    "body came too slowly"))
            << rpc_message(answer);
    }
    EXPECT_EQ(told, 1) << "heads whose claims do not fit together were all told to send";
    const std::string log = service.log();
    EXPECT_NE(log.find("a request's body was refused: too little free disk space"),
              std::string::npos)
        << log;
}

// Bodies on a 64 MiB disk that keeps 64,000,000 bytes, the database on a
// 128 MiB disk that keeps 100 MiB: a 5 MB create is refused at its head,
// naming the bodies' disk's numbers; a 100 KB one fits both and is kept.
TEST(VaduLocalDiskReserve, EachDiskKeepsTheFloorItsOptionNames) {
    testing::TempDir bodies;
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt,
                             {"--body-folder", bodies.path().string(), "--min-free-body-disk-bytes",
                              "64000000", "--min-free-disk-bytes", std::to_string(100 * kMiB)});
    restart_on(service,
               {{bodies.path(), 64 * kMiB}, {service.db_path().parent_path(), 128 * kMiB}});

    const std::string large = create_of_size(5'000'000, "large");
    RawClient refused(service.port());
    const auto answer = refused.post(large).answer;
    ASSERT_TRUE(busy_for_disk(answer)) << rpc_message(answer);
    EXPECT_NE(rpc_message(answer).find("kept for the bodies being received"), std::string::npos)
        << rpc_message(answer);

    const std::string ordinary = create_of_size(100'000, "ordinary");
    RawClient client(service.port());
    const auto created = client.call(testing::post_request(ordinary));
    EXPECT_TRUE(kept(created)) << rpc_message(created);
}

}  // namespace
}  // namespace zorv::vadu_local_disk_test
