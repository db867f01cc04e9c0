#pragma once
// The blocks the dashboards are made of: a heading bar with its buttons,
// metric cards (a value with its icon, title and subtitle) and data tables
// (a card with a count badge, a scrolling small table and a footer link).
// Every text is escaped; rows are markup built by the page.
//
//   body += dashboard::heading("bi bi-speedometer2", "Investment Dashboard", buttons);
//   body += dashboard::metric_card({"text-bg-success", "bi-arrow-up-circle", "Invested",
//                                   "Total deployed", "1500"});

#include <span>
#include <string>
#include <string_view>

#include "pages/markup.hpp"

namespace zorv::pages::dashboard {

// `<i class="{icon}"></i> {text}`
Html with_icon(std::string_view icon, std::string_view text);

struct Button {
    std::string_view label;
    std::string_view icon;     // "bi bi-graph-up-arrow"
    std::string_view classes;  // "btn btn-outline-primary"
    std::string href;          // unescaped
};

// The h1 with its icon and, at the right, the buttons.
Html heading(std::string_view icon, std::string_view title, std::span<const Button> buttons);

// A card of a wrapping flex row ("d-flex flex-wrap gap-3"), growing from
// 180 to at most 280 pixels wide.
struct MetricCard {
    std::string_view card_class;  // "text-bg-success"
    std::string_view icon;        // "bi-arrow-up-circle"
    std::string_view title;
    std::string subtitle;
    std::string value;  // in a "display-6" span
};
Html metric_card(const MetricCard& card);

// A third of a "row" on medium screens.
struct DataTable {
    std::string_view title;
    std::string_view icon;         // "bi-building"
    std::string_view badge_class;  // "bg-primary"
    std::size_t count;             // the badge's number
    std::span<const std::string_view> columns;
    // The class of each header cell ("text-end"), by column; empty for none.
    std::span<const std::string_view> column_classes;
    Html rows;  // <tr> elements
    std::string_view footer_label;
    std::string footer_href;  // unescaped
};
Html data_table(const DataTable& table);

}  // namespace zorv::pages::dashboard
