// libFuzzer target of the record store's reply reader: any body reads
// exactly as the general JSON parser reads it (the quick path for the usual
// reply shape included), or fails where that parser fails; nothing crashes.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "fuzz_check.hpp"
#include "store/reply_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto read = zorv::parse_reply_body(body);
    std::optional<nlohmann::json> expected;
    try {
        expected = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
    }
    FUZZ_CHECK(read.has_value() == expected.has_value());
    if (read) FUZZ_CHECK(read->dump() == expected->dump());
    return 0;
}
