// Record texts: any text is refused or decoded; a decoded record written out
// decodes again, to a record that writes the same text (the round trip).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/record_decode.hpp"
#include "model/record_encode.hpp"

namespace {

template <class R>
void round_trip(std::string_view text) {
    auto record = zorv::record_from_text<R>(text);
    if (!record) return;
    auto written = zorv::record_to_text(*record);
    if (!written) return;  // a value the writer refuses (say a sid out of shape)
    auto again = zorv::record_from_text<R>(*written);
    FUZZ_CHECK(again.has_value());
    auto rewritten = zorv::record_to_text(*again);
    FUZZ_CHECK(rewritten && *rewritten == *written);
}

}  // namespace

// The first byte picks the record type; the rest is the record text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            round_trip<zorv::Person>(text);
            break;
        case 1:
            round_trip<zorv::Company>(text);
            break;
        case 2:
            round_trip<zorv::Contract>(text);
            break;
        case 3:
            round_trip<zorv::Transaction>(text);
            break;
        case 4:
            round_trip<zorv::Project>(text);
            break;
        case 5:
            round_trip<zorv::Task>(text);
            break;
    }
    return 0;
}
