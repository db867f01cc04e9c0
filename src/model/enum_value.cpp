/*
 * Turns a parsed TOML value into the position of a word in an enumeration's list. A string is
 * looked up directly; a table must hold one entry, whose key is looked up and whose value must be
 * empty. The result is a bare ordinal, which the enum_from_value template casts to the member, so
 * this code is compiled once for all enumerations.
 */
#include "model/enum_value.hpp"

#include <algorithm>

#include "model/value_errors.hpp"

namespace zorv {
namespace {

Expected<std::size_t, DecodeError> ordinal_of_word(std::string_view word, const EnumInfo& info,
                                                   std::optional<SourcePlace> place) {
    auto it = std::find(info.words.begin(), info.words.end(), word);
    if (it != info.words.end()) return static_cast<std::size_t>(it - info.words.begin());
    return unexpected(DecodeError{unknown_variant_message(word, info), {}, place});
}

// Tables and arrays must be handled before this call; here they would fall to the default and be
// called "datetime".
std::string_view kind_word(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        default:
            return "datetime";
    }
}

}  // namespace

Expected<std::size_t, DecodeError> enum_ordinal_from_value(const toml::node& value,
                                                           const EnumInfo& info) {
    if (const auto* text = value.as_string())
        return ordinal_of_word(text->get(), info, place_of(value));

    const auto* table = value.as_table();
    if (table == nullptr) return unexpected(value_error("wanted string or table", value));
    if (table->empty())
        return unexpected(value_error("wanted exactly 1 element, found 0 elements", value));
    if (table->size() > 1)
        return unexpected(value_error("wanted exactly 1 element, more than 1 element", value));

    // The iterator owns the pair it hands out, so it must outlive the binding.
    const auto entry = table->cbegin();
    const auto& [key, inner] = *entry;
    auto ordinal = ordinal_of_word(key.str(), info, place_of(key.source()));
    if (!ordinal) return ordinal;
    if (const auto* sub = inner.as_table()) {
        if (!sub->empty()) return unexpected(value_error("expected empty table", inner));
    } else if (const auto* array = inner.as_array()) {
        if (!array->empty()) return unexpected(value_error("expected empty array", inner));
    } else {
        return unexpected(
            value_error("expected table, found " + std::string(kind_word(inner)), inner));
    }
    return ordinal;
}

}  // namespace zorv
