/*
 * Builds dashboard blocks as Html values by concatenation, keeping no state between calls. Display
 * text enters through the Html constructor, while attribute values go through html_escape by hand
 * because they are spliced into raw attribute strings. The heading, card and table builders pass
 * their titles through with_icon, and table.rows is inserted as ready markup.
 */
#include "pages/dashboard_cards.hpp"

#include <fmt/format.h>

#include "pages/cells.hpp"

namespace zorv::pages::dashboard {

Html with_icon(std::string_view icon, std::string_view text) {
    return Html::markup("<i class=\"" + html_escape(icon) + "\"></i> ") + Html(text);
}

Html heading(std::string_view icon, std::string_view title, std::span<const Button> buttons) {
    Html out = "<div class=\"d-flex justify-content-between align-items-center mb-4\">\n"_html +
               element("h1", with_icon(icon, title)) + "\n<div>"_html;
    for (const Button& button : buttons) {
        out += element("a", with_icon(button.icon, button.label),
                       "href=\"" + html_escape(button.href) + "\" class=\"" +
                           html_escape(button.classes) + "\"");
    }
    return out + "</div>\n</div>\n"_html;
}

Html metric_card(const MetricCard& card) {
    // fmt treats braces in this string as placeholders, so a literal brace added to the markup
    // must be doubled.
    return Html::markup(fmt::format(
               "<div class=\"card {}\" style=\"flex: 1 1 180px; min-width: 180px; max-width: "
               "280px;\">\n<div class=\"card-body\">\n",
               html_escape(card.card_class))) +
           element("h6", with_icon("bi " + std::string(card.icon), card.title),
                   "class=\"card-title\"") +
           "\n"_html + element("div", Html(card.subtitle), "class=\"small opacity-75\"") +
           "\n"_html + element("span", Html(card.value), "class=\"display-6\"") +
           "\n</div>\n</div>\n"_html;
}

Html data_table(const DataTable& table) {
    Html head;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        // column_classes may be shorter than columns: with three columns and classes {"",
        // "text-end"}, only the second header gets a class attribute. The bound is tested first
        // because indexing a span past its end is undefined.
        const std::string_view cls = i < table.column_classes.size() ? table.column_classes[i] : "";
        head += element("th", Html(table.columns[i]),
                        cls.empty() ? std::string() : "class=\"" + html_escape(cls) + "\"");
    }
    // The "bi " prefix is added here, as in metric_card, whereas heading expects the full icon
    // class. The badge shows table.count as given, without comparing it to the rows.
    return "<div class=\"col-md-4\">\n<div class=\"card h-100\">\n"
           "<div class=\"card-header d-flex justify-content-between align-items-center\">"_html +
           element("span", with_icon("bi " + std::string(table.icon), table.title)) +
           badge(std::to_string(table.count), table.badge_class) +
           "</div>\n<div class=\"card-body p-0\" style=\"max-height: 280px; overflow-y: "
           "auto;\">\n<table class=\"table table-sm table-hover mb-0\">\n"
           "<thead style=\"position: sticky; top: 0;\"><tr>"_html +
           head + "</tr></thead>\n<tbody>\n"_html + table.rows +
           "</tbody>\n</table>\n</div>\n<div class=\"card-footer\">"_html +
           element("a", Html(table.footer_label),
                   "href=\"" + html_escape(table.footer_href) +
                       "\" class=\"btn btn-sm btn-outline-primary w-100\"") +
           "</div>\n</div>\n</div>\n"_html;
}

}  // namespace zorv::pages::dashboard
