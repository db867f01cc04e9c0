#include "server/json_body.hpp"

#include "server/form_body.hpp"

namespace zorv {

namespace {

// "application/json" or any "application/...+json", parameters ignored.
bool is_json_content_type(const Request& request) {
    const std::string* type = request.headers.find("content-type");
    if (type == nullptr) return false;
    std::string essence;
    for (char c : std::string_view(*type).substr(0, type->find(';'))) {
        if (c != ' ' && c != '\t') essence += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    if (essence == "application/json") return true;
    return essence.starts_with("application/") && essence.ends_with("+json");
}

}  // namespace

Expected<nlohmann::json, Response> decode_json_body(const Request& request) {
    if (!is_json_content_type(request))
        return unexpected(Response::text(std::string(kJsonContentTypeRefusal), 415));
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    try {
        return nlohmann::json::parse(request.body);
    } catch (const nlohmann::json::exception& error) {
        return unexpected(Response::text(
            std::string("Failed to parse the request body as JSON: ") + error.what(), 400));
    }
}

Response json_shape_refusal(std::string_view reason) {
    return Response::text(
        "Failed to deserialize the JSON body into the target type: " + std::string(reason), 422);
}

Response json_response(const nlohmann::ordered_json& value, int status) {
    return Response::json(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), status);
}

}  // namespace zorv
