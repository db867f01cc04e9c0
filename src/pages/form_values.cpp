#include "pages/form_values.hpp"

#include "core/unicode_text.hpp"

namespace zorv::pages {

std::vector<std::string> split_list_field(const std::optional<std::string>& text) {
    std::vector<std::string> items;
    if (!text) return items;
    std::string_view rest = *text;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view item = trim_unicode(rest.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool is_blank(std::string_view text) {
    return is_blank_unicode(text);
}

}  // namespace zorv::pages
