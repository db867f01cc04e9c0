#pragma once
// Turning the texts of a decoded form body into page-record values, by the
// rules every record form shares. Nothing here fails: a text that does not
// fit gives none (or is dropped) without a message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.hpp"

namespace zorv::pages {

// The pieces of a field split at every `separator`, each trimmed of Unicode
// white space (a CR before a LF included), empty pieces dropped; order, case
// and repeats kept. Absent gives the empty list.
std::vector<std::string> split_trimmed(const std::optional<std::string>& text, char separator);

// A comma-separated field: split at every ",", each piece trimmed of Unicode
// white space, empty pieces dropped; order, case and repeats kept. Absent
// gives the empty list.
std::vector<std::string> split_list_field(const std::optional<std::string>& text);

// The text when the field is present and not empty (a blank stays a blank), else none.
std::optional<std::string> non_empty(const std::optional<std::string>& text);

// The text of an optional field, the empty text when it is absent.
inline std::string or_empty(const std::optional<std::string>& text) {
    return text.value_or("");
}

// Whether a required field holds nothing but white space.
bool is_blank(std::string_view text);

// The members whose word equals an item exactly (case included); other
// items are dropped. Order and repeats follow the items.
template <WordEnum E>
std::vector<E> members_from_words(const std::vector<std::string>& items) {
    std::vector<E> members;
    for (const std::string& item : items) {
        if (auto member = enum_find_word<E>(item)) members.push_back(*member);
    }
    return members;
}

}  // namespace zorv::pages
