#pragma once
// The blocks the dashboards are made of: a heading bar with its buttons,
// metric cards (a value with its icon, title and subtitle) and data tables
// (a card with a count badge, a scrolling small table and a footer link).
// Each dashboard sets the look of its cards (layout, column, height).
// Every text is escaped; rows are markup built by the page.
//
//   body += dashboard::heading("bi bi-speedometer2", "Investment Dashboard", buttons);
//   body += dashboard::metric_card({"text-bg-success", "bi-arrow-up-circle", "Invested",
//                                   "Total deployed", "1500"});

#include <span>
#include <string>
#include <string_view>

#include "ui/markup.hpp"

namespace zorv::dashboard {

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

// A card of a wrapping flex row ("d-flex flex-wrap gap-3").
struct MetricCard {
    // Stacked: title, subtitle and the value below each other, the card
    // growing from 180 to at most 280 pixels wide. Beside: title and
    // subtitle at the left, the value at the right, the card filling the row
    // from 200 pixels up.
    enum class Layout { Stacked, Beside };

    std::string_view card_class;  // "text-bg-success"
    std::string_view icon;        // "bi-arrow-up-circle"
    std::string_view title;
    std::string subtitle;
    std::string value;  // in a "display-6" element
    Layout layout = Layout::Stacked;
};
Html metric_card(const MetricCard& card);

// How a data table's card is laid out; the defaults are a third of a "row"
// on medium screens, 280 pixels high, with a sticky header.
struct TableLook {
    std::string_view column = "col-md-4";
    int max_height = 280;  // pixels, above which the body scrolls
    std::string_view head_attributes = "style=\"position: sticky; top: 0;\"";  // of the <thead>
    bool break_before_rows = true;  // a line break after <tbody>
    std::string_view footer_button = "btn btn-sm btn-outline-primary w-100";
    // The scrolling body as a named, focusable region, so keyboard users can
    // scroll it.
    bool focusable_body = false;
};

// A card with a count badge, a scrolling small table and a footer link.
struct DataTable {
    std::string_view title;
    std::string_view icon;         // "bi-building"
    std::string_view badge_class;  // "bg-primary"
    std::size_t count;             // the badge's number
    std::span<const std::string_view> columns;
    // The class of each header cell ("text-end"), by column; empty for none.
    std::span<const std::string_view> column_classes;
    Html rows;                      // <tr> elements
    std::string_view footer_label;  // empty: no footer
    std::string footer_href;        // unescaped
    TableLook look = {};
};
Html data_table(const DataTable& table);

}  // namespace zorv::dashboard
