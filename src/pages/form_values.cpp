/*
 * Splits and tests optional form texts, treating an absent field as an empty list or none.
 */
#include "pages/form_values.hpp"

#include "core/unicode_text.hpp"

namespace zorv::pages {

std::vector<std::string> split_trimmed(const std::optional<std::string>& text, char separator) {
    std::vector<std::string> items;
    if (!text) return items;
    std::string_view rest = *text;
    while (true) {
        const std::size_t end = rest.find(separator);
        // With no separator left, end is npos and substr takes the whole remainder, so the last
        // piece is handled before the break. "a, ,b" yields "a" and "b".
        std::string_view item = trim_unicode(rest.substr(0, end));
        if (!item.empty()) items.emplace_back(item);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

std::vector<std::string> split_list_field(const std::optional<std::string>& text) {
    return split_trimmed(text, ',');
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool is_blank(std::string_view text) {
    return is_blank_unicode(text);
}

}  // namespace zorv::pages
