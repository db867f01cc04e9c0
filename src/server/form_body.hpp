#pragma once
// Decoding an application/x-www-form-urlencoded body into a form record.
//
// A form record lists its fields once, in declaration order:
//
//   struct LoginForm {
//       std::string username;
//       std::string password;
//       static constexpr auto form_fields() {
//           return std::array{required_field("username", &LoginForm::username),
//                             required_field("password", &LoginForm::password)};
//       }
//   };
//
//   auto form = decode_form<LoginForm>(ctx);
//   if (!form) return std::move(form.error());   // the 413/415/422 answer
//
// Other keys in the body are skipped. A known key given twice refuses the body
// ("duplicate field `tags`"), and so does the first absent required field in
// declaration order ("missing field `name`"): 422 with "Failed to deserialize
// form body: {}". A body of another content type gets 415.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "server/http_types.hpp"
#include "server/request_context.hpp"

namespace zorv {

template <class T>
struct FormField {
    std::string_view name;
    std::string T::*required = nullptr;
    std::optional<std::string> T::*optional = nullptr;
};

template <class T>
constexpr FormField<T> required_field(std::string_view name, std::string T::*member) {
    return FormField<T>{name, member, nullptr};
}

template <class T>
constexpr FormField<T> optional_field(std::string_view name,
                                      std::optional<std::string> T::*member) {
    return FormField<T>{name, nullptr, member};
}

struct FormFieldSpec {
    std::string_view name;
    bool required;
};

// The decoded value of each field in `fields` order (nullopt: absent), or the
// refusal to answer with.
Expected<std::vector<std::optional<std::string>>, Response> decode_form_fields(
    const Request& request, std::span<const FormFieldSpec> fields);

// The same for a query string ("q=a&type=b", without "?"): the refusal is 400
// "Failed to deserialize query string: {}".
Expected<std::vector<std::optional<std::string>>, Response> decode_query_fields(
    std::string_view query, std::span<const FormFieldSpec> fields);

template <class T>
Expected<T, Response> decode_form(const Request& request) {
    constexpr auto fields = T::form_fields();
    std::vector<FormFieldSpec> specs;
    specs.reserve(fields.size());
    for (const auto& f : fields) specs.push_back({f.name, f.required != nullptr});
    auto values = decode_form_fields(request, specs);
    if (!values) return unexpected(std::move(values.error()));
    T record{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto& value = (*values)[i];
        if (fields[i].required != nullptr) {
            record.*(fields[i].required) = std::move(*value);
        } else {
            record.*(fields[i].optional) = std::move(value);
        }
    }
    return record;
}

template <class T>
Expected<T, Response> decode_form(const RequestContext& ctx) {
    return decode_form<T>(ctx.request());
}

// The refusal texts, shared with tests.
inline constexpr std::string_view kFormContentTypeRefusal =
    "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
inline constexpr std::string_view kBodyTooLargeRefusal =
    "Failed to buffer the request body: length limit exceeded";

}  // namespace zorv
