#pragma once
// A lean HTTP/1.1 client for the record store's overlapping reads over plain
// http: kept-alive TCP connections pooled across calls and threads, and the
// requests of one batch driven by poll() on the calling thread, with no
// per-request allocation beyond the request and reply texts. Internal to the
// store library; HTTPS endpoints (and every single call) go through libcurl.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// Where a plain-http endpoint is; from the parsed endpoint URL.
struct PlainHttpEndpoint {
    std::string host;         // without the brackets of an IPv6 address
    std::string port;         // "80" when the URL names none
    std::string target;       // path and query
    std::string host_header;  // the Host header's value, as curl sends it
};

// The idle connections of one endpoint, shared by every batch on it.
class KeptAliveConnections {
  public:
    static constexpr std::size_t kMaxIdle = 256;

    KeptAliveConnections(PlainHttpEndpoint endpoint, std::chrono::milliseconds timeout);
    ~KeptAliveConnections();
    KeptAliveConnections(const KeptAliveConnections&) = delete;
    KeptAliveConnections& operator=(const KeptAliveConnections&) = delete;

    const PlainHttpEndpoint& endpoint() const { return endpoint_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // An idle connection, or -1 when none is idle.
    int take_idle();
    // A new non-blocking connection, or -1 when none can be opened.
    int open_new();
    // Keeps `fd` for the next request, or closes it when enough are idle.
    void give_back(int fd);

  private:
    PlainHttpEndpoint endpoint_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::vector<int> idle_;
};

// How one exchange of a batch ended.
struct KeptAliveResult {
    enum class End { Reply, BadStatus, TimedOut, Failed } end = End::Failed;
    unsigned status = 0;             // Reply and BadStatus
    std::string body;                // Reply
    std::size_t bytes_received = 0;  // TimedOut
    long elapsed_ms = 0;             // TimedOut
};

// The exchanges of one batch; not shared between threads.
class KeptAliveBatch {
  public:
    explicit KeptAliveBatch(KeptAliveConnections& connections);
    ~KeptAliveBatch();
    KeptAliveBatch(const KeptAliveBatch&) = delete;
    KeptAliveBatch& operator=(const KeptAliveBatch&) = delete;

    // The request text for `body` sent with X-Zorv-Context: `context`.
    std::string request_text(std::string_view context, std::string_view body) const;

    // Sends `request` as exchange `index`; false when no connection could be
    // opened (nothing was sent).
    bool start(std::size_t index, std::string request);
    std::size_t in_flight() const;

    // Waits until at least one exchange ends and hands each ended one to
    // `on_end`. An exchange whose reused connection turns out closed before
    // any reply byte is sent again on a new one; when no new one opens, it
    // ends Failed.
    void wait(const std::function<void(std::size_t, KeptAliveResult)>& on_end);

  private:
    struct Exchange;
    KeptAliveConnections& connections_;
    std::vector<std::unique_ptr<Exchange>> exchanges_;
};

}  // namespace zorv
