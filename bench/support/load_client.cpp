/*
 * Measures how many answers a second a server gives when each connection has one request under way
 * at a time. The connections are opened before the clock starts and dealt out to at most four
 * threads; each thread polls its own share, gathers bytes until an answer is whole, counts it and
 * sends the next request. The threads share only the answer count and a list of failure texts, and
 * the calling thread throws the first failure after all have been joined.
 */
#include "load_client.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_support.hpp"

namespace zorv::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The caller owns the returned descriptor and closes it. The socket is a blocking one, so drive
// polls before it reads.
int connect_to(const LoadTarget& target) {
    int fd = -1;
    if (!target.unix_path.empty()) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", target.unix_path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            fail("cannot connect to " + target.unix_path + ": " + std::strerror(errno));
        }
    } else {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(target.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            fail(fmt::format("cannot connect to port {}: {}", target.port, std::strerror(errno)));
        }
        // Each request goes out at once; holding small packets back would lower the measured rate.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return fd;
}

struct Connection {
    int fd = -1;
    // Bytes received but not yet counted as an answer; empty means the connection is between
    // answers, which drive relies on when the server closes it.
    std::string input;
};

// The length of the first complete answer in `input`, or 0 while it is not
// complete. Answers carry Content-Length (the ones measured here all do).
std::size_t complete_answer(const std::string& input) {
    auto head_end = input.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    // Looked at only once the head is whole, so a status line that has arrived in part is not
    // taken for a wrong one.
    if (input.compare(0, 12, "HTTP/1.1 200") != 0)
        fail("answer is not 200: " + input.substr(0, input.find('\r')));
    std::size_t length = 0;
    // Starts at the end of the status line and goes from line end to line end, so a header's name
    // begins at at + 2; the blank line's start, head_end, ends the walk.
    for (std::size_t at = input.find("\r\n"); at < head_end; at = input.find("\r\n", at + 2)) {
        static constexpr std::string_view kName = "content-length:";
        // Too little of the head is left to hold the name; this also keeps the comparison inside
        // the head.
        if (at + 2 + kName.size() > head_end) continue;
        bool match = true;
        // Header names may come in any mix of upper and lower case.
        for (std::size_t i = 0; i < kName.size() && match; ++i)
            match = std::tolower(static_cast<unsigned char>(input[at + 2 + i])) == kName[i];
        if (match) length = std::strtoul(input.c_str() + at + 2 + kName.size(), nullptr, 10);
    }
    // The 4 is the blank line's "\r\n\r\n". With head_end 40 and a length of 10 the answer takes
    // 54 bytes: 50 received bytes give 0, 60 give 54.
    std::size_t total = head_end + 4 + length;
    return input.size() >= total ? total : 0;
}

// Sends the request too, so the connection again has one under way. The descriptor may be a new
// number, and the caller must copy it into its poll list.
void reconnect(const LoadTarget& target, Connection& c, const std::string& request) {
    ::close(c.fd);
    c.fd = connect_to(target);
    if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        fail("cannot send a request");
}

// Drives `connections` until `deadline`; answers the answers completed.
std::size_t drive(const LoadTarget& target, std::vector<Connection>& connections,
                  const std::string& request, Clock::time_point deadline) {
    std::size_t answers = 0;
    // Entry i belongs to connection i throughout.
    std::vector<pollfd> polled(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
        polled[i] = {connections[i].fd, POLLIN, 0};
        if (::send(connections[i].fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            fail("cannot send a request");
    }
    char buffer[64 * 1024];
    while (Clock::now() < deadline) {
        // The 100 ms limit lets the loop look at the deadline even when the server is silent; an
        // interrupted poll comes back here too.
        if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            // Hang-ups and errors are reported here as well as data; recv then tells them apart.
            if (polled[i].revents == 0) continue;
            Connection& c = connections[i];
            ssize_t n = ::recv(c.fd, buffer, sizeof(buffer), 0);
            if (n <= 0 && c.input.empty()) {
                // nginx ends a kept-alive connection after so many requests
                // (keepalive_requests): open the next one, as a browser would.
                reconnect(target, c, request);
                polled[i].fd = c.fd;
                continue;
            }
            if (n <= 0) fail("the server closed a connection inside an answer");
            c.input.append(buffer, static_cast<std::size_t>(n));
            // An answer may arrive in several pieces, so the loop ends at 0 and the rest is
            // awaited in a later poll.
            while (std::size_t length = complete_answer(c.input)) {
                c.input.erase(0, length);
                ++answers;
                if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size())) {
                    // Closed after its last answer (keepalive_requests).
                    c.input.clear();
                    reconnect(target, c, request);
                    polled[i].fd = c.fd;
                    // The request has already gone out on the new connection; going on would need
                    // an answer that is not here yet.
                    break;
                }
            }
        }
    }
    // Requests still under way at the deadline are not counted.
    return answers;
}

}  // namespace

double requests_per_second(const LoadTarget& target, const std::string& path,
                           std::size_t connections, std::chrono::milliseconds duration) {
    // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is needed.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::size_t threads = std::min<std::size_t>(connections, 4);
    std::vector<std::vector<Connection>> shares(threads);
    // Dealt out in turn: 10 connections on 4 threads make shares of 3, 3, 2 and 2.
    for (std::size_t i = 0; i < connections; ++i)
        shares[i % threads].push_back(Connection{connect_to(target), {}});
    std::atomic<std::size_t> answers{0};
    std::vector<std::string> failures(threads);
    auto started = Clock::now();
    auto deadline = started + duration;
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                // Added once, when the thread is done, so the shared counter costs nothing during
                // the run.
                answers += drive(target, shares[t], request, deadline);
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // The time that really passed, not the duration asked for, since a last poll can run past the
    // deadline.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Closed before a failure is thrown, so that a failed run gives its descriptors back as well.
    for (auto& share : shares)
        for (auto& c : share) ::close(c.fd);
    for (const auto& failure : failures)
        if (!failure.empty()) fail(failure);
    return static_cast<double>(answers.load()) / seconds;
}

}  // namespace zorv::bench
