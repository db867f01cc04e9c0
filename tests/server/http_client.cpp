/*
 * Implements the blocking test client over plain sockets. A connection sends raw bytes, and fill
 * appends whatever arrives to buffer_, from which read_reply cuts one response at a time; bytes
 * beyond it stay for the next call, so pipelined answers can be read in turn. Each read takes a
 * time-out, turned once into a deadline that all its calls to fill share. The request_over
 * functions wrap this into one request on a connection of its own.
 */
#include "server/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace zorv::testing {

HttpConnection HttpConnection::unix_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
    // Copies the terminating NUL too, for which the length check above leaves room.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        int e = errno;
        ::close(fd);
        throw std::runtime_error("connect " + path + ": " + std::strerror(e));
    }
    return HttpConnection(fd);
}

HttpConnection HttpConnection::tcp(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int e = errno;
        ::close(fd);
        throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(e));
    }
    return HttpConnection(fd);
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

HttpConnection::HttpConnection(HttpConnection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), eof_(other.eof_) {
    // Leaves the moved-from object without a descriptor; otherwise its destructor would close the
    // one now owned here.
    other.fd_ = -1;
}

void HttpConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. With MSG_NOSIGNAL a closed
        // peer shows up as an exception here instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }
}

void HttpConnection::finish_sending() {
    ::shutdown(fd_, SHUT_WR);
}

// Waits for one read's worth of bytes. False means either that the deadline passed or that the
// stream ended; eof_ tells the two apart.
bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    // A receive error, such as a reset, counts as the end just like an orderly close.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpReply> HttpConnection::read_reply(bool head_request,
                                                    std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    // The head may come in several reads, so the search runs again after each one.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline)) return std::nullopt;
    HttpReply reply;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    reply.version = status_line.substr(0, status_line.find(' '));
    // Takes the three characters after the first space: "HTTP/1.1 431 ..." gives 431.
    reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    // A head with no fields has no line break left in it, and the loop below is then skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        pos = next + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        auto [it, added] = reply.headers.emplace(name, value);
        if (!added) it->second += "\n" + value;
    }
    // Only Content-Length delimits a body here; a reply without it gets an empty one.
    std::size_t length = 0;
    if (auto it = reply.headers.find("content-length"); it != reply.headers.end())
        length = std::stoul(it->second);
    // A HEAD reply announces a length but carries no body. Waiting for it would run into the
    // deadline or swallow the start of the next reply.
    if (head_request || reply.status == 100) length = 0;
    while (buffer_.size() < length)
        if (!fill(deadline)) return std::nullopt;
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
}

bool HttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Data that arrives meanwhile is kept in buffer_ and the wait goes on; only a failed fill
    // without eof_, which is a time-out, answers false.
    while (!eof_)
        if (!fill(deadline) && !eof_) return false;
    return true;
}

namespace {
std::string request_text(const std::string& method, const std::string& target,
                         const std::string& extra_headers, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers;
    // A POST states its length even when that is 0; other methods do so only with a body.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Asks the server to close after its answer, as these connections carry one request.
    text += "Connection: close\r\n\r\n" + body;
    return text;
}
}  // namespace

std::optional<HttpReply> request_over_unix(const std::string& socket, const std::string& method,
                                           const std::string& target,
                                           const std::string& extra_headers,
                                           const std::string& body) {
    auto c = HttpConnection::unix_socket(socket);
    c.send(request_text(method, target, extra_headers, body));
    // The reply owns its strings, so it outlives the connection, which closes on return.
    return c.read_reply(method == "HEAD");
}

std::optional<HttpReply> request_over_tcp(std::uint16_t port, const std::string& method,
                                          const std::string& target,
                                          const std::string& extra_headers) {
    auto c = HttpConnection::tcp(port);
    c.send(request_text(method, target, extra_headers, ""));
    return c.read_reply(method == "HEAD");
}

}  // namespace zorv::testing
