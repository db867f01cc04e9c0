#include "store/kept_alive_connections.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv {

KeptAliveConnections::KeptAliveConnections(PlainHttpEndpoint endpoint,
                                           std::chrono::milliseconds timeout, PoolClock clock)
    : endpoint_(std::move(endpoint)), timeout_(timeout), clock_(clock), last_check_(clock_()) {}

KeptAliveConnections::~KeptAliveConnections() {
    for (const Idle& idle : idle_) ::close(idle.fd);
}

int KeptAliveConnections::take_idle() {
    std::lock_guard lock(mutex_);
    auto now = clock_();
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
        if (polled[i].revents != 0 || now - idle_[i].since > kMaxIdleAge) {
            ::close(idle_[i].fd);
        } else {
            idle_[kept++] = idle_[i];
        }
    }
    idle_.resize(kept);
}

std::vector<SocketAddress> KeptAliveConnections::resolve() const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::vector<SocketAddress> addresses;
    if (::getaddrinfo(endpoint_.host.c_str(), endpoint_.port.c_str(), &hints, &found) != 0)
        return addresses;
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

Connecting KeptAliveConnections::connect_next(const std::vector<SocketAddress>& addresses,
                                              std::size_t& next) {
    Connecting connecting;
    while (next < addresses.size()) {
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
        connecting.os_error = errno;
        ::close(fd);
    }
    return connecting;
}

}  // namespace zorv
