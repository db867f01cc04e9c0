#pragma once
// The kept-alive TCP connections of one plain-http endpoint of the record
// store, shared by every batch of overlapping reads on it (any thread).
// Internal to the store library.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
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

// Where a pool reads the time for its idle connections' ages: the steady
// clock, or a clock a test moves.
using PoolClock = std::chrono::steady_clock::time_point (*)();

// Idle connections are kept for the next request, at most kMaxIdle of them.
// One idle longer than kMaxIdleAge (on the pool's clock) is closed, never
// used; so is one its peer has closed, found at most kCheckEvery after the
// last check, or at once by a caller that checks the one it takes.
class KeptAliveConnections {
  public:
    static constexpr std::size_t kMaxIdle = 256;
    // How often idle connections are checked for a peer that has closed
    // them (a restarted store, a store's own idle time-out).
    static constexpr std::chrono::seconds kCheckEvery{1};
    // The longest an idle connection is kept: libcurl's limit on reusing an
    // idle connection, which the single reads' handles keep too
    // (CURLOPT_MAXAGE_CONN). Below the store's own idle limit (vadu-local's
    // 300 s), so a connection is not taken just as the store closes it, and
    // below the 4 to 6 minutes after which balancers and address translators
    // commonly drop an idle flow without a word.
    static constexpr std::chrono::seconds kMaxIdleAge{118};

    KeptAliveConnections(PlainHttpEndpoint endpoint, std::chrono::milliseconds timeout,
                         PoolClock clock);
    ~KeptAliveConnections();
    KeptAliveConnections(const KeptAliveConnections&) = delete;
    KeptAliveConnections& operator=(const KeptAliveConnections&) = delete;

    const PlainHttpEndpoint& endpoint() const { return endpoint_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // An idle connection no older than kMaxIdleAge, or -1 when none is idle.
    int take_idle();
    // Keeps `fd` for the next request, or closes it when enough are idle.
    void give_back(int fd);
    // Closes every idle connection whose peer has closed it, and every one
    // idle longer than kMaxIdleAge.
    void drop_closed_idle();

    // The addresses to try for a new connection, in order; empty when the
    // host does not resolve, or no thread could be started to look it up;
    // none when its name was not looked up by `until`. An address is used
    // as it is; a name is looked up on a thread of its own, which the
    // callers waiting at the same time share, so a stalled system resolver
    // holds no call past its time (the lookup runs on, and the next caller
    // after it ended starts a new one). Nothing waits under the lock.
    std::optional<std::vector<SocketAddress>> resolve(std::chrono::steady_clock::time_point until);
    // Starts a non-blocking connection to the first of `addresses` from
    // `next` on that accepts one, advancing `next` past it.
    static Connecting connect_next(const std::vector<SocketAddress>& addresses, std::size_t& next);

  private:
    struct Lookup;

    struct Idle {
        int fd;
        std::chrono::steady_clock::time_point since;  // on clock_
    };

    void drop_closed_idle_locked(std::chrono::steady_clock::time_point now);

    PlainHttpEndpoint endpoint_;
    std::chrono::milliseconds timeout_;
    PoolClock clock_;
    std::mutex mutex_;
    std::vector<Idle> idle_;  // the oldest first
    std::chrono::steady_clock::time_point last_check_;
    // The host's addresses when it is written as one; otherwise it is a name.
    std::optional<std::vector<SocketAddress>> numeric_;
    std::shared_ptr<Lookup> lookup_;  // the latest lookup of the name, under mutex_
};

}  // namespace zorv
