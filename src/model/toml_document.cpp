/*
 * Turns a record's TOML text into its root table and gives back the written order of a table's
 * entries. A document that fails the nesting check does not reach toml::parse, and a parser
 * exception leaves here as a DecodeError value. The list from entries_in_text_order holds views
 * and pointers into the table it was given, so that table must outlive it.
 */
#include "model/toml_document.hpp"

#include <algorithm>
#include <tuple>

#include "core/toml_limits.hpp"
#include "model/value_errors.hpp"

namespace zorv {

Expected<toml::table, DecodeError> parse_record_document(std::string_view document) {
    // Record texts come from another service; a hostile one must not be able
    // to exhaust our stack through the reader's recursion.
    if (!key_nesting_within_bounds(document))
        return unexpected(DecodeError{"keys nest too deeply", {}, std::nullopt});
    try {
        return toml::parse(document);
    } catch (const toml::parse_error& error) {
        return unexpected(DecodeError{std::string(error.description()),
                                      {},
                                      place_of(error.source()).value_or(SourcePlace{})});
    }
}

std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(
    const toml::table& table) {
    struct Entry {
        toml::source_position at;
        std::string_view key;
        const toml::node* value;
    };
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (const auto& [key, value] : table)
        entries.push_back({key.source().begin, key.str(), &value});
    // Line decides before column: a key at 2:9 comes before one at 10:1. Stability keeps entries
    // that share a position in the table's own order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.at.line, a.at.column) < std::tie(b.at.line, b.at.column);
    });
    std::vector<std::pair<std::string_view, const toml::node*>> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) ordered.emplace_back(entry.key, entry.value);
    return ordered;
}

}  // namespace zorv
