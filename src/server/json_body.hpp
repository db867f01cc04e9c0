#pragma once
// Reading a JSON request body, with the refusals the API answers before a
// handler looks at the body:
//   415 "Expected request with `Content-Type: application/json`"
//   413 for a body over the size limit
//   400 "Failed to parse the request body as JSON: {}"
//   422 "Failed to deserialize the JSON body into the target type: {}"
//
//   auto body = read_json_body(ctx.request());
//   if (!body) return std::move(body.error());
//   auto message = required_json_string(*body, "message");
//   if (!message) return std::move(message.error());

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

inline constexpr std::string_view kJsonContentTypeRefusal =
    "Expected request with `Content-Type: application/json`";

// The body parsed as a JSON object (415, 413, 400 or 422 otherwise). A
// content type counts as JSON when it is application/json or
// application/<anything>+json, parameters allowed.
Expected<nlohmann::json, Response> read_json_body(const Request& request);

// 422 with "Failed to deserialize the JSON body into the target type: {reason}".
Response json_body_refusal(std::string_view reason);

// The member as text: 422 when it is absent or not a string.
Expected<std::string, Response> required_json_string(const nlohmann::json& body,
                                                     std::string_view member);
// The member as text, nullopt when absent or null: 422 when it is something else.
Expected<std::optional<std::string>, Response> optional_json_string(const nlohmann::json& body,
                                                                    std::string_view member);

}  // namespace zorv
