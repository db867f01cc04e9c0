/*
 * Turns the JSON body of an assistant request into a typed struct; a refusal from the shared
 * decoder is handed back unchanged.
 */
#include "ai/assistant_request.hpp"

#include "core/strict_json.hpp"
#include "server/json_body.hpp"

namespace zorv {

namespace {

// Order matters: the decoder's values are read by position, so v[1] must stay "context_name".
constexpr JsonField kAssistantRequestFields[] = {
    {"message", JsonFieldKind::String},
    {"context_name", JsonFieldKind::OptionalString},
    {"context_data", JsonFieldKind::OptionalString},
};

}  // namespace

Expected<AssistantRequest, Response> decode_assistant_request(const Request& request) {
    auto values = decode_json_body(request, "AssistantRequest", kAssistantRequestFields);
    if (!values) return unexpected(std::move(values.error()));
    auto& v = *values;
    return AssistantRequest{v[0].get<std::string>(), optional_string(v[1]), optional_string(v[2])};
}

}  // namespace zorv
