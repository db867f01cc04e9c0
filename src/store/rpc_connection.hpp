#pragma once
// How a transport reaches the record store. Internal to the store library
// (and the tests' own connections).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/expected.hpp"
#include "store/resend.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// One call as it goes out: its request text and the id its answer is
// checked against (store/call_outcome), carried with it so that no client
// reads it back out of the text.
struct RpcRequest {
    std::string body;
    // The JSON-RPC id written into `body` (store/call_id).
    std::uint64_t id = 0;
};

class RpcConnection {
  public:
    virtual ~RpcConnection() = default;
    // Sends one request and answers the parsed JSON reply: the call's answer.
    virtual Expected<nlohmann::json, RpcError> send(const std::string& context,
                                                    const RpcRequest& request,
                                                    Resend resend) const = 0;

    // Sends a read, going again as call_course says when its answer was out
    // of step with it, `check` (when given) telling whose record it holds.
    // This one makes each exchange with send().
    virtual Expected<nlohmann::json, RpcError> read(const std::string& context,
                                                    const RpcRequest& request,
                                                    const AnswerCheck& check) const;

    // The request of the i-th call, or why it cannot be written.
    using BodyAt = std::function<Expected<RpcRequest, RpcError>(std::size_t)>;
    // Receives the reply of the i-th call.
    using OnReply = std::function<void(std::size_t, Expected<nlohmann::json, RpcError>)>;

    // Sends `count` calls of `read`, asking `body_at` for their texts in
    // index order just before each is sent, with at most `max_in_flight`
    // unanswered at once. `on_reply` gets the replies in index order, on the
    // calling thread, so callers see exactly what `count` calls of read()
    // one after the other would give them, `check` asked with each call's
    // index. Only reads come here: one may be sent a second time when its
    // first attempt failed. This one reads them one after the other.
    virtual void send_reads(const ReadCall& read, const std::string& context, std::size_t count,
                            const BodyAt& body_at, std::size_t max_in_flight,
                            const OnReply& on_reply, const AnswerCheck& check) const;
};

// Fails only when the HTTP client cannot be set up.
Expected<std::shared_ptr<RpcConnection>, RpcError> make_http_connection(
    std::string endpoint, std::chrono::milliseconds total_timeout);

}  // namespace zorv
