#pragma once
// Reading a JSON request body the way every JSON endpoint refuses one:
//   - not "application/json" (or a "+json" type): 415 "Expected request with
//     `Content-Type: application/json`";
//   - longer than the server reads: 413;
//   - not JSON: 400 "Failed to parse the request body as JSON: {parser's message}";
//   - JSON of the wrong shape (the endpoint's own check): 422 "Failed to
//     deserialize the JSON body into the target type: {reason}".
// The refusals are plain text.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

inline constexpr std::string_view kJsonContentTypeRefusal =
    "Expected request with `Content-Type: application/json`";

// The parsed body, or the 415/413/400 refusal.
Expected<nlohmann::json, Response> decode_json_body(const Request& request);

// The 422 answer for a body of the wrong shape; `reason` such as
// "missing field `entity_type`".
Response json_shape_refusal(std::string_view reason);

// A JSON answer: the value written compactly (members in the order they were
// added), invalid UTF-8 replaced.
Response json_response(const nlohmann::ordered_json& value, int status = 200);

}  // namespace zorv
