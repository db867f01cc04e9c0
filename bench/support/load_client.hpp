#pragma once
// A small closed-loop HTTP/1.1 load client for the benchmarks: kept-alive
// connections over TCP or a Unix-domain socket, each sending its next
// request as soon as the answer to the last one is complete.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv::bench {

struct LoadTarget {
    std::string unix_path;   // a Unix-domain socket, or empty for TCP
    std::uint16_t port = 0;  // on 127.0.0.1
};

// Answers a second of GET `path` on `connections` connections at once over
// `duration`; fails (bench::fail) on a refused connection or an answer that
// is not 200.
double requests_per_second(const LoadTarget& target, const std::string& path,
                           std::size_t connections, std::chrono::milliseconds duration);

}  // namespace zorv::bench
