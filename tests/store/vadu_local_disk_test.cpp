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
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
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

namespace zorv::vadu_local_disk_test {
namespace {

using nlohmann::json;
using testing::SmallDisk;
using testing::VaduLocalProcess;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// What the database's disk keeps for the small writes beside the large.
constexpr std::uint64_t kKeptForOtherWrites = 4 * kMiB;

// A create of about `bytes` in the record writer's own form.
std::string create_of_size(std::size_t bytes, std::string_view name) {
    const json request{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "business.person.set"},
                       {"params",
                        {{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n",
                                             name, std::string(bytes, 'x'))}}}};
    return request.dump();
}

std::string post_head(std::size_t length, std::string_view more = "") {
    return fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: x\r\nX-Zorv-Context: larkmoor\r\n"
        "Content-Length: {}\r\n{}\r\n",
        length, more);
}

// One connection to the store, read and written as a test says.
class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    bool send(std::string_view bytes) {
        boost::system::error_code error;
        asio::write(socket_, asio::buffer(bytes), error);
        return !error;
    }
    // The next answer's head, an interim one (100 Continue) included; empty
    // when the store closed first.
    std::string head() {
        boost::system::error_code error;
        const std::size_t end =
            asio::read_until(socket_, asio::dynamic_buffer(read_), "\r\n\r\n", error);
        if (error) return {};
        std::string head = read_.substr(0, end);
        read_.erase(0, end);
        return head;
    }
    // The RPC answer whose head is `head`; none when it could not be read.
    std::optional<json> answer(std::string head) {
        if (head.empty()) return std::nullopt;
        const auto at = head.find("Content-Length: ");
        if (at == std::string::npos) return std::nullopt;
        const std::size_t length = std::stoul(head.substr(at + 16));
        boost::system::error_code error;
        if (read_.size() < length)
            asio::read(socket_, asio::dynamic_buffer(read_),
                       asio::transfer_exactly(length - read_.size()), error);
        if (read_.size() < length) return std::nullopt;
        auto parsed = json::parse(read_.substr(0, length), nullptr, false);
        read_.erase(0, length);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    std::optional<json> answer() { return answer(head()); }
    // Posts `body` as curl does a large one: its head first, asking to be
    // told before the body is sent, which is sent only when told.
    struct Posted {
        std::optional<json> answer;
        bool told = false;  // to send its body (`100 Continue`)
    };
    Posted post(std::string_view body) {
        if (!send(post_head(body.size(), "Expect: 100-continue\r\n"))) return {};
        std::string first = head();
        if (!first.starts_with("HTTP/1.1 100 ")) return {answer(std::move(first))};
        if (!send(body)) return {std::nullopt, true};
        return {answer(), true};
    }
    // Sends a whole request and reads its answer.
    std::optional<json> call(std::string_view request) {
        if (!send(request)) return std::nullopt;
        return answer();
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::string read_;
};

std::string message(const std::optional<json>& answer) {
    if (!answer) return "no answer";
    if (answer->contains("error")) return (*answer)["error"]["message"].get<std::string>();
    return answer->dump();
}

bool kept(const std::optional<json>& answer) {
    return answer && answer->contains("result");
}

bool busy_for_disk(const std::optional<json>& answer) {
    return message(answer).starts_with("Busy: too little free disk space for the request's body: ");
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
    const std::string small = post_head(small_body.size()) + small_body;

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
                Client client(service.port());
                const auto [answer, told] = client.post(large[i]);
                if (kept(answer)) {
                    ++large_kept;
                } else if (busy_for_disk(answer) && !told) {
                    ++large_refused;
                    std::this_thread::sleep_for(20ms);
                } else {
                    fault(fmt::format("a large create{}: {}", told ? " told to send its body" : "",
                                      message(answer)));
                }
            }
        }));
    }
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            Client client(service.port());
            while (!stop) {
                const auto answer = client.call(small);
                if (kept(answer))
                    ++small_kept;
                else
                    fault("a small create: " + message(answer));
            }
        }));
    }
    std::uint64_t least_free = disk.bytes;
    const auto until = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < until) {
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
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(service.port()));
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
        EXPECT_TRUE(busy_for_disk(refused)) << message(refused);
    }
    for (std::size_t i = 0; i < clients.size() && told == 1; ++i) {
        if (!heads[i].starts_with("HTTP/1.1 100 Continue")) continue;
        clients[i]->send(body);
        const auto answer = clients[i]->answer();
        EXPECT_TRUE(kept(answer) || message(answer).starts_with("Timed out: the request's "
                                                                "body came too slowly"))
            << message(answer);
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
    Client refused(service.port());
    const auto answer = refused.post(large).answer;
    ASSERT_TRUE(busy_for_disk(answer)) << message(answer);
    EXPECT_NE(message(answer).find("kept for the bodies being received"), std::string::npos)
        << message(answer);

    const std::string ordinary = create_of_size(100'000, "ordinary");
    Client client(service.port());
    const auto created = client.call(post_head(ordinary.size()) + ordinary);
    EXPECT_TRUE(kept(created)) << message(created);
}

}  // namespace
}  // namespace zorv::vadu_local_disk_test
