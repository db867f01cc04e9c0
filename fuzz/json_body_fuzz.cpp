// libFuzzer target of the JSON body reader: any body, under any content
// type, is read or refused with its plain-text 4xx answer; a body read is
// the JSON the text holds, its string members read as the reader says, and
// the strict record reader agrees with the loose one on what is JSON.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_text.hpp"
#include "fuzz_check.hpp"
#include "server/json_body.hpp"

namespace {

constexpr zorv::JsonField kFields[] = {
    {"file", zorv::JsonFieldKind::String},
    {"line", zorv::JsonFieldKind::OptionalString},
};

bool is_refusal(const zorv::Response& r) {
    return r.status == 400 || r.status == 413 || r.status == 415 || r.status == 422;
}

}  // namespace

// The first byte picks the content type (and whether the body was cut off);
// the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"application/json", "application/JSON; charset=utf-8",
                                         "application/problem+json", "text/json", ""};
    zorv::Request request;
    request.method_text = "POST";
    request.method = zorv::Method::Post;
    request.target = "/api/edit/save";
    if (const char* type = kTypes[data[0] % 5]; *type) request.headers.add("content-type", type);
    request.body_too_large = data[0] >= 0xf0;
    request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool json_type = data[0] % 5 < 3;

    auto value = zorv::decode_json_body(request);
    auto record = zorv::decode_json_body(request, "Save", kFields);
    if (!value) {
        FUZZ_CHECK(is_refusal(value.error()));
        FUZZ_CHECK(!record);
        if (!json_type) FUZZ_CHECK(value.error().status == 415);
    } else {
        FUZZ_CHECK(json_type && !request.body_too_large);
        FUZZ_CHECK(nlohmann::json::accept(request.body));
        FUZZ_CHECK(nlohmann::json::accept(zorv::json_text(*value)));
    }
    if (!record) FUZZ_CHECK(is_refusal(record.error()));

    auto object = zorv::read_json_object(request);
    if (!object) {
        FUZZ_CHECK(is_refusal(object.error()));
        return 0;
    }
    FUZZ_CHECK(object->is_object());
    auto file = zorv::json_string_member(*object, "file");
    if (file)
        FUZZ_CHECK((*object)["file"] == *file);
    else
        FUZZ_CHECK(file.error().status == 422);
    auto line = zorv::json_optional_string_member(*object, "line");
    if (line && *line)
        FUZZ_CHECK((*object)["line"] == **line);
    else if (line)
        FUZZ_CHECK(!object->contains("line") || (*object)["line"].is_null());
    else
        FUZZ_CHECK(line.error().status == 422);
    (void)zorv::json_response(*object);
    return 0;
}
