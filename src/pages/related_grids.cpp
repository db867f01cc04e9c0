/*
 * Turns lists of related records into the table blocks shown on detail pages. Each grid constant
 * pairs a title, an icon and a header array with a captureless lambda that builds one row's cells.
 * The header's templates call that lambda once per record, join the rows, and hand them with the
 * record count to the one non-template function here, which picks a renderer. Header arrays and
 * cell lambdas are matched by position only, so a column must be added, removed or moved in both.
 */
#include "pages/related_grids.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "ui/cells.hpp"
#include "ui/detail_fragments.hpp"

namespace zorv::pages {

Html related_table(std::string_view title, std::string_view icon,
                   std::span<const std::string_view> headers, const Html& rows, std::size_t count,
                   WhenEmpty when_empty) {
    const std::vector<std::string> header_texts(headers.begin(), headers.end());
    // The mode only selects the renderer; count is not tested here, so how zero records look is
    // decided inside the chosen function.
    if (when_empty == WhenEmpty::Hidden)
        return Html::markup(render_related_table(title, icon, header_texts, rows.str(), count));
    return Html::markup(
        render_related_table_with_count(title, icon, header_texts, rows.str(), count));
}

namespace {

// R is deduced from the record, so the same call picks the matching links.record<R> for each view
// type. The sid serves as both link target and visible text.
template <class R>
Html sid_cell(const PageLinks& links, const R& record) {
    return td(link(links.record<R>(record.sid), Html(record.sid)));
}

// The grids keep only a span over these arrays, so the arrays need static storage to outlive every
// grid and its titled copies. Two grids may share one array when their columns agree.
constexpr std::array<std::string_view, 4> kIdNameStatusProgress = {"ID", "Name", "Status",
                                                                   "Progress"};
constexpr std::array<std::string_view, 4> kIdNameStatusPriority = {"ID", "Name", "Status",
                                                                   "Priority"};
constexpr std::array<std::string_view, 3> kIdDescriptionAmount = {"ID", "Description", "Amount"};
constexpr std::array<std::string_view, 3> kDateTypeSubject = {"Date", "Type", "Subject"};
constexpr std::array<std::string_view, 3> kIdNameStage = {"ID", "Name", "Stage"};
constexpr std::array<std::string_view, 3> kIdNameCloseDate = {"ID", "Name", "Close Date"};
constexpr std::array<std::string_view, 4> kIdTypeAmountStatus = {"ID", "Type", "Amount", "Status"};
constexpr std::array<std::string_view, 4> kIdTypeAmountDate = {"ID", "Type", "Amount", "Date"};

}  // namespace

const RelatedGrid<ProjectView> kProjectsGrid{
    "Projects", "folder", kIdNameStatusProgress, [](const ProjectView& p, const PageLinks& links) {
        // Progress is printed unscaled with a percent sign: 40 becomes "40%", so the field must
        // already hold a percentage, not a fraction.
        return sid_cell(links, p) + td(p.name) + td(enum_word(p.status)) +
               td(fmt::format("{}%", p.progress));
    }};

const RelatedGrid<TaskView> kTasksGrid{
    "Tasks", "check2-square", kIdNameStatusPriority, [](const TaskView& t, const PageLinks& links) {
        return sid_cell(links, t) + td(t.name) + td(enum_word(t.status)) +
               td(enum_word(t.priority));
    }};

const RelatedGrid<MilestoneView> kMilestonesGrid{
    "Milestones", "flag", kIdNameStatusProgress,
    [](const MilestoneView& m, const PageLinks& links) {
        return sid_cell(links, m) + td(m.name) + td(enum_word(m.status)) +
               td(fmt::format("{}%", m.progress));
    }};

const RelatedGrid<ContractView> kContractsGrid{"Contracts", "file-text", kIdDescriptionAmount,
                                               [](const ContractView& c, const PageLinks& links) {
                                                   // Amount and currency go into a single cell, which
                                                   // keeps the row at three cells for three headers.
                                                   return sid_cell(links, c) + td(c.description) +
                                                          td(amount_text(c.amount, c.currency));
                                               }};

// Contact rows start with the date and carry no link, so the links parameter stays unnamed; it
// remains in the signature because the row pointer type requires it.
const RelatedGrid<ContactView> kContactsGrid{
    "Contacts", "telephone", kDateTypeSubject, [](const ContactView& c, const PageLinks&) {
        // A contact without a subject still gets its third cell, with empty text, so the columns
        // stay aligned.
        return td(c.contact_date) + td(enum_word(c.contact_type)) + td(text_or(c.subject, ""));
    }};

const RelatedGrid<OpportunityView> kOpportunitiesGrid{
    "Opportunities", "lightning", kIdNameStage,
    [](const OpportunityView& o, const PageLinks& links) {
        return sid_cell(links, o) + td(o.name) + td(enum_word(o.stage));
    }};

const RelatedGrid<DealView> kDealsGrid{
    "Deals", "handshake", kIdNameCloseDate, [](const DealView& d, const PageLinks& links) {
        return sid_cell(links, d) + td(d.name) + td(d.close_date);
    }};

const RelatedGrid<InstrumentView> kInstrumentsGrid{
    "Instruments", "cash-stack", kIdTypeAmountStatus,
    [](const InstrumentView& i, const PageLinks& links) {
        return sid_cell(links, i) + td(enum_word(i.instrument_type)) +
               td(amount_text(i.amount, i.currency)) + td(enum_word(i.status));
    }};

// The amount in its shortest form ("250 eur"), as on the transaction pages.
const RelatedGrid<TransactionView> kTransactionsGrid{
    "Transactions", "arrow-left-right", kIdTypeAmountDate,
    [](const TransactionView& t, const PageLinks& links) {
        return sid_cell(links, t) + td(enum_word(t.transaction_type)) +
               td(shortest_amount_text(t.amount, t.currency)) + td(t.transaction_date);
    }};

}  // namespace zorv::pages
