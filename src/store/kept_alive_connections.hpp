#pragma once
// The kept-alive TCP connections of one plain-http endpoint of the record
// store, shared by every batch of overlapping reads on it (any thread).
// Internal to the store library.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zorv {

// Where a plain-http endpoint is; from the parsed endpoint URL.
struct PlainHttpEndpoint {
    std::string host;         // without the brackets of an IPv6 address
    std::string port;         // "80" when the URL names none
    std::string target;       // path and query
    std::string host_header;  // the Host header's value, as curl sends it
};

// One address the endpoint's host resolves to.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A connection being opened without blocking.
struct Connecting {
    int fd = -1;        // -1 when no address could even be tried
    bool done = false;  // connected at once; otherwise wait for writability
    int os_error = 0;   // why the last address failed, when fd is -1
};

class KeptAliveConnections {
  public:
    static constexpr std::size_t kMaxIdle = 256;
    // How often idle connections are checked for a peer that has closed
    // them (a restarted store, a store's own idle time-out).
    static constexpr std::chrono::seconds kCheckEvery{1};

    KeptAliveConnections(PlainHttpEndpoint endpoint, std::chrono::milliseconds timeout);
    ~KeptAliveConnections();
    KeptAliveConnections(const KeptAliveConnections&) = delete;
    KeptAliveConnections& operator=(const KeptAliveConnections&) = delete;

    const PlainHttpEndpoint& endpoint() const { return endpoint_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // An idle connection, or -1 when none is idle.
    int take_idle();
    // Keeps `fd` for the next request, or closes it when enough are idle.
    void give_back(int fd);
    // Closes every idle connection whose peer has closed it.
    void drop_closed_idle();

    // The addresses to try for a new connection, in order; empty when the
    // host does not resolve.
    std::vector<SocketAddress> resolve() const;
    // Starts a non-blocking connection to the first of `addresses` from
    // `next` on that accepts one, advancing `next` past it.
    static Connecting connect_next(const std::vector<SocketAddress>& addresses, std::size_t& next);

  private:
    void drop_closed_idle_locked();

    PlainHttpEndpoint endpoint_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::vector<int> idle_;
    std::chrono::steady_clock::time_point last_check_;
};

}  // namespace zorv
