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

// The value of each field in `fields` order, or the reason for refusing them.
Expected<std::vector<std::optional<std::string>>, std::string> match_fields(
    NameValues pairs, std::span<const FormFieldSpec> fields) {
    std::vector<std::optional<std::string>> values(fields.size());
    for (auto& [name, value] : pairs) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            if (values[i]) return unexpected(fmt::format("duplicate field `{}`", name));
            values[i] = std::move(value);
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !values[i])
            return unexpected(fmt::format("missing field `{}`", fields[i].name));
    return values;
}

}  // namespace

Expected<std::vector<std::optional<std::string>>, Response> decode_form_fields(
    const Request& request, std::span<const FormFieldSpec> fields) {
    if (!is_form_content_type(request))
        return unexpected(Response::text(std::string(kFormContentTypeRefusal), 415));
    if (request.body_too_large)
        return unexpected(Response::text(std::string(kBodyTooLargeRefusal), 413));
    auto values = match_fields(parse_urlencoded(request.body), fields);
    if (!values) return unexpected(refuse(std::move(values.error())));
    return std::move(*values);
}

Expected<std::vector<std::optional<std::string>>, Response> decode_query_fields(
    std::string_view query, std::span<const FormFieldSpec> fields) {
    auto values = match_fields(parse_urlencoded(query), fields);
    if (!values)
        return unexpected(Response::text(
            "Failed to deserialize query string: " + std::move(values.error()), 400));
    return std::move(*values);
}

}  // namespace zorv
