/*
 * Turns a form body into one optional string per listed field. Content type is checked first, then
 * size, then the fields, so the earliest failing check decides the status.
 */
#include "server/form_body.hpp"

#include <fmt/core.h>

#include "server/url_codec.hpp"

namespace zorv {

namespace {

bool is_form_content_type(const Request& request) {
    return iequals(request.content_type_essence(), "application/x-www-form-urlencoded");
}

Response refuse(std::string reason) {
    return Response::text("Failed to deserialize form body: " + reason, 422);
}

}  // namespace

Expected<std::vector<std::optional<std::string>>, Response> decode_form_fields(
    const Request& request, std::span<const FormFieldSpec> fields) {
    if (!is_form_content_type(request))
        return unexpected(Response::text(std::string(kFormContentTypeRefusal), 415));
    // The server may set this without having read the whole body, so it must be tested before
    // parsing.
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    std::vector<std::optional<std::string>> values(fields.size());
    for (auto& [name, value] : parse_urlencoded(request.body)) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            // A set optional marks the field as seen, so an empty first value still makes a second
            // one a duplicate.
            if (values[i]) return unexpected(refuse(fmt::format("duplicate field `{}`", name)));
            values[i] = std::move(value);
            break;
        }
    }
    // Runs after the whole body is walked, so a duplicate is reported ahead of a missing field.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !values[i])
            return unexpected(refuse(fmt::format("missing field `{}`", fields[i].name)));
    return values;
}

}  // namespace zorv
