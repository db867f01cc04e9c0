// The form decoder: any body, under any content type, is decoded or refused
// with a 4xx answer; decoded values are valid UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/utf8.hpp"
#include "fuzz_check.hpp"
#include "server/form_body.hpp"
#include "server/url_codec.hpp"

namespace {

constexpr std::array<zorv::FormFieldSpec, 3> kFields{{
    {"name", true},
    {"tags", false},
    {"email", false},
}};

}  // namespace

// The first byte picks the content type; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"application/x-www-form-urlencoded",
                                         "application/x-www-form-urlencoded; charset=UTF-8",
                                         "text/plain", ""};
    zorv::Request request;
    request.method_text = "POST";
    request.method = zorv::Method::Post;
    request.target = "/c/larkmoor/persons/new";
    if (const char* type = kTypes[data[0] % 4]; *type) request.headers.add("content-type", type);
    request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto values = zorv::decode_form_fields(request, kFields);
    if (!values) {
        FUZZ_CHECK(values.error().status >= 400 && values.error().status < 500);
        return 0;
    }
    FUZZ_CHECK(values->size() == kFields.size());
    FUZZ_CHECK((*values)[0].has_value());
    for (const auto& value : *values)
        if (value) FUZZ_CHECK(zorv::is_valid_utf8(*value));
    for (const auto& [name, value] : zorv::parse_urlencoded(request.body))
        FUZZ_CHECK(zorv::is_valid_utf8(name) && zorv::is_valid_utf8(value));
    return 0;
}
