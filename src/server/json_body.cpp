#include "server/json_body.hpp"

#include "core/json_text.hpp"
#include "server/form_body.hpp"

namespace zorv {

namespace {

// application/json and the structured types that end in "+json".
bool is_json_content_type(const Request& request) {
    std::string_view essence = request.content_type_essence();
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    if (!iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

Response refuse_shape(std::string reason) {
    return Response::text(std::string(kJsonShapeRefusal) + reason, 422);
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " +
           std::string(expected);
}

}  // namespace

Expected<nlohmann::json, Response> decode_json_body(const Request& request) {
    if (!is_json_content_type(request))
        return unexpected(Response::text(std::string(kJsonContentTypeRefusal), 415));
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    try {
        return nlohmann::json::parse(request.body);
    } catch (const nlohmann::json::exception& e) {
        return unexpected(Response::text(std::string(kJsonParseRefusal) + e.what(), 400));
    }
}

Expected<nlohmann::json, Response> read_json_object(const Request& request) {
    auto value = decode_json_body(request);
    if (value && !value->is_object())
        return unexpected(refuse_shape(invalid_type(*value, "an object")));
    return value;
}

Response json_shape_refusal(std::string_view reason) { return refuse_shape(std::string(reason)); }

Response ordered_json_response(const nlohmann::ordered_json& value, int status) {
    return Response::json(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), status);
}

Response json_response(const nlohmann::json& value, int status) {
    return Response::json(json_text(value), status);
}

Expected<std::vector<nlohmann::json>, Response> decode_json_body(
    const Request& request, std::string_view record_name, std::span<const JsonField> fields) {
    if (!is_json_content_type(request))
        return unexpected(Response::text(std::string(kJsonContentTypeRefusal), 415));
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    auto values = read_json_record(request.body, record_name, fields);
    if (values) return std::move(*values);
    const JsonReadError& error = values.error();
    if (error.category == JsonReadError::Category::Data)
        return unexpected(refuse_shape(error.text_with_path()));
    return unexpected(Response::text(std::string(kJsonParseRefusal) + error.text_with_path(), 400));
}

Expected<std::string, Response> json_string_member(const nlohmann::json& object,
                                                   std::string_view name) {
    auto it = object.find(name);
    if (it == object.end())
        return unexpected(refuse_shape("missing field `" + std::string(name) + "`"));
    if (!it->is_string()) return unexpected(refuse_shape(invalid_type(*it, "a string")));
    return it->get<std::string>();
}

Expected<std::optional<std::string>, Response> json_optional_string_member(
    const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return unexpected(refuse_shape(invalid_type(*it, "a string")));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace zorv
