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
#include "server/html_escape.hpp"
#include "ui/layout.hpp"

namespace zorv {

namespace {

// --- Badges as data ----------------------------------------------------------------

template <class E>
struct DashboardBadge {
    E member;
    std::string_view colour;  // a class of this code; the label is the member's own
};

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

std::string badge(std::string_view colour, std::string_view text) {
    return fmt::format("<span class=\"badge {}\">{}</span>", colour, html_escape(text));
}

template <class E, std::size_t N>
std::string_view badge_colour(const DashboardBadge<E> (&table)[N], E member) {
    for (const auto& row : table)
        if (row.member == member) return row.colour;
    return "bg-secondary";
}

template <class E, std::size_t N>
std::string enum_badge(const DashboardBadge<E> (&table)[N], E member) {
    return badge(badge_colour(table, member), enum_label(member));
}

// The stages of the pipeline boxes; due diligence, closing and lost have none.
constexpr OpportunityStage kPipelineStages[] = {
    OpportunityStage::Lead, OpportunityStage::Qualified, OpportunityStage::Proposal,
    OpportunityStage::Negotiation, OpportunityStage::Won};

// --- Figures -------------------------------------------------------------------------

struct Figures {
    std::size_t active_persons = 0;
    std::size_t active_companies = 0;
    double pipeline_value = 0;
    double won_value = 0;
};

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
    std::vector<R> copy = records;
    std::stable_sort(copy.begin(), copy.end(), before);
    if (copy.size() > keep) copy.resize(keep);
    return copy;
}

std::vector<OpportunityView> top_opportunities(const std::vector<OpportunityView>& all) {
    // Largest amount first; those without one after all those with one.
    return first_of_sorted(all, 5, [](const OpportunityView& a, const OpportunityView& b) {
        const auto x = dashboard_amount(a.amount);
        const auto y = dashboard_amount(b.amount);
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
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [type](const auto& entry) { return entry.first == type; });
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
    return dashboard_whole_number(dashboard_amount(amount).value_or(0.0));
}

std::string figure_card(std::string_view colour, std::string_view icon, std::string_view title,
                        const std::string& subtitle, const std::string& number) {
    return fmt::format(
        "<div class=\"card {} flex-fill\" style=\"min-width: 200px;\">\n"
        "<div class=\"card-body d-flex justify-content-between align-items-center\">\n"
        "<div>\n<h6 class=\"card-title mb-1\"><i class=\"bi {}\"></i> {}</h6>\n"
        "<small class=\"opacity-75\">{}</small>\n</div>\n"
        "<div class=\"display-6\">{}</div>\n</div>\n</div>\n",
        colour, icon, title, subtitle, number);
}

std::string pipeline_card(const std::vector<OpportunityView>& opportunities) {
    std::string boxes;
    for (OpportunityStage stage : kPipelineStages) {
        if (!boxes.empty())
            boxes += "<i class=\"bi bi-chevron-right text-muted d-none d-md-block\"></i>\n";
        boxes += fmt::format(
            "<div class=\"text-center p-2 rounded {} bg-opacity-25\" style=\"min-width: 80px;\">"
            "<div class=\"fs-4 fw-bold\">{}</div><small class=\"text-muted\">{}</small></div>\n",
            badge_colour(kStageBadges, stage), stage_count(opportunities, stage),
            enum_label(stage));
    }
    return "<div class=\"card mb-4\">\n"
           "<div class=\"card-header\"><i class=\"bi bi-funnel\"></i> Sales Pipeline</div>\n"
           "<div class=\"card-body\">\n"
           "<div class=\"d-flex flex-wrap justify-content-center align-items-center gap-2\">\n" +
           boxes + "</div>\n</div>\n</div>\n";
}

struct TableCard {
    std::string_view title;
    std::string_view icon;
    std::string_view badge_colour;
    std::size_t total;      // the whole list's count, not the rows shown
    std::string_view head;  // the header cells
    std::string rows;
    int max_height;
    std::string_view footer_label;  // none: no footer
    std::string footer_href{};      // unescaped
};

std::string table_card(const TableCard& c) {
    std::string out = fmt::format(
        "<div class=\"col-lg-4 col-md-6\">\n<div class=\"card h-100\">\n"
        "<div class=\"card-header d-flex justify-content-between align-items-center\">"
        "<span><i class=\"bi {}\"></i> {}</span>{}</div>\n"
        "<div class=\"card-body p-0\" style=\"max-height: {}px; overflow-y: auto;\">\n"
        "<table class=\"table table-sm table-hover mb-0\">\n"
        "<thead class=\"sticky-top bg-body-secondary\"><tr>{}</tr></thead>\n"
        "<tbody>{}</tbody>\n</table>\n</div>\n",
        c.icon, c.title, badge(c.badge_colour, std::to_string(c.total)), c.max_height, c.head,
        c.rows);
    if (!c.footer_label.empty()) {
        out += fmt::format(
            "<div class=\"card-footer\"><a href=\"{}\" class=\"btn btn-outline-primary btn-sm "
            "w-100\">{}</a></div>\n",
            html_escape(c.footer_href), c.footer_label);
    }
    return out + "</div>\n</div>\n";
}

std::string link(const std::string& href, std::string_view text) {
    return fmt::format("<a href=\"{}\">{}</a>", html_escape(href), html_escape(text));
}

std::string render_body(const CrmDashboardParams& p) {
    const std::string home = p.base_path + "/c/" + p.context;
    auto list_of = [&home](EntityType type) {
        return home + "/" + std::string(entity_type_plural(type));
    };
    const std::string opportunity_list = list_of(EntityType::Opportunity);
    const std::string deal_list = list_of(EntityType::Deal);
    const Figures f = figures_of(p);
    std::string out;

    out += fmt::format(
        "<div class=\"d-flex justify-content-between align-items-center flex-wrap gap-2 mb-4\">\n"
        "<h1 class=\"mb-0\"><i class=\"bi bi-speedometer2\"></i> CRM Dashboard</h1>\n"
        "<div class=\"d-flex gap-2\">\n"
        "<a href=\"{1}\" class=\"btn btn-outline-primary btn-sm\"><i class=\"bi "
        "bi-person\"></i> Persons</a>\n"
        "<a href=\"{2}\" class=\"btn btn-outline-primary btn-sm\"><i class=\"bi "
        "bi-building\"></i> Companies</a>\n"
        "</div>\n</div>\n",
        html_escape(home), html_escape(list_of(EntityType::Person)),
        html_escape(list_of(EntityType::Company)));

    out += "<div class=\"d-flex flex-wrap gap-3 mb-4\">\n";
    out += figure_card("text-bg-primary", "bi-person", "Persons",
                       fmt::format("{} active / {} total", f.active_persons, p.persons.size()),
                       std::to_string(f.active_persons));
    out += figure_card("text-bg-success", "bi-building", "Companies",
                       fmt::format("{} active / {} total", f.active_companies, p.companies.size()),
                       std::to_string(f.active_companies));
    out += figure_card("text-bg-warning", "bi-lightning", "Pipeline",
                       fmt::format("{} opportunities", p.opportunities.size()),
                       dashboard_whole_number(f.pipeline_value));
    out += figure_card("text-bg-info", "bi-trophy", "Won", fmt::format("{} deals", p.deals.size()),
                       dashboard_whole_number(f.won_value));
    out += "</div>\n";

    out += pipeline_card(p.opportunities);

    std::string opportunity_rows;
    for (const OpportunityView& o : top_opportunities(p.opportunities)) {
        opportunity_rows +=
            fmt::format("<tr><td>{}</td><td>{}</td><td class=\"text-end\">{}</td></tr>",
                        link(opportunity_list + "/" + o.sid, o.name),
                        enum_badge(kStageBadges, o.stage), amount_or_zero(o.amount));
    }
    std::string deal_rows;
    for (const DealView& d : recent_deals(p.deals)) {
        deal_rows += fmt::format("<tr><td>{}</td><td class=\"text-end\">{}</td><td>{}</td></tr>",
                                 link(deal_list + "/" + d.sid, d.name), amount_or_zero(d.amount),
                                 html_escape(d.close_date));
    }
    std::string activity_rows;
    for (const ContactView& c : recent_activities(p.contacts)) {
        activity_rows += fmt::format(
            "<tr><td>{}</td><td>{}</td><td>{}</td></tr>", html_escape(c.contact_date),
            enum_badge(kContactTypeBadges, c.contact_type), html_escape(c.subject.value_or("-")));
    }
    out += "<div class=\"row g-3 mb-4\">\n";
    out += table_card({.title = "Top Opportunities",
                       .icon = "bi-lightning",
                       .badge_colour = "bg-primary",
                       .total = p.opportunities.size(),
                       .head = "<th>Name</th><th>Stage</th><th class=\"text-end\">Amount</th>",
                       .rows = std::move(opportunity_rows),
                       .max_height = 280,
                       .footer_label = "View All Opportunities",
                       .footer_href = opportunity_list});
    out += table_card({.title = "Recent Deals",
                       .icon = "bi-trophy",
                       .badge_colour = "bg-success",
                       .total = p.deals.size(),
                       .head = "<th>Name</th><th class=\"text-end\">Amount</th><th>Date</th>",
                       .rows = std::move(deal_rows),
                       .max_height = 280,
                       .footer_label = "View All Deals",
                       .footer_href = deal_list});
    out += table_card({.title = "Recent Activities",
                       .icon = "bi-telephone",
                       .badge_colour = "bg-info",
                       .total = p.contacts.size(),
                       .head = "<th>Date</th><th>Type</th><th>Subject</th>",
                       .rows = std::move(activity_rows),
                       .max_height = 280,
                       .footer_label = "View All Activities",
                       .footer_href = list_of(EntityType::Contact)});
    out += "</div>\n";

    std::string type_rows;
    for (const auto& [type, count] : companies_by_type(p.companies)) {
        type_rows += fmt::format(
            "<tr><td><span class=\"badge bg-secondary\">{}</span></td><td "
            "class=\"text-end\">{}</td></tr>",
            html_escape(enum_word(type)), count);
    }
    out += "<div class=\"row g-3\">\n";
    out += table_card({.title = "Companies by Type",
                       .icon = "bi-tags",
                       .badge_colour = "bg-secondary",
                       .total = p.companies.size(),
                       .head = "<th>Type</th><th class=\"text-end\">Count</th>",
                       .rows = std::move(type_rows),
                       .max_height = 200,
                       .footer_label = {}});
    out += "</div>\n";
    return out;
}

}  // namespace

std::optional<double> dashboard_amount(const std::optional<double>& amount) {
    if (amount && std::isfinite(*amount)) return amount;
    return std::nullopt;
}

std::string dashboard_whole_number(double value) {
    // nearbyint rounds in the current mode, which is to nearest, ties to even.
    double rounded = std::nearbyint(value);
    if (rounded == 0) rounded = 0;  // drops the sign of minus zero
    return fmt::format("{:.0f}", rounded);
}

std::string render_crm_dashboard(const CrmDashboardParams& params) {
    return render_layout("CRM Dashboard", params.user_name, render_body(params), params.context,
                         std::nullopt, std::nullopt, params.base_path);
}

}  // namespace zorv
