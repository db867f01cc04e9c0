#pragma once
// A lean HTTP/1.1 client for the record store over plain http: the exchanges
// of one batch (the overlapping reads of a list, or one call that may change
// the store) on kept-alive connections, driven by poll() on the calling
// thread, with no per-request allocation beyond the request and reply texts.
// Internal to the store library; HTTPS endpoints and single reads go through
// libcurl.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/call_outcome.hpp"
#include "store/kept_alive_connections.hpp"

namespace zorv {

// How one exchange of a batch ended.
struct KeptAliveResult {
    enum class End { Reply, BadStatus, TimedOut, Failed } end = End::Failed;
    unsigned status = 0;  // Reply and BadStatus
    // Reply: its body read as the call's answer. A reply out of step with
    // its call, or followed by bytes nobody asked for, leaves its
    // connection closed (call_outcome's keeps_connection).
    CallReply reply;
    std::size_t bytes_received = 0;  // TimedOut
    long elapsed_ms = 0;             // TimedOut
    // Failed: the step that failed ("connect", "send", "receive", "reply")
    // and the system's error number, 0 when no system call failed.
    std::string_view failed_step;
    int os_error = 0;
    // Every byte of the request was handed to the connection, so the store
    // may have received it whole (any end).
    bool request_sent = false;
    // A byte of the request was handed to the connection.
    bool request_begun = false;
    // How the exchange ended, as far as going again goes: the batch's
    // caller hands it to call_course, which decides.
    ExchangeEnding ending = ExchangeEnding::Settled;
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

    // Starts exchange `index` with `request`, the HTTP text of `call`, on an
    // idle connection (checked just before: one holding bytes nobody asked
    // for, or closed by the store, is closed) or a new one being opened, a
    // new one always when `fresh`; it times out after the connections'
    // limit, or at the calling thread's RequestDeadline when that comes
    // sooner, its name's lookup included. When no connection can be started
    // (nothing was sent), answers the Failed result instead, or the
    // TimedOut one when the name was not looked up in time.
    std::optional<KeptAliveResult> start(std::size_t index, std::string request,
                                         const RpcRequest& call, bool fresh = false);
    std::size_t in_flight() const;

    using OnEnd = std::function<void(std::size_t, KeptAliveResult)>;

    // Waits until at least one exchange can go on or its time is up, and
    // hands each ended one to `on_end`, with how it ended. Nothing is sent
    // again here: the caller's call_course decides.
    void wait(const OnEnd& on_end);

  private:
    struct Exchange;
    enum class Step { Going, Ended, Broken };

    bool connect(Exchange& exchange);
    Step finish_connecting(Exchange& exchange);
    Step write(Exchange& exchange);
    Step read(Exchange& exchange, KeptAliveResult& result);
    Step complete_reply(Exchange& exchange, KeptAliveResult& result);
    Step expire(Exchange& exchange, std::chrono::steady_clock::time_point now,
                KeptAliveResult& result) const;
    void end(Exchange& exchange, Step step, KeptAliveResult result, const OnEnd& on_end);

    // An idle connection the store has not closed, or -1 when none is idle.
    int take_open_idle();
    // The addresses for the exchange's new connection: the store's name is
    // looked up once for the batch, by the first exchange that needs it,
    // waiting no longer than its deadline; none when not looked up by then.
    const std::vector<SocketAddress>* addresses_by(std::chrono::steady_clock::time_point until);

    KeptAliveConnections& connections_;
    std::vector<std::unique_ptr<Exchange>> exchanges_;
    std::optional<std::vector<SocketAddress>> addresses_;
};

}  // namespace zorv
