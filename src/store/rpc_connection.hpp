#pragma once
// The two ways a transport reaches the record store (HTTP through a pooled
// client, HTTP/1.1 over a Unix-domain socket). Internal to the store library.

#include <chrono>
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
