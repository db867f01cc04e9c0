#pragma once
// Reading a JSON request body into an object's members, refusing bodies the
// handler cannot use before it runs, each with a plain-text answer:
//   415 "Expected request with `Content-Type: application/json`"
//   413 the body was longer than the server reads
//   400 "Failed to parse the request body as JSON: ..."
//   422 "Failed to deserialize the JSON body into the target type: ..."
//
//   auto body = read_json_object(ctx.request());
//   if (!body) return std::move(body.error());
//   auto comment = json_string_member(*body, "comment");
//   if (!comment) return std::move(comment.error());

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/strict_json.hpp"
#include "server/http_types.hpp"

namespace zorv {

// The body as a JSON object (a body that is valid JSON but no object is 422).
Expected<nlohmann::json, Response> read_json_object(const Request& request);

// A required member that must be a string.
Expected<std::string, Response> json_string_member(const nlohmann::json& object,
                                                   std::string_view name);

// An optional string member: missing or null gives none.
Expected<std::optional<std::string>, Response> json_optional_string_member(
    const nlohmann::json& object, std::string_view name);

// The body as any JSON value (for endpoints that check its shape themselves
// and answer json_shape_refusal).
Expected<nlohmann::json, Response> decode_json_body(const Request& request);

// The 422 answer for a body of the wrong shape; `reason` such as
// "missing field `entity_type`".
Response json_shape_refusal(std::string_view reason);

// The body read strictly into a fixed record shape (core/strict_json.hpp):
// one value per field, in field order. Wrong shapes are 422 with the
// reader's placed text ("missing field `message` at line 1 column 2").
Expected<std::vector<nlohmann::json>, Response> decode_json_body(const Request& request,
                                                                 std::string_view record_name,
                                                                 std::span<const JsonField> fields);

// A compact JSON answer whose members keep the order they were added in.
Response ordered_json_response(const nlohmann::ordered_json& value, int status = 200);

// A compact JSON answer ("application/json") written by json_text: objects
// keep their members in bytewise order of their names, doubles come in their
// shortest exact form, invalid UTF-8 in a text is replaced.
Response json_response(const nlohmann::json& value, int status = 200);

// The refusal texts, shared with tests.
inline constexpr std::string_view kJsonContentTypeRefusal =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonParseRefusal = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonShapeRefusal =
    "Failed to deserialize the JSON body into the target type: ";

}  // namespace zorv
