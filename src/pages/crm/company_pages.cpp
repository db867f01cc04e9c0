/*
 * Supplies what is particular to companies on the record pages and gathers it in kCompanyPages.
 * register_company_routes hands that table to register_record_pages, and the cell, detail and log
 * functions are reached through its pointers. The cell function works from one loaded record
 * alone, while the detail function also queries the store for the related records shown below the
 * card.
 */
#include "pages/crm/company_pages.hpp"

#include <string_view>

#include "pages/crm/crm_form_bodies.hpp"
#include "pages/record_pages.hpp"
#include "pages/related_grids.hpp"
#include "server/stdout_log.hpp"
#include "store/related_records.hpp"
#include "ui/cells.hpp"
#include "ui/crm_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

constexpr std::string_view kLogTarget = "zorv_biz_ui::web::crm::companies";

// The list's log lines; of them only the ERROR line is ever written.
void log_companies_load(std::string_view context,
                        const Expected<std::vector<CompanyView>, AppError>& loaded) {
    // The load has already ended when this runs, since its result is a parameter; the "loading"
    // line therefore does not mark the start of the work.
    log_info(kLogTarget, "companies_list: loading companies for space {}", context);
    if (loaded)
        log_info(kLogTarget, "companies_list: loaded {} companies", loaded->size());
    else
        log_error(kLogTarget, "companies_list: failed to load companies: {}",
                  loaded.error().debug());
}

// Fills the headings of kCompanyColumns from Name to Status; ID has no cell here. The order must
// match that array, so a new column needs a heading and a cell at the same position.
Html company_cells(const ListRow<CompanyView>& row) {
    const CompanyView& company = row.record;
    return td(company.name) + td(word_badges(company.types, "bg-secondary")) + td(company.country) +
           td(flag_badge(kActiveBadges, company.active));
}

DetailContent company_detail_content(const DetailInputs<CompanyView>& in) {
    const CompanyView& company = in.record;
    Store& store = in.store;
    // The five lookups run one after another before any content is built, each keyed by the
    // company's sid within the page's context.
    const auto instruments = get_company_instruments(store, company.sid, in.context);
    const auto contracts = get_company_contracts(store, company.sid, in.context);
    const auto opportunities = get_company_opportunities(store, company.sid, in.context);
    const auto deals = get_company_deals(store, company.sid, in.context);
    const auto contacts = get_company_contacts(store, company.sid, in.context);

    return {
        .title = company.name,
        .heading = "<h2 class=\"mb-0\">"_html + Html(company.name) + "</h2>"_html,
        .fields =
            {
                {"Description", company.description},
                {"Types", word_badges(company.types, "bg-primary")},
                {"Country", company.country},
                {"Website", website_value(company.website)},
                {"Stage", text_or(company.stage, "-")},
                {"Sector", text_or(company.sector, "-")},
            },
        .below_card =
            {
                related_grid(kInstrumentsGrid, instruments, in.links),
                related_grid(kContractsGrid, contracts, in.links),
                related_grid(kOpportunitiesGrid, opportunities, in.links),
                related_grid(kDealsGrid, deals, in.links),
                related_grid(kContactsGrid, contacts, in.links),
            },
    };
}

constexpr std::string_view kCompanyColumns[] = {"ID", "Name", "Types", "Country", "Status"};

// Being constexpr, the table is built and passed through checked() during compilation. It sets no
// load_selects, and kCompanyForm has no field that links to another record.
constexpr auto kCompanyPages = checked(RecordPages<CompanyView>{
    .list =
        {
            .title = "Companies",
            .new_label = "New Company",
            .columns = kCompanyColumns,
            .cells = &company_cells,
            .log_load = &log_companies_load,
        },
    .detail = &company_detail_content,
    .form = kCompanyForm,
    .render_form = &render_company_form,
});

}  // namespace

Html website_value(std::string_view website) {
    return outside_link(website, kWebLinkSchemes);
}

void register_company_routes(Router& router) {
    pages::register_record_pages(router, kCompanyPages);
}

}  // namespace zorv
