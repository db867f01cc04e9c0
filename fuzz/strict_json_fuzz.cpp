// libFuzzer target of the strict JSON record reader: any input either reads
// as the record (then it is valid JSON and every value has its field's type)
// or fails with an error placed inside the input; nothing crashes. The same
// input is read as the speak request too, whose voice may be left out but is
// never null.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strict_json.hpp"

namespace {

constexpr zorv::JsonField kFields[] = {
    {"action", zorv::JsonFieldKind::String},
    {"entity_type", zorv::JsonFieldKind::OptionalString},
    {"entity_id", zorv::JsonFieldKind::OptionalString},
    {"parameters", zorv::JsonFieldKind::Object},
    {"confidence", zorv::JsonFieldKind::Float32},
    {"summary", zorv::JsonFieldKind::String},
};

constexpr zorv::JsonField kSpeakFields[] = {
    {"text", zorv::JsonFieldKind::String},
    {"voice", zorv::JsonFieldKind::OmittableString},
};

void check(bool condition) {
    if (!condition) std::abort();
}

void check_speak(std::string_view text) {
    auto values = zorv::read_json_record(text, "TtsRequest", kSpeakFields);
    if (!values) return;
    check(values->size() == 2 && (*values)[0].is_string());
    if ((*values)[1].is_string()) return;
    // A null voice is one the object left out.
    check((*values)[1].is_null());
    const auto record = nlohmann::json::parse(text);
    check(record.is_object() && !record.contains("voice"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_speak(text);
    auto values = zorv::read_json_record(text, "Intent", kFields);
    if (!values) {
        const auto& error = values.error();
        check(!error.message.empty());
        check(error.line >= 1 && error.column <= size);
        (void)error.text_with_path();
        return 0;
    }
    check(nlohmann::json::accept(text));
    check(values->size() == 6);
    check((*values)[0].is_string() && (*values)[5].is_string());
    check((*values)[1].is_null() || (*values)[1].is_string());
    check((*values)[2].is_null() || (*values)[2].is_string());
    check((*values)[3].is_object() && (*values)[4].is_number_float());
    (void)(*values)[3].dump();
    return 0;
}
