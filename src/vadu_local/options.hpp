#pragma once
// Command-line settings of the local record-store service.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "vadu_local/http/body_room.hpp"

namespace zorv::vadu {

// The bodies over 4 KiB held in memory at once, once whole, to be checked
// and not yet answered: a create's check takes a few times its body beside it.
// Raised, when not given, to the least that takes the largest body.
inline constexpr std::size_t kDefaultMaxHeldBodyBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kLeastHeldBodyBytes = 64 * 1024;
inline constexpr std::size_t kMostHeldBodyBytes = std::size_t{1} << 40;
// The bodies written to disk at once as they come: 64 clients sending the
// largest body at once fit, in less free space than any development
// machine has.
inline constexpr std::size_t kDefaultMaxDiskBodyBytes = std::size_t{2} << 30;

struct ServiceOptions {
    std::string host = "127.0.0.1";
    // Names a request's Host may give beside the loopback ones and the
    // listening address (lower case).
    std::vector<std::string> allowed_hosts;
    std::uint16_t port = 0;  // 0: the system picks a free port
    std::string db_path;
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    std::size_t max_held_body_bytes = kDefaultMaxHeldBodyBytes;
    std::size_t max_disk_body_bytes = kDefaultMaxDiskBodyBytes;
    // The folder of the bodies' files; the database's when empty.
    std::string body_folder;
    // Free space the database's disk, and the body folder's, keep beyond
    // the claims of the bodies being received (one disk keeps the larger).
    std::uint64_t min_free_disk_bytes = 0;
    std::uint64_t min_free_body_disk_bytes = 0;
    unsigned threads = 4;  // event loops answering requests; writes have a thread of their own
    // A write whose group has not started this long after its request's
    // head was read is refused unrun (below the application's 30 s limit on
    // a call).
    std::chrono::milliseconds write_wait{std::chrono::seconds(10)};
    // Writes waiting for the disk; one more is refused at once as busy.
    std::size_t max_waiting_writes = 1024;
    // How long a stop waits for the writes already taken to be answered.
    std::chrono::milliseconds stop_timeout{std::chrono::seconds(20)};
};

struct ShowHelp {};

// The settings, a request for help, or the text of what was wrong.
Expected<std::variant<ServiceOptions, ShowHelp>, std::string> parse_options(int argc, char** argv);

std::string usage_text();

}  // namespace zorv::vadu
