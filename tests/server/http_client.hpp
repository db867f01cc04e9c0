#pragma once
// A small blocking HTTP/1.1 client for tests: raw bytes over a Unix socket
// or loopback TCP, every read bounded by a time-out.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zorv::testing {

struct HttpReply {
    int status = 0;
    std::string version;
    // Lower-case names; repeated fields joined with "\n".
    std::map<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

class HttpConnection {
  public:
    // Throws std::runtime_error when it cannot connect.
    static HttpConnection unix_socket(const std::string& path);
    static HttpConnection tcp(std::uint16_t port);
    ~HttpConnection();
    HttpConnection(HttpConnection&& other) noexcept;
    HttpConnection& operator=(HttpConnection&&) = delete;

    void send(const std::string& bytes);
    // Shuts the sending side down.
    void finish_sending();
    // The next response; nullopt when the peer closed first or nothing came in time.
    std::optional<HttpReply> read_reply(
        bool head_request = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer closed the connection (EOF) within the time-out.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  private:
    explicit HttpConnection(int fd) : fd_(fd) {}
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// One request on a new connection: "GET /health" with `extra_headers`
// ("Name: value\r\n" lines) and `body`.
std::optional<HttpReply> request_over_unix(const std::string& socket, const std::string& method,
                                           const std::string& target,
                                           const std::string& extra_headers = "",
                                           const std::string& body = "");
std::optional<HttpReply> request_over_tcp(std::uint16_t port, const std::string& method,
                                          const std::string& target,
                                          const std::string& extra_headers = "");

}  // namespace zorv::testing
