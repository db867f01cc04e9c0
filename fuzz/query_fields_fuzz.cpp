// The query-string decoding of the search page on any bytes: it answers the
// fields or a 400 refusal, and never fails otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/form_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    constexpr std::array<zorv::FormFieldSpec, 2> kFields{{{"q", false}, {"type", false}}};
    auto fields = zorv::decode_query_fields(query, kFields);
    if (!fields) {
        if (fields.error().status != 400) std::abort();
    } else if (fields->size() != kFields.size()) {
        std::abort();
    }
    return 0;
}
