/*
 * Turns a JSON request into field values or a ready refusal, and a JSON value into a response. The
 * checks run from cheap to costly: content type, then size, then the parse itself, whose error
 * category decides between 400 and 422. A handler can return the error side as its answer
 * unchanged.
 */
#include "server/json_body.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/json_text.hpp"
#include "server/form_body.hpp"

namespace zorv {

namespace {

// "Application/JSON; charset=utf-8" is reduced to "application/json" before the comparison.
bool is_json_content_type(const Request& request) {
    const std::string* type = request.headers.find("content-type");
    if (type == nullptr) return false;
    std::string essence = type->substr(0, type->find(';'));
    std::erase_if(essence, [](char c) { return c == ' ' || c == '\t'; });
    std::transform(essence.begin(), essence.end(), essence.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!essence.starts_with("application/")) return false;
    // 12 is the length of "application/", which the test above has just found at the front.
    const std::string_view subtype = std::string_view(essence).substr(12);
    // More than five characters means that something must stand before "+json", so
    // "application/+json" is refused.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace

Expected<std::vector<nlohmann::json>, Response> decode_json_body(
    const Request& request, std::string_view record_name, std::span<const JsonField> fields) {
    if (!is_json_content_type(request))
        return unexpected(Response::text(std::string(kJsonContentTypeRefusal), 415));
    // Must come before the parse: the body is empty in this case and would be reported as bad
    // JSON.
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    auto values = read_json_record(request.body, record_name, fields);
    if (values) return std::move(*values);
    const JsonReadError& error = values.error();
    if (error.category == JsonReadError::Category::Data)
        return unexpected(Response::text(
            "Failed to deserialize the JSON body into the target type: " + error.text_with_path(),
            422));
    return unexpected(
        Response::text("Failed to parse the request body as JSON: " + error.text_with_path(), 400));
}

Response json_response(const nlohmann::json& body, int status) {
    return Response::json(json_text(body), status);
}

}  // namespace zorv
