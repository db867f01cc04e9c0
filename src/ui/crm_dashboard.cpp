/*
 * Renders the CRM dashboard as one HTML page from the record lists in its parameters, without
 * reading the store. render_crm_dashboard() has render_body() build the markup and wraps it in the
 * shared layout. The body runs from the figure cards through the pipeline boxes and three tables
 * of leading records to a count of company types. Orderings work on copies, so the given lists
 * keep their order. Amounts go through dashboard_amount() before they are summed, compared or
 * printed, so one that is not finite counts as missing.
 */
#include "ui/crm_dashboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "model/entity_type.hpp"
#include "model/enums.hpp"
#include "ui/cells.hpp"
#include "ui/dashboard_cards.hpp"
#include "ui/layout.hpp"
#include "ui/markup.hpp"

namespace zorv {

namespace {

// --- Badges as data ----------------------------------------------------------------

template <class E>
struct DashboardBadge {
    E member;
    std::string_view colour;  // a class of this code; the label is the member's own
};

// Serves both the stage badges in the opportunity table and the tint of the pipeline boxes, so a
// colour changed here changes in both places. Some stages share a colour; the label tells them
// apart.
constexpr DashboardBadge<OpportunityStage> kStageBadges[] = {
    {OpportunityStage::Lead, "bg-secondary"},       {OpportunityStage::Qualified, "bg-info"},
    {OpportunityStage::Proposal, "bg-primary"},     {OpportunityStage::Negotiation, "bg-warning"},
    {OpportunityStage::DueDiligence, "bg-warning"}, {OpportunityStage::Closing, "bg-info"},
    {OpportunityStage::Won, "bg-success"},          {OpportunityStage::Lost, "bg-danger"},
};

constexpr DashboardBadge<ContactType> kContactTypeBadges[] = {
    {ContactType::Email, "bg-primary"},    {ContactType::Call, "bg-success"},
    {ContactType::Meeting, "bg-info"},     {ContactType::Linkedin, "bg-primary"},
    {ContactType::Whatsapp, "bg-success"}, {ContactType::Other, "bg-secondary"},
};

template <class E, std::size_t N>
std::string_view badge_colour(const DashboardBadge<E> (&table)[N], E member) {
    // The first matching row wins, so a second row for the same member would have no effect, and
    // the order of the rows does not matter otherwise.
    for (const auto& row : table)
        if (row.member == member) return row.colour;
    // A member added to the enumeration but not to the table still gets a badge, in grey.
    return "bg-secondary";
}

// Unlike enum_badge() in cells.hpp, which takes the label from its table, this takes it from
// enum_label(), so the tables here hold colours only.
template <class E, std::size_t N>
Html label_badge(const DashboardBadge<E> (&table)[N], E member) {
    return badge(enum_label(member), badge_colour(table, member));
}

// The stages of the pipeline boxes; due diligence, closing and lost have none.
constexpr OpportunityStage kPipelineStages[] = {
    OpportunityStage::Lead, OpportunityStage::Qualified, OpportunityStage::Proposal,
    OpportunityStage::Negotiation, OpportunityStage::Won};

// --- Figures -------------------------------------------------------------------------

struct Figures {
    std::size_t active_persons = 0;
    std::size_t active_companies = 0;
    // Sum over the opportunities that are neither won nor lost.
    double pipeline_value = 0;
    // Sum over the deals, not over the opportunities in the Won stage.
    double won_value = 0;
};

// Works for any record type with an `active` member that converts to bool; an empty list gives 0.
template <class R>
std::size_t count_active(const std::vector<R>& records) {
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [](const R& r) { return r.active; }));
}

Figures figures_of(const CrmDashboardParams& p) {
    Figures f;
    f.active_persons = count_active(p.persons);
    f.active_companies = count_active(p.companies);
    for (const OpportunityView& o : p.opportunities) {
        const bool open = o.stage != OpportunityStage::Won && o.stage != OpportunityStage::Lost;
        // Skipping amounts that are not finite matters for the whole sum: a single NaN added here
        // would make the total NaN. A missing amount adds nothing, yet its opportunity is still
        // counted in the card's subtitle.
        if (auto amount = dashboard_amount(o.amount); amount && open) f.pipeline_value += *amount;
    }
    for (const DealView& d : p.deals)
        if (auto amount = dashboard_amount(d.amount)) f.won_value += *amount;
    return f;
}

std::size_t stage_count(const std::vector<OpportunityView>& opportunities, OpportunityStage stage) {
    return static_cast<std::size_t>(
        std::count_if(opportunities.begin(), opportunities.end(),
                      [stage](const OpportunityView& o) { return o.stage == stage; }));
}

// --- Orderings (stable, on copies) ----------------------------------------------------

// The first `keep` records of a stable sort of a copy of `records`.
template <class R, class Before>
std::vector<R> first_of_sorted(const std::vector<R>& records, std::size_t keep, Before before) {
    // The caller's list is const and is also used for the counts, so the sort runs on a copy of
    // all the records, not just of those kept.
    std::vector<R> copy = records;
    // Stability keeps records that compare equal in the order given, so the cut below picks the
    // same ones on each request for the same input. `before` must be a strict weak ordering.
    std::stable_sort(copy.begin(), copy.end(), before);
    // Only ever shrinks: resizing a shorter list up to `keep` would append default-built records,
    // which would show as blank rows.
    if (copy.size() > keep) copy.resize(keep);
    return copy;
}

std::vector<OpportunityView> top_opportunities(const std::vector<OpportunityView>& all) {
    // Largest amount first; those without one after all those with one.
    return first_of_sorted(all, 5, [](const OpportunityView& a, const OpportunityView& b) {
        // NaN is not ordered against any number and would break the strict weak ordering that the
        // sort requires; dashboard_amount() turns it into no amount first.
        const auto x = dashboard_amount(a.amount);
        const auto y = dashboard_amount(b.amount);
        // With amounts 100, none, 300 and 100 the order becomes 300, 100, 100, none. When both
        // lack an amount the result is false both ways, so they count as equal and keep their
        // given order.
        return x && (!y || *x > *y);
    });
}

std::vector<DealView> recent_deals(const std::vector<DealView>& all) {
    // Date texts byte by byte, latest first; an empty date after every dated deal.
    return first_of_sorted(
        all, 5, [](const DealView& a, const DealView& b) { return a.close_date > b.close_date; });
}

std::vector<ContactView> recent_activities(const std::vector<ContactView>& all) {
    return first_of_sorted(all, 8, [](const ContactView& a, const ContactView& b) {
        // Strictly greater, so contacts of the same date compare as equal and stay in the order
        // given; `>=` would not be a valid ordering for the sort.
        return a.contact_date > b.contact_date;
    });
}

// Each entry of every company's types counted under its type, in the order
// the types first appear (so the table reads the same on every request).
std::vector<std::pair<CompanyType, std::size_t>> companies_by_type(
    const std::vector<CompanyView>& companies) {
    std::vector<std::pair<CompanyType, std::size_t>> counts;
    for (const CompanyView& company : companies) {
        for (CompanyType type : company.types) {
            // Searched afresh for each entry, since adding to the vector may invalidate iterators
            // from earlier rounds. The list holds at most one entry a type, so the linear search
            // stays short.
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [type](const auto& entry) { return entry.first == type; });
            // Companies with the types {A, B} and {B} give A 1 and B 2. A company with several
            // types is thus counted several times and one without types not at all, so the counts
            // need not add up to the number of companies.
            if (it == counts.end())
                counts.emplace_back(type, 1);
            else
                ++it->second;
        }
    }
    return counts;
}

// --- Markup ----------------------------------------------------------------------------

std::string amount_or_zero(const std::optional<double>& amount) {
    // A missing or non-finite amount prints as "0", so in the table it looks the same as a true
    // zero, although top_opportunities() sorts it after one.
    return dashboard_whole_number(dashboard_amount(amount).value_or(0.0));
}

Html figure_card(std::string_view colour, std::string_view icon, std::string_view title,
                 std::string subtitle, std::string number) {
    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new field has to go in at its declared place. The two strings are taken by value and moved
    // on.
    return dashboard::metric_card({.card_class = colour,
                                   .icon = icon,
                                   .title = title,
                                   .subtitle = std::move(subtitle),
                                   .value = std::move(number),
                                   .layout = dashboard::MetricCard::Layout::Beside});
}

Html pipeline_card(const std::vector<OpportunityView>& opportunities) {
    Html boxes;
    for (OpportunityStage stage : kPipelineStages) {
        // The arrow goes before every box but the first, so the five stages get four arrows and
        // none trails at the end.
        if (!boxes.empty())
            boxes += "<i class=\"bi bi-chevron-right text-muted d-none d-md-block\"></i>\n"_html;
        // Each box counts its stage over the whole list in a pass of its own. Stages without a box
        // are left out, so the boxes may add up to fewer than the number of opportunities.
        boxes += format_html(
            "<div class=\"text-center p-2 rounded {} bg-opacity-25\" style=\"min-width: 80px;\">"
            "<div class=\"fs-4 fw-bold\">{}</div><small class=\"text-muted\">{}</small></div>\n",
            badge_colour(kStageBadges, stage), std::to_string(stage_count(opportunities, stage)),
            enum_label(stage));
    }
    // The adjacent literals are joined before the `_html` suffix on the last one applies, so the
    // suffix covers the whole text. The three closing tags match the card, its body and the flex
    // row opened here.
    return "<div class=\"card mb-4\">\n"
           "<div class=\"card-header\"><i class=\"bi bi-funnel\"></i> Sales Pipeline</div>\n"
           "<div class=\"card-body\">\n"
           "<div class=\"d-flex flex-wrap justify-content-center align-items-center gap-2\">\n"_html +
           boxes + "</div>\n</div>\n</div>\n"_html;
}

// The dashboard's table cards: two on a row on medium screens, three on
// large ones, with a header that keeps its background while the body scrolls.
constexpr dashboard::TableLook kTableLook{
    .column = "col-lg-4 col-md-6",
    .max_height = 280,
    .head_attributes = "class=\"sticky-top bg-body-secondary\"",
    .break_before_rows = false,
    .footer_button = "btn btn-outline-primary btn-sm w-100",
    .focusable_body = true};

Html render_body(const CrmDashboardParams& p) {
    // Every address in the body comes from this object, so that each link is built from the same
    // base path and context.
    const PageLinks links(p.base_path, p.context);
    const Figures f = figures_of(p);
    Html out;

    out += format_html(
        "<div class=\"d-flex justify-content-between align-items-center flex-wrap gap-2 mb-4\">\n"
        "<h1 class=\"mb-0\"><i class=\"bi bi-speedometer2\"></i> CRM Dashboard</h1>\n"
        "<div class=\"d-flex gap-2\">\n"
        "<a href=\"{0}\" class=\"btn btn-outline-primary btn-sm\"><i class=\"bi "
        "bi-person\"></i> Persons</a>\n"
        "<a href=\"{1}\" class=\"btn btn-outline-primary btn-sm\"><i class=\"bi "
        "bi-building\"></i> Companies</a>\n"
        "</div>\n</div>\n",
        links.list(entity_type_plural(EntityType::Person)),
        links.list(entity_type_plural(EntityType::Company)));

    out += "<div class=\"d-flex flex-wrap gap-3 mb-4\">\n"_html;
    // The large number repeats the active count, while the subtitle sets it against the total: 3
    // active of 5 shows "3" over "3 active / 5 total" as its data.
    out += figure_card("text-bg-primary", "bi-person", "Persons",
                       fmt::format("{} active / {} total", f.active_persons, p.persons.size()),
                       std::to_string(f.active_persons));
    out += figure_card("text-bg-success", "bi-building", "Companies",
                       fmt::format("{} active / {} total", f.active_companies, p.companies.size()),
                       std::to_string(f.active_companies));
    // The two parts cover different sets: the subtitle counts every opportunity, won and lost ones
    // included, and the value sums only the open ones.
    out += figure_card("text-bg-warning", "bi-lightning", "Pipeline",
                       fmt::format("{} opportunities", p.opportunities.size()),
                       dashboard_whole_number(f.pipeline_value));
    out += figure_card("text-bg-info", "bi-trophy", "Won", fmt::format("{} deals", p.deals.size()),
                       dashboard_whole_number(f.won_value));
    out += "</div>\n"_html;

    out += pipeline_card(p.opportunities);

    Html opportunity_rows;
    for (const OpportunityView& o : top_opportunities(p.opportunities)) {
        // The cells stand in the order of kOpportunityColumns below; a cell added, dropped or
        // moved here needs the same change in the columns and their classes.
        opportunity_rows += format_html(
            "<tr><td>{}</td><td>{}</td><td class=\"text-end\">{}</td></tr>",
            link(links.record(entity_type_plural(EntityType::Opportunity), o.sid), o.name),
            label_badge(kStageBadges, o.stage), amount_or_zero(o.amount));
    }
    Html deal_rows;
    for (const DealView& d : recent_deals(p.deals)) {
        deal_rows +=
            format_html("<tr><td>{}</td><td class=\"text-end\">{}</td><td>{}</td></tr>",
                        link(links.record(entity_type_plural(EntityType::Deal), d.sid), d.name),
                        amount_or_zero(d.amount), d.close_date);
    }
    Html activity_rows;
    for (const ContactView& c : recent_activities(p.contacts)) {
        activity_rows +=
            format_html("<tr><td>{}</td><td>{}</td><td>{}</td></tr>", c.contact_date,
                        label_badge(kContactTypeBadges, c.contact_type), c.subject.value_or("-"));
    }
    // Each class array runs parallel to its column array: the third class, `text-end`, aligns the
    // Amount heading with the right-aligned cells of the rows.
    constexpr std::string_view kOpportunityColumns[] = {"Name", "Stage", "Amount"};
    constexpr std::string_view kOpportunityClasses[] = {"", "", "text-end"};
    constexpr std::string_view kDealColumns[] = {"Name", "Amount", "Date"};
    constexpr std::string_view kDealClasses[] = {"", "text-end", ""};
    constexpr std::string_view kActivityColumns[] = {"Date", "Type", "Subject"};
    out += "<div class=\"row g-3 mb-4\">\n"_html;
    // The count is that of the full list, not of the rows shown: with 12 opportunities the table
    // holds five rows and is given the count 12.
    out += dashboard::data_table(
        {.title = "Top Opportunities",
         .icon = "bi-lightning",
         .badge_class = "bg-primary",
         .count = p.opportunities.size(),
         .columns = kOpportunityColumns,
         .column_classes = kOpportunityClasses,
         .rows = std::move(opportunity_rows),
         .footer_label = "View All Opportunities",
         .footer_href = links.list(entity_type_plural(EntityType::Opportunity)),
         .look = kTableLook});
    out += dashboard::data_table({.title = "Recent Deals",
                                  .icon = "bi-trophy",
                                  .badge_class = "bg-success",
                                  .count = p.deals.size(),
                                  .columns = kDealColumns,
                                  .column_classes = kDealClasses,
                                  .rows = std::move(deal_rows),
                                  .footer_label = "View All Deals",
                                  .footer_href = links.list(entity_type_plural(EntityType::Deal)),
                                  .look = kTableLook});
    // No column classes are given, as none of the three columns is right-aligned.
    out +=
        dashboard::data_table({.title = "Recent Activities",
                               .icon = "bi-telephone",
                               .badge_class = "bg-info",
                               .count = p.contacts.size(),
                               .columns = kActivityColumns,
                               .column_classes = {},
                               .rows = std::move(activity_rows),
                               .footer_label = "View All Activities",
                               .footer_href = links.list(entity_type_plural(EntityType::Contact)),
                               .look = kTableLook});
    out += "</div>\n"_html;

    Html type_rows;
    for (const auto& [type, count] : companies_by_type(p.companies)) {
        // Shows the type by its word, whereas the stage and contact badges above show the label.
        type_rows += format_html("<tr><td>{}</td><td class=\"text-end\">{}</td></tr>",
                                 badge(enum_word(type), "bg-secondary"), std::to_string(count));
    }
    constexpr std::string_view kTypeColumns[] = {"Type", "Count"};
    constexpr std::string_view kTypeClasses[] = {"", "text-end"};
    // The shared look is constexpr, so the lower height is set on a copy and the three tables
    // above keep theirs.
    dashboard::TableLook type_look = kTableLook;
    type_look.max_height = 200;
    out += "<div class=\"row g-3\">\n"_html;
    out += dashboard::data_table({.title = "Companies by Type",
                                  .icon = "bi-tags",
                                  .badge_class = "bg-secondary",
                                  .count = p.companies.size(),
                                  .columns = kTypeColumns,
                                  .column_classes = kTypeClasses,
                                  .rows = std::move(type_rows),
                                  .footer_label = {},
                                  .footer_href = {},
                                  .look = type_look});
    out += "</div>\n"_html;
    return out;
}

}  // namespace

// Tells "no usable amount" apart from zero: none, NaN and either infinity all give none, and any
// finite value, negative ones included, is returned as it is.
std::optional<double> dashboard_amount(const std::optional<double>& amount) {
    if (amount && std::isfinite(*amount)) return amount;
    return std::nullopt;
}

std::string dashboard_whole_number(double value) {
    // nearbyint rounds in the current mode, which is to nearest, ties to even.
    double rounded = std::nearbyint(value);
    // Minus zero compares equal to zero, so the assignment replaces it. A value of -0.4 rounds to
    // minus zero and would print as "-0" without this; 2.5 prints as "2" and 3.5 as "4".
    if (rounded == 0) rounded = 0;  // drops the sign of minus zero
    return fmt::format("{:.0f}", rounded);
}

// The parameters must already hold every list the page shows, since nothing is loaded from here
// on. Empty lists still give a full page, with zero figures and tables without rows.
std::string render_crm_dashboard(const CrmDashboardParams& params) {
    return render_layout("CRM Dashboard", params.user_name, render_body(params).str(),
                         params.context, std::nullopt, std::nullopt, params.base_path,
                         params.script_nonce);
}

}  // namespace zorv
