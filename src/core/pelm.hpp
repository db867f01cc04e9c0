#pragma once
// Pelm record text: the marker line "P:\n" followed by canonical TOML.
// The canonical writer makes the text a function of the table alone: keys in
// bytewise order, one form per value kind, arrays of tables as trailing blocks.

#include <toml++/toml.h>

#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace zorv {

inline constexpr std::string_view kPelmMarker = "P:\n";

struct PelmError {
    enum class Kind { TomlParse, TomlSerialization, InvalidFormat };
    Kind kind;
    std::string text;

    static PelmError missing_marker() {
        return {Kind::InvalidFormat, "PELM data must start with 'P:' prefix"};
    }
};

// "TOML parse error: {}", "TOML serialization error: {}", "Invalid PELM format: {}".
std::string pelm_error_text(const PelmError& error);

// The TOML document of a record text: everything after the marker line.
Expected<std::string_view, PelmError> strip_pelm_marker(std::string_view record_text);

// The lines of a table; `path` names the table inside the root for the
// headers of nested arrays of tables. Empty for an empty table.
std::string canonical_encode_table(const toml::table& table,
                                   std::span<const std::string> path = {});

// One value; tables are written inline when `inline_table` is set.
std::string canonical_encode(const toml::node& value, bool inline_table);

// The record text of a root table: marker line, then the table's lines.
std::string encode_record_text(const toml::table& root);

// Whether two values hold the same data: same kinds, same keys, same
// elements; NaN equals NaN, and 0.0 differs from -0.0.
bool same_toml_data(const toml::node& a, const toml::node& b);

// Whether the record text of `root` reads back as the same data. The writer
// spells date-times as quoted texts, so a table holding one does not.
bool record_text_round_trips(const toml::table& root);
// The same, given the lines of `root` (`canonical`, from
// canonical_encode_table) and the document `root` was read from (a record
// text without its marker line): when the two are the same, as they are for
// a text the record writer made, the lines read back as `root` itself and
// are not read again.
bool canonical_lines_round_trip(const toml::table& root, std::string_view canonical,
                                std::string_view document);

}  // namespace zorv
