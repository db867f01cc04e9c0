/*
 * Serves two read-only HTML pages over one context's investments. Each route calls
 * investment_page, which loads three shared lists and a fourth that depends on the page, then
 * passes them to a body renderer and wraps the result in the page shell. The dashboard body takes
 * its sums from investment_figures, while the roadmap body keeps its own running total as it walks
 * the sorted transactions. Records are joined in memory by sid, from transaction to contract and
 * from there to company or person. Nothing is kept between requests.
 */
#include "pages/investments/investment_dashboards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "pages/record_pages.hpp"
#include "ui/cells.hpp"
#include "ui/dashboard_cards.hpp"
#include "ui/dashboard_orderings.hpp"

namespace zorv {

namespace {

using namespace pages;

// Limits the rows of the dashboard's recent table; the counts shown beside it still cover the
// whole list.
constexpr std::size_t kRecentTransactions = 10;

// Adds `amount` to the sum of `key`; a new key goes last.
void add_to_group(OrderedSums& groups, GroupSums& sums, const std::string& key, double amount) {
    // The test must come before the addition, which gives sums the key. groups records the order
    // and holds 0.0 until fill_sums runs, so both containers must be used as a pair. Adding A 100,
    // B 50, A 25 leaves groups as A, B and sums as A 125, B 50.
    if (!sums.contains(key)) groups.emplace_back(key, 0.0);
    map_entry_by_key(sums, key) += amount;
}

// The sums in the order of their keys' first appearance.
void fill_sums(OrderedSums& groups, const GroupSums& sums) {
    // Call this once the last amount is added; until then the values in groups are the zeros that
    // add_to_group put there. Every key has a sum to find, as add_to_group writes to both
    // containers.
    for (auto& [key, sum] : groups) sum = sums.at(key);
}

double sum_of(const std::vector<TransactionView>& transactions, TransactionType type) {
    // A list without a transaction of this type gives 0.
    double sum = 0;
    for (const TransactionView& t : transactions)
        if (t.transaction_type == type) sum += t.amount;
    return sum;
}

// The first record of the list with this sid; none when there is none.
template <class V>
const V* first_with_sid(const std::vector<V>& records, std::string_view sid) {
    // A linear search, run once per lookup. The result points into the caller's vector, so it
    // holds only while that vector lives and is not changed; do not pass a temporary.
    auto found = std::find_if(records.begin(), records.end(),
                              [sid](const V& record) { return record.sid == sid; });
    return found == records.end() ? nullptr : &*found;
}

std::string no_decimals(double value) {
    // Rounds rather than cuts: 1234.56 becomes "1235". Used for the large figures and the
    // timeline, where cents would be noise.
    return fmt::format("{:.0f}", value);
}
std::string two_decimals(double value) {
    // Pads as well as rounds, so 1234.5 becomes "1234.50" and the right-aligned table amounts line
    // up.
    return fmt::format("{:.2f}", value);
}

// Conversion, Exit and Writeoff share one word and colour, so the recent table does not tell them
// apart.
constexpr BadgeRow<TransactionType> kTransactionBadges[] = {
    {TransactionType::Investment, "Investment", "bg-success"},
    {TransactionType::Repayment, "Repayment", "bg-info"},
    {TransactionType::Interest, "Interest", "bg-warning"},
    {TransactionType::Dividend, "Dividend", "bg-primary"},
    {TransactionType::Fee, "Fee", "bg-secondary"},
    {TransactionType::Conversion, "Other", "bg-secondary"},
    {TransactionType::Exit, "Other", "bg-secondary"},
    {TransactionType::Writeoff, "Other", "bg-secondary"},
};

// A card of the summary row: a small header, the value centred in large type.
Html stat_card(std::string_view icon, std::string_view title, const std::string& value,
               std::string_view value_class = {}) {
    std::string classes = "display-4 mb-0 text-center";
    // The separating space is added only together with a class; cards without one keep the plain
    // class list.
    if (!value_class.empty()) classes += " " + std::string(value_class);
    return "<div class=\"col-md-4\">\n<div class=\"card h-100\" style=\"min-height: "
           "140px;\">\n<div class=\"card-header small\">"_html +
           dashboard::with_icon("bi " + std::string(icon), title) +
           "</div>\n<div class=\"card-body d-flex align-items-center "
           "justify-content-center\">\n"_html +
           element("p", Html(value), "class=\"" + classes + "\"") +
           "\n</div>\n</div>\n</div>\n"_html;
}

Html amount_row(const Html& first, double sum) {
    // The first cell arrives as finished Html, since callers pass a link, a badge or plain text.
    return element("tr", td(first) + element("td", Html(two_decimals(sum)), "class=\"text-end\"")) +
           "\n"_html;
}

constexpr std::array<std::string_view, 2> kDashboardCompanyColumns = {"Company", "Amount"};
constexpr std::array<std::string_view, 2> kTypeColumns = {"Type", "Amount"};
// Matched to the columns by position and shared by both two-column tables. "text-end" on Amount
// aligns the header with the cells that amount_row makes.
constexpr std::array<std::string_view, 2> kAmountClasses = {"", "text-end"};
constexpr std::array<std::string_view, 3> kRecentColumns = {"Date", "Type", "Amount"};

Html timeline_item(const PageLinks& links, const TransactionView& t, double cumulative,
                   const CompanyView* company, const PersonView* investor) {
    // Both pointers may be null: the contract may be unknown, may name no company or person, or
    // may name one that is not in the loaded list. Each case shows "-". The cumulative value is
    // handed in ready, already including this transaction.
    const std::string amount = no_decimals(t.amount) + " " + t.currency;
    // A company that is not known is no link: there is no page to lead to.
    const Html company_link =
        company != nullptr ? link(links.record<CompanyView>(company->sid), Html(company->name))
                           : Html("-");
    return "<div class=\"timeline-item\">\n<div class=\"timeline-marker\"></div>\n"
           "<div class=\"timeline-content\">\n"_html +
           element("div", Html(t.transaction_date), "class=\"timeline-date\"") +
           "\n<div class=\"timeline-card card\">\n<div class=\"card-body\">\n"_html +
           element("h6", link(links.record<TransactionView>(t.sid), Html(amount)),
                   "class=\"card-title\"") +
           "\n"_html +
           element("p", "<strong>Company:</strong> "_html + company_link,
                   "class=\"card-text mb-1\"") +
           "\n"_html +
           element("p",
                   "<strong>Investor:</strong> "_html +
                       Html(investor != nullptr ? investor->name : std::string("-")),
                   "class=\"card-text mb-1\"") +
           "\n"_html +
           element("p", Html("Cumulative: " + no_decimals(cumulative) + " " + t.currency),
                   "class=\"card-text text-muted small\"") +
           "\n</div>\n</div>\n</div>\n</div>"_html;
}

Html summary_card(std::string_view card_class, std::string_view title, const std::string& value) {
    // The markup opened here leaves three div elements open, which the last literal closes; change
    // the two together.
    return format_html(
               "<div class=\"col-md-4\">\n<div class=\"card {}\">\n<div class=\"card-body\">\n",
               card_class) +
           element("h5", Html(title), "class=\"card-title\"") + "\n"_html +
           element("p", Html(value), "class=\"display-6\"") + "\n</div>\n</div>\n</div>\n"_html;
}

// Both pages read the transactions, contracts and companies, then one list
// of their own (`Fourth`), one after the other, and draw the body from them.
template <class Fourth>
using InvestmentBody = std::string (*)(const PageLinks&, const std::vector<TransactionView>&,
                                       const std::vector<ContractView>&,
                                       const std::vector<CompanyView>&, const std::vector<Fourth>&);

// Fourth picks both the last list to load and the signature that the body must have, so pairing a
// page with the wrong renderer does not compile.
template <class Fourth>
Response investment_page(RequestContext& ctx, std::string_view title, InvestmentBody<Fourth> body) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    const auto transactions = load_or_store_failure<TransactionView>(store, context);
    const auto contracts = load_or_store_failure<ContractView>(store, context);
    const auto companies = load_or_store_failure<CompanyView>(store, context);
    const auto fourth = load_or_store_failure<Fourth>(store, context);
    // The body renderers work on plain vectors and links, without the request or the store, so
    // they can be called with records made by hand.
    const std::string content =
        body(PageLinks(ctx.base_path(), context), transactions, contracts, companies, fourth);
    return Response::html(render_page(title, user.display_name, content, context, std::nullopt,
                                      std::nullopt, ctx.base_path(), ctx.script_nonce()));
}

}  // namespace

std::string_view roi_class(double roi) {
    // With nothing invested the return stays 0, so the card then shows "0.0%" in the success
    // colour.
    return roi >= 0 ? "text-success" : "text-danger";
}

// Pure computation over the lists it is given. Fees, conversions, exits and write-offs enter none
// of the figures. The totals come first, then the two groupings, each with a map of its own that
// is dropped once its sums are copied out.
InvestmentFigures investment_figures(const std::vector<TransactionView>& transactions,
                                     const std::vector<ContractView>& contracts,
                                     const std::vector<InstrumentView>& instruments) {
    InvestmentFigures f;
    f.invested = sum_of(transactions, TransactionType::Investment);
    f.repaid = sum_of(transactions, TransactionType::Repayment);
    f.interest = sum_of(transactions, TransactionType::Interest);
    f.dividends = sum_of(transactions, TransactionType::Dividend);
    f.income = f.interest + f.dividends;
    f.net_position = f.invested - f.repaid;
    // Guards the division; with invested at 0 or below, roi keeps its initial 0. Example: invested
    // 1000, repaid 400, interest 50 and dividends 100 give (550 - 1000) / 1000 * 100 = -45.
    if (f.invested > 0)
        f.roi = (((f.repaid + f.interest) + f.dividends) - f.invested) / f.invested * 100;

    GroupSums company_sums;
    for (const TransactionView& t : transactions) {
        if (t.transaction_type != TransactionType::Investment) continue;
        // Only the first contract of that sid counts, with or without a company.
        const ContractView* contract = first_with_sid(contracts, t.contract_sid);
        // The null test must come first. Amounts skipped here are still part of f.invested, so the
        // company sums can add up to less than that total. An optional that holds an empty string
        // does count as a key, which the dashboard shows as "-".
        if (contract == nullptr || !contract->company_sid) continue;
        add_to_group(f.by_company, company_sums, *contract->company_sid, t.amount);
    }
    fill_sums(f.by_company, company_sums);

    GroupSums type_sums;
    // The test asks whether an amount is present, not whether it is above zero: an instrument with
    // amount 0 still creates a group for its type.
    for (const InstrumentView& i : instruments)
        if (i.amount)
            add_to_group(f.by_type, type_sums, std::string(enum_word(i.instrument_type)),
                         *i.amount);
    fill_sums(f.by_type, type_sums);
    return f;
}

std::string render_investment_dashboard_body(const PageLinks& links,
                                             const std::vector<TransactionView>& transactions,
                                             const std::vector<ContractView>& contracts,
                                             const std::vector<CompanyView>& companies,
                                             const std::vector<InstrumentView>& instruments) {
    // All sums come from this one call, so the cards and the two grouped tables agree with each
    // other.
    const InvestmentFigures f = investment_figures(transactions, contracts, instruments);
    const std::string investments = links.home() + "/investments";

    const dashboard::Button buttons[] = {
        {"Roadmap", "bi bi-graph-up-arrow", "btn btn-outline-primary", investments + "/roadmap"},
    };
    Html body = dashboard::heading("bi bi-speedometer2", "Investment Dashboard", buttons);

    body += "<div class=\"d-flex flex-wrap gap-3 mb-4\">\n"_html;
    body += dashboard::metric_card({"text-bg-success", "bi-arrow-up-circle", "Invested",
                                    "Total deployed", no_decimals(f.invested)});
    body += dashboard::metric_card({"text-bg-info", "bi-arrow-down-circle", "Repaid",
                                    "Returned capital", no_decimals(f.repaid)});
    body += dashboard::metric_card({"text-bg-warning", "bi-cash-stack", "Income",
                                    "Interest + Dividends", no_decimals(f.income)});
    body += dashboard::metric_card({"text-bg-primary", "bi-wallet2", "Net Position", "Outstanding",
                                    no_decimals(f.net_position)});
    body += "</div>\n"_html;

    body += "<div class=\"row g-3 mb-4\">\n"_html;
    // One decimal, so a roi of -45 reads "-45.0%" and takes the danger colour.
    body += stat_card("bi-percent", "ROI", fmt::format("{:.1f}%", f.roi), roi_class(f.roi));
    // Counts companies that received an investment, as by_company has one entry for each. The
    // roadmap's card of the same title counts every loaded company instead.
    body += stat_card("bi-building", "Companies", std::to_string(f.by_company.size()));
    body += stat_card("bi-receipt", "Transactions", std::to_string(transactions.size()));
    body += "</div>\n"_html;

    Html company_rows;
    for (const auto& [sid, sum] : f.by_company) {
        // A key that names no loaded company is shown as itself, as text.
        const CompanyView* company = first_with_sid(companies, sid);
        // Three outcomes: a loaded company gives its name as a link, an unknown sid gives the sid,
        // and an empty sid gives "-", so that the cell is not blank.
        company_rows += amount_row(company != nullptr
                                       ? link(links.record<CompanyView>(sid), Html(company->name))
                                       : Html(sid.empty() ? std::string("-") : sid),
                                   sum);
    }
    Html type_rows;
    for (const auto& [word, sum] : f.by_type)
        type_rows += amount_row(badge(word, "bg-secondary"), sum);

    // Sorting needs a list of its own, because the parameter is const and its full size is still
    // used below.
    std::vector<TransactionView> recent = clone_transactions(transactions);
    sort_transactions_descending(recent);
    // Cut after sorting, or the rows kept would not be the newest. The size test matters too:
    // resize on a shorter list would append empty transactions. With 12 transactions 10 remain,
    // with 4 all 4.
    if (recent.size() > kRecentTransactions) recent.resize(kRecentTransactions);
    Html recent_rows;
    for (const TransactionView& t : recent) {
        recent_rows += element("tr", td(t.transaction_date) +
                                         td(enum_badge(kTransactionBadges, t.transaction_type)) +
                                         td(link(links.record<TransactionView>(t.sid),
                                                 Html(amount_text(t.amount, t.currency))))) +
                       "\n"_html;
    }

    body += "<div class=\"row g-3\">\n"_html;
    body += dashboard::data_table({"By Company", "bi-building", "bg-primary", f.by_company.size(),
                                   kDashboardCompanyColumns, kAmountClasses, company_rows,
                                   "View All Companies", links.list<CompanyView>()});
    body += dashboard::data_table({"By Instrument Type", "bi-tags", "bg-info", f.by_type.size(),
                                   kTypeColumns, kAmountClasses, type_rows, "View All Instruments",
                                   links.list<InstrumentView>()});
    // The count passed is that of all transactions, not of the rows in recent. The empty braces
    // leave the column classes unset, as no column here is right-aligned.
    body += dashboard::data_table({"Recent Transactions",
                                   "bi-clock-history",
                                   "bg-success",
                                   transactions.size(),
                                   kRecentColumns,
                                   {},
                                   recent_rows,
                                   "View All Transactions",
                                   links.list<TransactionView>()});
    body += "</div>"_html;
    // take is called on an rvalue, so body must not be used after this line.
    return std::move(body).take();
}

std::string render_investment_roadmap_body(const PageLinks& links,
                                           const std::vector<TransactionView>& transactions,
                                           const std::vector<ContractView>& contracts,
                                           const std::vector<CompanyView>& companies,
                                           const std::vector<PersonView>& persons) {
    std::vector<TransactionView> by_date = clone_transactions(transactions);
    // The order decides the running totals, so sorting has to happen before the loop.
    sort_transactions_ascending(by_date);

    double total = 0;
    std::size_t count = 0;
    Html items;
    for (const TransactionView& t : by_date) {
        // Other types are skipped before the sums, so a repayment neither lowers the running total
        // nor adds to the count.
        if (t.transaction_type != TransactionType::Investment) continue;
        // Added before the item is built, so each item's cumulative value includes its own amount:
        // investments of 1000 and then 500 show 1000 and 1500.
        total += t.amount;
        ++count;
        // The company and the investor both hang on the contract, so without a contract both stay
        // null. The transaction gets its timeline item all the same and is counted.
        const ContractView* contract = first_with_sid(contracts, t.contract_sid);
        const CompanyView* company = nullptr;
        const PersonView* investor = nullptr;
        if (contract != nullptr && contract->company_sid)
            company = first_with_sid(companies, *contract->company_sid);
        if (contract != nullptr && contract->person_sid)
            investor = first_with_sid(persons, *contract->person_sid);
        // Puts the newline between items, with none before the first or after the last.
        if (!items.empty()) items += "\n"_html;
        items += timeline_item(links, t, total, company, investor);
    }

    const dashboard::Button buttons[] = {
        {"Dashboard", "bi bi-speedometer2", "btn btn-primary",
         links.home() + "/investments/dashboard"},
    };
    // The timeline's look is in the shell's style sheet (a style element
    // belongs in the head).
    Html body = dashboard::heading("bi bi-graph-up-arrow", "Investment Roadmap", buttons);
    body += "<div class=\"row mb-4\">\n"_html;
    // The cards stand above the timeline on the page but are built after the loop, since count and
    // total are final only then.
    body += summary_card("text-bg-primary", "Total Investments", std::to_string(count));
    body += summary_card("text-bg-success", "Total Invested", no_decimals(total));
    body += summary_card("text-bg-info", "Companies", std::to_string(companies.size()));
    body += "</div>\n"_html;
    // With no investments, items is empty and the card is drawn with an empty timeline.
    body += "<div class=\"card\">\n<div class=\"card-header\">"_html +
            element("h5", dashboard::with_icon("bi bi-calendar-event", "Investment Timeline"),
                    "class=\"mb-0\"") +
            "</div>\n<div class=\"card-body\">\n<div class=\"timeline\">\n"_html + items +
            "\n</div>\n</div>\n</div>"_html;
    return std::move(body).take();
}

void register_investment_dashboard_routes(Router& router) {
    // The :context segment is what investment_page reads with ctx.param("context"), so the name
    // must be the same in both places.
    router.get("/c/:context/investments/dashboard", [](RequestContext& ctx) {
        return investment_page<InstrumentView>(ctx, "Investment Dashboard",
                                               &render_investment_dashboard_body);
    });
    // Persons are the fourth list here, for the investor names; the dashboard loads instruments in
    // that place.
    router.get("/c/:context/investments/roadmap", [](RequestContext& ctx) {
        return investment_page<PersonView>(ctx, "Investment Roadmap",
                                           &render_investment_roadmap_body);
    });
}

}  // namespace zorv
