#pragma once
// The two ways a transport reaches the record store (HTTP through a pooled
// client, HTTP/1.1 over a Unix-domain socket). Internal to the store library.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

class RpcConnection {
  public:
    virtual ~RpcConnection() = default;
    // Sends one request text and answers the parsed JSON reply.
    virtual Expected<nlohmann::json, RpcError> send(const std::string& context,
                                                    const std::string& body) const = 0;

    // The request text of the i-th call, or why it cannot be written.
    using BodyAt = std::function<Expected<std::string, RpcError>(std::size_t)>;
    // Receives the reply of the i-th call.
    using OnReply = std::function<void(std::size_t, Expected<nlohmann::json, RpcError>)>;

    // Sends `count` requests, asking `body_at` for them in index order just
    // before each is sent, with at most `max_in_flight` unanswered at once.
    // `on_reply` gets the replies in index order, on the calling thread, so
    // callers see exactly what `count` calls of send() one after the other
    // would give them. This one sends them one after the other.
    virtual void send_each(const std::string& context, std::size_t count, const BodyAt& body_at,
                           std::size_t max_in_flight, const OnReply& on_reply) const;
};

// Fails only when the HTTP client cannot be set up.
Expected<std::shared_ptr<RpcConnection>, RpcError> make_http_connection(
    std::string endpoint, std::chrono::milliseconds total_timeout);

std::shared_ptr<RpcConnection> make_unix_socket_connection(std::string socket_path,
                                                           std::string request_path);

// The reply body as one JSON value, or "Failed to parse response: {}".
Expected<nlohmann::json, RpcError> parse_reply_body(std::string_view body);

// The message of a JSON library exception without its "[json.exception...] " tag.
std::string json_exception_message(const std::exception& error);

}  // namespace zorv
