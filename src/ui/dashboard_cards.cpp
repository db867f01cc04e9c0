/*
 * Assembles the dashboard blocks as Html values, in which plain text is escaped on the way in and
 * finished markup is passed through. The heading, the cards and the tables all build their titles
 * with with_icon, and each function returns a closed piece of markup that a page can append in any
 * order.
 */
#include "ui/dashboard_cards.hpp"

#include <fmt/format.h>

#include "ui/cells.hpp"
#include "ui/markup.hpp"

namespace zorv::dashboard {

Html with_icon(std::string_view icon, std::string_view text) {
    return format_html("<i class=\"{}\"></i> ", icon) + Html(text);
}

// The container of the buttons is written even when there are none, so the two closing tags at the
// end always have their partners.
Html heading(std::string_view icon, std::string_view title, std::span<const Button> buttons) {
    Html out = "<div class=\"d-flex justify-content-between align-items-center mb-4\">\n"_html +
               element("h1", with_icon(icon, title)) + "\n<div>"_html;
    for (const Button& button : buttons) {
        out += element("a", with_icon(button.icon, button.label),
                       attribute("href", button.href) + " " + attribute("class", button.classes));
    }
    return out + "</div>\n</div>\n"_html;
}

Html metric_card(const MetricCard& card) {
    // The "bi " prefix is added here, so a card names only the icon itself, such as
    // "bi-arrow-up-circle". heading expects the full class list instead.
    const Html title = with_icon("bi " + std::string(card.icon), card.title);
    if (card.layout == MetricCard::Layout::Beside) {
        return format_html(
            "<div class=\"card {} flex-fill\" style=\"min-width: 200px;\">\n"
            "<div class=\"card-body d-flex justify-content-between align-items-center\">\n"
            "<div>\n<h6 class=\"card-title mb-1\">{}</h6>\n"
            "<small class=\"opacity-75\">{}</small>\n</div>\n"
            "<div class=\"display-6\">{}</div>\n</div>\n</div>\n",
            card.card_class, title, card.subtitle, card.value);
    }
    return format_html(
        "<div class=\"card {}\" style=\"flex: 1 1 180px; min-width: 180px; max-width: "
        "280px;\">\n<div class=\"card-body\">\n<h6 class=\"card-title\">{}</h6>\n"
        "<div class=\"small opacity-75\">{}</div>\n<span class=\"display-6\">{}</span>\n"
        "</div>\n</div>\n",
        card.card_class, title, card.subtitle, card.value);
}

Html data_table(const DataTable& table) {
    const TableLook& look = table.look;
    Html head;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        // The class list may be shorter than the columns: with three columns and one class, the
        // first header cell gets it and the other two are written without a class attribute.
        const std::string_view cls = i < table.column_classes.size() ? table.column_classes[i] : "";
        head += element("th", Html(table.columns[i]),
                        cls.empty() ? std::string() : attribute("class", cls));
    }
    // The rows and head_attributes go in as markup, so whatever builds them must have escaped its
    // texts. The badge shows table.count as given, which may be more than the rows listed.
    Html out = format_html(
        "<div class=\"{}\">\n<div class=\"card h-100\">\n"
        "<div class=\"card-header d-flex justify-content-between align-items-center\">{}{}</div>\n"
        "<div class=\"card-body p-0\" style=\"max-height: {}px; overflow-y: auto;\"{}>\n"
        "<table class=\"table table-sm table-hover mb-0\">\n"
        "<thead {}><tr>{}</tr></thead>\n<tbody>{}{}</tbody>\n</table>\n</div>\n",
        look.column, element("span", with_icon("bi " + std::string(table.icon), table.title)),
        badge(std::to_string(table.count), table.badge_class), std::to_string(look.max_height),
        look.focusable_body ? Html::markup(" tabindex=\"0\" role=\"region\" " +
                                           attribute("aria-label", table.title))
                            : Html(),
        Html::markup(std::string(look.head_attributes)), head,
        look.break_before_rows ? "\n"_html : Html(), table.rows);
    // The label alone decides on the footer; without one, footer_href is ignored.
    if (!table.footer_label.empty()) {
        out += "<div class=\"card-footer\">"_html +
               element("a", Html(table.footer_label),
                       attribute("href", table.footer_href) + " " +
                           attribute("class", look.footer_button)) +
               "</div>\n"_html;
    }
    return out + "</div>\n</div>\n"_html;
}

}  // namespace zorv::dashboard
