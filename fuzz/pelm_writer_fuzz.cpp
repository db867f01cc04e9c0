// The pelm writer on arbitrary strings, as keys and as values (and on the
// documents of arbitrary texts that parse): what it writes reads back as the
// same data, or the writer itself says it would not.

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pelm.hpp"
#include "core/toml_limits.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

toml::table parse_record_text(const std::string& text) {
    return toml::parse(std::string_view(text).substr(zorv::kPelmMarker.size()));
}

void check_strings(std::string_view input) {
    // Split in two: a key and a text value; the writer takes only valid UTF-8,
    // as the TOML reader gives it.
    auto half = input.size() / 2;
    std::string key(input.substr(0, half)), value(input.substr(half));
    if (!zorv::is_valid_utf8(key) || !zorv::is_valid_utf8(value)) return;
    toml::table table{{"sid", "0000"}, {"v", value}};
    table.insert_or_assign(key, toml::table{{"inner", value}});
    table.insert_or_assign("list", toml::array{value, toml::table{{key, 1}}});
    std::string text = zorv::encode_record_text(table);
    toml::table back;
    try {
        back = parse_record_text(text);
    } catch (const toml::parse_error&) {
        FUZZ_CHECK(!"the writer wrote a text the TOML reader refuses");
    }
    FUZZ_CHECK(zorv::same_toml_data(table, back));
}

void check_document(std::string_view input) {
    if (!zorv::key_nesting_within_bounds(input)) return;
    toml::table table;
    try {
        table = toml::parse(input);
    } catch (const toml::parse_error&) {
        return;
    }
    if (!zorv::record_text_round_trips(table)) return;  // date-times are written as texts
    toml::table back = parse_record_text(zorv::encode_record_text(table));
    FUZZ_CHECK(zorv::same_toml_data(table, back));
    // Canonical: writing what was read back gives the same text.
    FUZZ_CHECK(zorv::encode_record_text(back) == zorv::encode_record_text(table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_strings(input);
    check_document(input);
    return 0;
}
