#include "server/json_body.hpp"

#include <fmt/core.h>

#include "server/form_body.hpp"  // kBodyTooLargeRefusal

namespace zorv {

namespace {

bool is_json_content_type(const Request& request) {
    std::string_view essence = request.content_type_essence();
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view subtype = essence.substr(slash + 1);
    return iequals(essence.substr(0, slash), "application") &&
           (iequals(subtype, "json") ||
            (subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json")));
}

}  // namespace

Response json_body_refusal(std::string_view reason) {
    return Response::text(
        fmt::format("Failed to deserialize the JSON body into the target type: {}", reason), 422);
}

Expected<nlohmann::json, Response> read_json_body(const Request& request) {
    if (!is_json_content_type(request))
        return unexpected(Response::text(std::string(kJsonContentTypeRefusal), 415));
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(request.body);
    } catch (const nlohmann::json::parse_error& e) {
        return unexpected(Response::text(
            std::string("Failed to parse the request body as JSON: ") + e.what(), 400));
    }
    if (!body.is_object())
        return unexpected(json_body_refusal(
            fmt::format("invalid type: {}, expected an object", body.type_name())));
    return body;
}

Expected<std::optional<std::string>, Response> optional_json_string(const nlohmann::json& body,
                                                                    std::string_view member) {
    auto it = body.find(member);
    if (it == body.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return unexpected(json_body_refusal(
            fmt::format("{}: invalid type: {}, expected a string", member, it->type_name())));
    return std::optional<std::string>(it->get<std::string>());
}

Expected<std::string, Response> required_json_string(const nlohmann::json& body,
                                                     std::string_view member) {
    auto it = body.find(member);
    if (it == body.end())
        return unexpected(json_body_refusal(fmt::format("missing field `{}`", member)));
    auto value = optional_json_string(body, member);
    if (!value) return unexpected(std::move(value.error()));
    if (!*value)
        return unexpected(
            json_body_refusal(fmt::format("{}: invalid type: null, expected a string", member)));
    return std::move(**value);
}

}  // namespace zorv
