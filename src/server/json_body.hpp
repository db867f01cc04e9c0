#pragma once
// Decoding an application/json request body into a fixed record shape (see
// core/strict_json.hpp), with the refusals a handler answers before it does
// anything else:
//   415 "Expected request with `Content-Type: application/json`"
//   413 the body was longer than the server reads
//   400 "Failed to parse the request body as JSON: {}"  (not JSON, or cut short)
//   422 "Failed to deserialize the JSON body into the target type: {}"
//       (JSON of the wrong shape: "missing field `message` at line 1 column 2",
//       "message: invalid type: integer `5`, expected a string at ...")
// "application/json" and any "application/*+json" type count as JSON.

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/strict_json.hpp"
#include "server/http_types.hpp"

namespace zorv {

inline constexpr std::string_view kJsonContentTypeRefusal =
    "Expected request with `Content-Type: application/json`";

// One value per field, in field order, or the refusal to answer with.
Expected<std::vector<nlohmann::json>, Response> decode_json_body(const Request& request,
                                                                 std::string_view record_name,
                                                                 std::span<const JsonField> fields);

// A JSON answer built from a value, written by json_text (core/json_text.hpp):
// members of objects sorted by name, doubles in their shortest exact form.
Response json_response(const nlohmann::json& body, int status = 200);

}  // namespace zorv
