// The quick record reader against the full TOML reader: whatever document the
// quick one reads, the full one reads to the same record, down to the bits of
// its floats (both written out give the same text).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/record_decode.hpp"
#include "model/record_encode.hpp"

namespace {

template <class R>
void same_record(std::string_view document) {
    auto quick = zorv::record_from_plain_document<R>(document);
    if (!quick) return;
    auto full = zorv::record_from_toml_document<R>(document);
    FUZZ_CHECK(full.has_value());
    FUZZ_CHECK(*full == *quick);
    auto quick_text = zorv::record_to_text(*quick);
    auto full_text = zorv::record_to_text(*full);
    FUZZ_CHECK(quick_text.has_value() == full_text.has_value());
    if (quick_text) FUZZ_CHECK(*quick_text == *full_text);
}

}  // namespace

// The first byte picks the record type; the rest is the document (the record
// text after its marker line).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view document(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 12) {
        case 0:
            same_record<zorv::Person>(document);
            break;
        case 1:
            same_record<zorv::Company>(document);
            break;
        case 2:
            same_record<zorv::Contact>(document);
            break;
        case 3:
            same_record<zorv::Opportunity>(document);
            break;
        case 4:
            same_record<zorv::Deal>(document);
            break;
        case 5:
            same_record<zorv::Contract>(document);
            break;
        case 6:
            same_record<zorv::Instrument>(document);
            break;
        case 7:
            same_record<zorv::Transaction>(document);
            break;
        case 8:
            same_record<zorv::Project>(document);
            break;
        case 9:
            same_record<zorv::Swimlane>(document);
            break;
        case 10:
            same_record<zorv::Milestone>(document);
            break;
        case 11:
            same_record<zorv::Task>(document);
            break;
    }
    return 0;
}
