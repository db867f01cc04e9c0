// Sids: any text is refused or read as a sid that writes back as the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sid.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto sid = zorv::parse_sid(text);
    if (!sid) {
        FUZZ_CHECK(sid.error().text == text);
        return 0;
    }
    FUZZ_CHECK(sid->text() == text);
    auto again = zorv::parse_sid(sid->text());
    FUZZ_CHECK(again && *again == *sid);
    return 0;
}
