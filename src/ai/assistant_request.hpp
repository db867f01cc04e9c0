#pragma once
// The JSON body of the assistant and intent analysis endpoints:
//   {"message": text (required), "context_name": text or null,
//    "context_data": text or null}
// Members of other names are ignored.

#include <optional>
#include <string>

#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

struct AssistantRequest {
    std::string message;
    std::optional<std::string> context_name;
    std::optional<std::string> context_data;
};

// The request's body, or the 415/413/400/422 refusal of server/json_body.hpp.
Expected<AssistantRequest, Response> decode_assistant_request(const Request& request);

}  // namespace zorv
