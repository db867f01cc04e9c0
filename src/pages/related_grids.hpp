#pragma once
// Related sub-grids of the detail pages, described once per related type:
// title, icon, header cells and the cells of one row. A detail page lists
// them with `related_grid`, choosing what an empty list shows.
//
//   content.below_card = {
//       related_grid(kProjectsGrid.titled("Projects (Owner)"), projects, links),
//       related_grid(kMilestonesGrid, milestones, links, WhenEmpty::ShownWithCount),
//   };

#include <span>
#include <string_view>
#include <vector>

#include "store/page_records.hpp"
#include "ui/markup.hpp"
#include "ui/page_links.hpp"

namespace zorv::pages {

template <class R>
struct RelatedGrid {
    std::string_view title;
    std::string_view icon;  // Bootstrap icon name without "bi-"
    std::span<const std::string_view> headers;
    // The <td> cells of one row.
    Html (*row)(const R& record, const PageLinks& links) = nullptr;

    // The same grid under another title ("Projects (Owner)").
    constexpr RelatedGrid titled(std::string_view other) const {
        RelatedGrid grid = *this;
        grid.title = other;
        return grid;
    }
};

enum class WhenEmpty {
    Hidden,          // an empty list gives the empty text: no grid at all
    ShownWithCount,  // the grid with "(0)" in its heading and an empty body
};

// The rows of the records, one <tr> each, joined with a newline.
template <class R>
Html related_rows(const RelatedGrid<R>& grid, const std::vector<R>& records,
                  const PageLinks& links) {
    Html rows;
    for (const R& record : records) {
        if (!rows.empty()) rows += "\n"_html;
        rows += element("tr", grid.row(record, links));
    }
    return rows;
}

// The grid block with its count (the number of records).
Html related_table(std::string_view title, std::string_view icon,
                   std::span<const std::string_view> headers, const Html& rows, std::size_t count,
                   WhenEmpty when_empty);

template <class R>
Html related_grid(const RelatedGrid<R>& grid, const std::vector<R>& records, const PageLinks& links,
                  WhenEmpty when_empty = WhenEmpty::Hidden) {
    return related_table(grid.title, grid.icon, grid.headers, related_rows(grid, records, links),
                         records.size(), when_empty);
}

// The grids of the related types as the detail pages list them.
extern const RelatedGrid<ProjectView> kProjectsGrid;           // "Projects", folder
extern const RelatedGrid<TaskView> kTasksGrid;                 // "Tasks", check2-square
extern const RelatedGrid<MilestoneView> kMilestonesGrid;       // "Milestones", flag
extern const RelatedGrid<ContractView> kContractsGrid;         // "Contracts", file-text
extern const RelatedGrid<ContactView> kContactsGrid;           // "Contacts", telephone
extern const RelatedGrid<OpportunityView> kOpportunitiesGrid;  // "Opportunities", lightning
extern const RelatedGrid<DealView> kDealsGrid;                 // "Deals", handshake
extern const RelatedGrid<InstrumentView> kInstrumentsGrid;     // "Instruments", cash-stack
extern const RelatedGrid<TransactionView> kTransactionsGrid;   // "Transactions", arrow-left-right

}  // namespace zorv::pages
