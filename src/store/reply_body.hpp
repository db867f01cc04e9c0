#pragma once
// The record store's reply bodies read as JSON: the usual reply shape by a
// quick reader of its own, anything else by the general parser.

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// The reply body as one JSON value, or "Failed to parse response: {}".
Expected<nlohmann::json, RpcError> parse_reply_body(std::string_view body);

// The message of a JSON library exception without its "[json.exception...] " tag.
std::string json_exception_message(const std::exception& error);

}  // namespace zorv
