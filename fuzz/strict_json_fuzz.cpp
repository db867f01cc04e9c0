// libFuzzer target of the strict JSON record reader: any input either reads
// as the record (then it is valid JSON and every value has its field's type)
// or fails with an error placed inside the input; nothing crashes.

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

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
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
