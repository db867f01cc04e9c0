/*
 * Pools idle TCP sockets to one endpoint and opens new ones without blocking. A caller first asks
 * for an idle socket; when there is none, it resolves the host and walks the addresses with
 * connect_next, holding the position itself so that it can go on after an address fails. A socket
 * handed back is lent again, youngest first, unless it grew too old or its peer closed it. One
 * mutex guards the idle list, the time of the last check and the current lookup, but the wait for
 * a lookup happens outside it.
 */
#include "store/kept_alive_connections.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

namespace zorv {

namespace {

// getaddrinfo's answer for the endpoint, in order; none when it fails.
std::optional<std::vector<SocketAddress>> look_up(const std::string& host, const std::string& port,
                                                  int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
    std::vector<SocketAddress> addresses;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress& address = addresses.emplace_back();
        address.family = at->ai_family;
        address.type = at->ai_socktype;
        address.protocol = at->ai_protocol;
        std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace

// The initialisers rely on the order of declaration in the class: clock_ is set before last_check_
// calls it, and endpoint_ before numeric_ reads it. AI_NUMERICHOST rules out a name lookup, so
// construction does not wait for a resolver; for a host name the call fails and numeric_ stays
// empty.
KeptAliveConnections::KeptAliveConnections(PlainHttpEndpoint endpoint,
                                           std::chrono::milliseconds timeout, PoolClock clock)
    : endpoint_(std::move(endpoint)),
      timeout_(timeout),
      clock_(clock),
      last_check_(clock_()),
      numeric_(look_up(endpoint_.host, endpoint_.port, AI_NUMERICHOST)) {}

KeptAliveConnections::~KeptAliveConnections() {
    for (const Idle& idle : idle_) ::close(idle.fd);
}

int KeptAliveConnections::take_idle() {
    std::lock_guard lock(mutex_);
    auto now = clock_();
    // After a check at 10.0 s, a call at 10.4 s takes a socket unpolled and one at 11.0 s sweeps
    // first, so the peer may have closed the socket handed out.
    if (now - last_check_ >= kCheckEvery) drop_closed_idle_locked(now);
    // The last given back is the youngest: when it is too old, so are all.
    while (!idle_.empty()) {
        Idle idle = idle_.back();
        idle_.pop_back();
        if (now - idle.since <= kMaxIdleAge) return idle.fd;
        ::close(idle.fd);
    }
    return -1;
}

void KeptAliveConnections::give_back(int fd) {
    auto now = clock_();
    {
        // The inner scope releases the lock before a surplus socket is closed, so that system call
        // holds up no other thread.
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back({fd, now});
            return;
        }
    }
    ::close(fd);
}

void KeptAliveConnections::drop_closed_idle() {
    std::lock_guard lock(mutex_);
    drop_closed_idle_locked(clock_());
}

// An idle connection has nothing to read: anything readable is the peer's
// end of it (or bytes nobody asked for), and either way it cannot be reused.
void KeptAliveConnections::drop_closed_idle_locked(std::chrono::steady_clock::time_point now) {
    // Set even when the list is empty or poll() fails, so take_idle's next sweep is a full
    // kCheckEvery away.
    last_check_ = now;
    if (idle_.empty()) return;
    std::vector<pollfd> polled(idle_.size());
    for (std::size_t i = 0; i < idle_.size(); ++i) {
        polled[i].fd = idle_[i].fd;
        polled[i].events = POLLIN | POLLRDHUP;
    }
    if (::poll(polled.data(), polled.size(), 0) < 0) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < idle_.size(); ++i) {
        // poll() reports POLLERR and POLLHUP without being asked, so a reset connection is dropped
        // here too.
        if (polled[i].revents != 0 || now - idle_[i].since > kMaxIdleAge) {
            ::close(idle_[i].fd);
        } else {
            // Survivors slide down in their old order, which take_idle needs to find the youngest
            // at the back: if 0 and 2 of three stay, 2 moves to slot 1 and the resize cuts slot 2.
            idle_[kept++] = idle_[i];
        }
    }
    idle_.resize(kept);
}

// Shared by the lookup's thread and the callers waiting for it; the thread
// holds its own reference, so it may end after every caller has gone.
struct KeptAliveConnections::Lookup {
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    std::vector<SocketAddress> addresses;

    bool has_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }
    // Sets addresses and flag under one lock, so a waiter that sees `ended` also sees the
    // addresses.
    void end(std::vector<SocketAddress> found) {
        {
            std::lock_guard lock(mutex);
            addresses = std::move(found);
            ended = true;
        }
        ended_cv.notify_all();
    }
};

std::optional<std::vector<SocketAddress>> KeptAliveConnections::resolve(
    std::chrono::steady_clock::time_point until) {
    if (numeric_) return numeric_;
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard lock(mutex_);
        // A running lookup is joined and an ended one replaced, so its answer is not cached for
        // later calls. has_ended() locks the lookup while mutex_ is held; the lookup's thread
        // never takes mutex_, so the two cannot deadlock.
        if (!lookup_ || lookup_->has_ended()) {
            lookup_ = std::make_shared<Lookup>();
            try {
                // The detached thread may outlive the pool, so it captures copies of host and port
                // and its own reference to the lookup, not `this`.
                std::thread([lookup = lookup_, host = endpoint_.host, port = endpoint_.port] {
                    lookup->end(look_up(host, port, 0).value_or(std::vector<SocketAddress>{}));
                }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: a lookup here could not be bounded,
                // so the name is taken as not resolving this time.
                lookup_->end({});
            }
        }
        lookup = lookup_;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that ended before the wait began, as well as spurious
    // wake-ups.
    if (!lookup->ended_cv.wait_until(lock, until, [&] { return lookup->ended; }))
        return std::nullopt;
    return lookup->addresses;
}

Connecting KeptAliveConnections::connect_next(const std::vector<SocketAddress>& addresses,
                                              std::size_t& next) {
    Connecting connecting;
    while (next < addresses.size()) {
        // `next` moves on before the attempt, so a caller whose pending connection fails later can
        // call again and get the following address.
        const SocketAddress& to = addresses[next++];
        int fd = ::socket(to.family, to.type | SOCK_CLOEXEC | SOCK_NONBLOCK, to.protocol);
        if (fd < 0) {
            connecting.os_error = errno;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0) {
            connecting.fd = fd;
            connecting.done = true;
            return connecting;
        }
        if (errno == EINPROGRESS) {
            connecting.fd = fd;
            return connecting;
        }
        // errno is saved first because close() may overwrite it.
        connecting.os_error = errno;
        ::close(fd);
    }
    return connecting;
}

}  // namespace zorv
