#pragma once
// Reading the TOML document of a record text.

#include <toml++/toml.h>

#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "model/decode_error.hpp"

namespace zorv {

// The root table of `document` (a record text after its marker line). A syntax
// error, a repeated key included, becomes a DecodeError placed where the
// reader stopped; its text() is the "TOML parse error at line ..." block.
Expected<toml::table, DecodeError> parse_record_document(std::string_view document);

// The table's entries in the order they stand in the text (the reader keeps
// them sorted by key). Entries without a position keep key order.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(
    const toml::table& table);

}  // namespace zorv
