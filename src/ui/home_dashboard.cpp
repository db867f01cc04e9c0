/*
 * Draws the home page as three cards of count tiles, each card with a button to its own dashboard.
 * render_home_dashboard escapes the common link prefix once and passes it down through section to
 * tile, which turns one Tile into a linked box. The finished body then goes to render_layout.
 */
#include "ui/home_dashboard.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "model/entity_type.hpp"
#include "ui/cells.hpp"
#include "ui/layout.hpp"
#include "ui/markup.hpp"

namespace zorv {

namespace {

// A tile starts at 140px and may grow to 200px; the flex container wraps those that do not fit.
// The rules hang on the class dashboard-metric that `tile` writes, so a rename has to be made in
// both.
constexpr std::string_view kStyle = R"(<style>
.dashboard-metric { flex: 1 1 140px; min-width: 140px; max-width: 200px; }
.dashboard-metric .card { transition: transform 0.15s, box-shadow 0.15s; }
.dashboard-metric:hover .card { transform: translateY(-2px); box-shadow: 0 0.25rem 0.5rem rgba(0, 0, 0, 0.15); }
</style>)";

// A second, smaller number below a tile's count. The colour is the tail of a class name: "success"
// becomes "bg-success".
struct CountBadge {
    std::string_view colour;  // "success", "warning"
    std::string_view word;    // "active", "open"
    std::uint64_t count;
};

// A type's tile: its title, icon and list link come from the type's words.
struct Tile {
    EntityType type;
    std::string_view colour;
    std::uint64_t count;
    std::optional<CountBadge> badge;
};

// The numbered placeholders let one argument serve several places: the colour is used for
// background, border and icon.
Html tile(const Tile& t, const Html& base) {
    const TypeWords words = type_words(t.type);
    Html count_badge;
    if (t.badge) {
        // A count of 3 with the word "active" reads "3 active". The line break belongs to the
        // badge, so a tile without one gets no blank line.
        count_badge = "\n"_html + badge(fmt::format("{} {}", t.badge->count, t.badge->word),
                                        "bg-" + std::string(t.badge->colour) + " mt-1");
    }
    return format_html(
        R"(<a href="{0}/{1}" class="text-decoration-none dashboard-metric">
<div class="card h-100 bg-{2} bg-opacity-10 border-{2} border-opacity-25">
<div class="card-body text-center py-3">
<i class="bi {3} fs-2 text-{2}"></i>
<div class="fs-3 fw-bold">{4}</div>
<div class="small text-muted">{5}</div>{6}
</div>
</div>
</a>)",
        base, words.plural, t.colour, words.icon, std::to_string(t.count), words.title,
        count_badge);
}

// N is deduced from the array, so each card can have its own number of tiles.
template <std::size_t N>
Html section(std::string_view title, std::string_view icon, std::string_view dashboard,
             const std::array<Tile, N>& tiles, const Html& base) {
    Html out = format_html(
        R"(<div class="card mb-4">
<div class="card-header py-2 d-flex justify-content-between align-items-center">
<h5 class="mb-0"><i class="bi {}"></i> {}</h5>
<a href="{}{}" class="btn btn-sm btn-outline-primary">Dashboard</a>
</div>
<div class="card-body">
<div class="d-flex flex-wrap gap-3">
)",
        icon, title, base, dashboard);
    for (const Tile& t : tiles) out += tile(t, base) + "\n"_html;
    out += "</div>\n</div>\n</div>\n"_html;
    return out;
}

}  // namespace

std::string render_home_dashboard(const HomeDashboardParams& p) {
    // {base}/c/{context}, escaped once for the attributes it starts.
    const Html base(p.base_path + "/c/" + p.context);
    Html body = Html::markup(std::string(kStyle)) + "\n"_html;
    body += section("CRM", "bi-people-fill", "/crm/dashboard",
                    std::array<Tile, 5>{{
                        {EntityType::Person, "primary", p.persons, {}},
                        {EntityType::Company, "success", p.companies, {}},
                        {EntityType::Contact, "info", p.contacts, {}},
                        {EntityType::Opportunity, "warning", p.opportunities, {}},
                        {EntityType::Deal, "danger", p.deals, {}},
                    }},
                    base);
    // The dashboard path is given separately because it need not follow the title: Finance opens
    // the investments dashboard.
    body += section("Finance", "bi-currency-dollar", "/investments/dashboard",
                    std::array<Tile, 3>{{
                        {EntityType::Instrument, "primary", p.instruments, {}},
                        {EntityType::Contract, "success", p.contracts, {}},
                        {EntityType::Transaction, "info", p.transactions, {}},
                    }},
                    base);
    body += section(
        "Projects", "bi-kanban", "/projects/dashboard",
        std::array<Tile, 3>{{
            {EntityType::Project, "primary", p.projects,
             CountBadge{"success", "active", p.active_projects}},
            {EntityType::Milestone, "warning", p.milestones, {}},
            {EntityType::Task, "info", p.tasks, CountBadge{"warning", "open", p.open_tasks}},
        }},
        base);
    // The layout gets the plain base path and context, not the escaped `base`, which is meant for
    // attributes in this body.
    return render_layout("Dashboard", p.user_name, body.str(), p.context, std::nullopt,
                         std::nullopt, p.base_path, p.script_nonce);
}

}  // namespace zorv
