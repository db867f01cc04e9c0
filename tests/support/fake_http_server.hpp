#pragma once
// A scripted HTTP/1.1 server on a loopback port, in the test's own process:
// it records every request and answers as the test says (a status and body,
// nothing at all, only the headers, or after being released), optionally
// followed by raw bytes beyond the declared body.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::testing {

struct RecordedRequest {
    std::size_t connection = 0;  // which connection it came on: 1 for the first accepted
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The first value of a header (names compared without case), or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct FakeReply {
    enum class Action {
        Answer,           // status line, headers and body
        Close,            // close the connection without a byte
        HeadersThenHold,  // headers declaring the body, then nothing until stop()
    };
    Action action = Action::Answer;
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Wait until release_held() (or stop()) before acting.
    bool hold = false;
    // Wait this long before acting (a slow server).
    std::chrono::milliseconds delay{0};
    // Raw bytes sent after the answer's declared body (a server out of step
    // with its client): in the answer's own write, or with `tail_delay` set
    // in a write of their own that long after it.
    std::string tail;
    std::optional<std::chrono::milliseconds> tail_delay;
    // Close the connection after the answer without saying so in it, as a
    // server's idle time-out or restart closes a kept-alive connection.
    bool close_after = false;
    // A JSON object body without an "id" member answers the JSON-RPC call it
    // replies to: the request's "id" goes in as its first member, as a store
    // echoes it. Set this to send the body exactly as written.
    bool as_written = false;

    static FakeReply json(std::string body) { return with_status(200, std::move(body)); }
    static FakeReply with_status(unsigned status, std::string body = {}) {
        FakeReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static FakeReply close() {
        FakeReply reply;
        reply.action = Action::Close;
        return reply;
    }
};

class FakeHttpServer {
  public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    // Listens on 127.0.0.1 on a free port; answers 200 {"result":""} until told otherwise.
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const;

    void set_handler(Handler handler);
    void reply_with(FakeReply reply);  // the same reply to every request

    // Lets every held reply go ahead.
    void release_held();
    // How many requests are waiting in a hold right now.
    std::size_t held_count() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t connection_count() const { return connections_.load(); }

    // Closes every connection and the listener; idempotent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
};

}  // namespace zorv::testing
