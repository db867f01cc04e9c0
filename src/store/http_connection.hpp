#pragma once
// The record store's HTTP connection: single reads through pooled libcurl
// handles, each keeping its own open connection (they share only resolved
// names and TLS sessions); overlapping reads, and every call that may change
// the store, through the kept-alive client over plain http; over https the
// overlapping reads on one libcurl multi handle, and a call that may change
// the store on a connection of its own. Internal to the store library.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "store/call_course.hpp"
#include "store/call_outcome.hpp"
#include "store/curl_handle_pool.hpp"
#include "store/kept_alive_connections.hpp"
#include "store/rpc_connection.hpp"
#include "store/store_address.hpp"

namespace zorv {

class HttpConnection final : public RpcConnection {
  public:
    // `total_timeout`: each call's own limit, cut to what remains of the
    // calling thread's RequestDeadline. `pool_clock`: where the kept-alive
    // connections read their idle ages (make_http_connection gives the
    // steady clock; tests a clock they move).
    HttpConnection(const std::string& endpoint, std::chrono::milliseconds total_timeout,
                   PoolClock pool_clock);
    ~HttpConnection() override;

    bool usable() const { return cache_.get() != nullptr; }
    EasyHandlePool& pool() { return pool_; }

    Expected<nlohmann::json, RpcError> send(const std::string& context, const RpcRequest& request,
                                            Resend resend) const override;

    Expected<nlohmann::json, RpcError> read(const std::string& context, const RpcRequest& request,
                                            const AnswerCheck& check) const override;

    void send_reads(const ReadCall& read, const std::string& context, std::size_t count,
                    const BodyAt& body_at, std::size_t max_in_flight, const OnReply& on_reply,
                    const AnswerCheck& check) const override;

  private:
    using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

    // A call of a batch about to be sent: its request and time limit.
    struct SendableCall {
        RpcRequest request;
        std::chrono::milliseconds limit;
    };
    // Call `index` of a batch, or why it cannot be sent.
    Expected<SendableCall, RpcError> sendable_call(const std::string& context,
                                                   const BodyAt& body_at, std::size_t index) const;
    // A call refused unsent: the request's time for the store is spent.
    RpcError out_of_time() const;
    // A time-out spends the request's time: its later calls fail at once.
    static void note_if_timed_out(const Expected<nlohmann::json, RpcError>& reply);
    // Why no call can be sent with `context`, checked before a byte is sent.
    std::optional<RpcError> refusal(const std::string& context) const;
    std::optional<RpcError> parse_endpoint(const std::string& url);
    std::unique_ptr<KeptAliveConnections> plain_endpoint() const;
    bool set_up(PooledEasy& handle) const;
    static bool use_context(PooledEasy& handle, const std::string& context);
    // send() and read(): a call sent at most once (Resend::IfUnsent) or a
    // read, from its first exchange to its end (call_course).
    Expected<nlohmann::json, RpcError> call(const std::string& context, const RpcRequest& request,
                                            Resend resend, const AnswerCheck& check) const;
    // A call through pooled handles, from its first exchange (within
    // `limit`) to its end (call_course).
    Expected<nlohmann::json, RpcError> perform(const std::string& context,
                                               const RpcRequest& request, Resend resend,
                                               std::chrono::milliseconds limit,
                                               const AnswerCheck& check) const;
    // A batched read from its batch's exchange, ended as `first`, to its end
    // (call_course): when it goes again, it goes as a single call through
    // pooled handles, so that its failure reads exactly as a single call's.
    Expected<nlohmann::json, RpcError> go_on(const ReadCall& read, const std::string& context,
                                             const RpcRequest& request, const AnswerCheck& check,
                                             std::size_t index, Exchanged first) const;
    // One exchange of a call through a pooled handle; `fresh`: on a new
    // connection. A connection out of step is closed and its handle dropped.
    Exchanged exchange(const std::string& context, const RpcRequest& request, Resend resend,
                       bool fresh, std::chrono::milliseconds limit) const;
    // The call's next exchange, on a new connection in what remains of the
    // request's time.
    Exchanged exchange_again(const std::string& context, const RpcRequest& request,
                             Resend resend) const;
    // What the transfer on `handle` came to (call_outcome), whether its
    // exchange was out of step, and how many times libcurl sent it.
    Exchanged finish(PooledEasy& handle, CURLcode rc, const RpcRequest& request,
                     Resend resend) const;
    // Ends the connection the last transfer on `handle` used, wherever
    // libcurl keeps it (the handle's own cache or a batch's multi handle):
    // its socket is shut down, so libcurl finds it closed before any reuse
    // and drops it. libcurl has no call that closes one cached connection.
    static void close_connection(PooledEasy& handle);

    // The overlapping reads on one libcurl multi handle (curl_multi_reads.cpp).
    void send_reads_multi(const ReadCall& read, const std::string& context, std::size_t count,
                          const BodyAt& body_at, std::size_t max_in_flight, const OnReply& on_reply,
                          const AnswerCheck& check) const;

    StoreAddress address_;
    // As failures name it: without the URL's user information.
    std::string endpoint_;
    std::chrono::milliseconds total_timeout_;
    PoolClock pool_clock_;
    UrlHandle url_;
    std::optional<RpcError> url_error_;
    SharedCache cache_;
    mutable EasyHandlePool pool_;
    // Plain http only: the overlapping reads' own kept-alive connections.
    std::unique_ptr<KeptAliveConnections> plain_;
};

}  // namespace zorv
