#include "ui/home_dashboard.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "model/entity_type.hpp"
#include "server/html_escape.hpp"
#include "ui/layout.hpp"

namespace zorv {

namespace {

constexpr std::string_view kStyle = R"(<style>
.dashboard-metric { flex: 1 1 140px; min-width: 140px; max-width: 200px; }
.dashboard-metric .card { transition: transform 0.15s, box-shadow 0.15s; }
.dashboard-metric:hover .card { transform: translateY(-2px); box-shadow: 0 0.25rem 0.5rem rgba(0, 0, 0, 0.15); }
</style>)";

struct Badge {
    std::string_view colour;  // "success", "warning"
    std::string_view word;    // "active", "open"
    std::uint64_t count;
};

// A type's tile: its title, icon and list link come from the type's words.
struct Tile {
    EntityType type;
    std::string_view colour;
    std::uint64_t count;
    std::optional<Badge> badge;
};

std::string tile(const Tile& t, std::string_view base) {
    const TypeWords words = type_words(t.type);
    std::string badge;
    if (t.badge) {
        badge = fmt::format("\n<span class=\"badge bg-{} mt-1\">{} {}</span>", t.badge->colour,
                            t.badge->count, t.badge->word);
    }
    return fmt::format(
        R"(<a href="{base}/{plural}" class="text-decoration-none dashboard-metric">
<div class="card h-100 bg-{colour} bg-opacity-10 border-{colour} border-opacity-25">
<div class="card-body text-center py-3">
<i class="bi {icon} fs-2 text-{colour}"></i>
<div class="fs-3 fw-bold">{count}</div>
<div class="small text-muted">{label}</div>{badge}
</div>
</div>
</a>)",
        fmt::arg("base", base), fmt::arg("plural", words.plural), fmt::arg("colour", t.colour),
        fmt::arg("icon", words.icon), fmt::arg("count", t.count), fmt::arg("label", words.title),
        fmt::arg("badge", badge));
}

template <std::size_t N>
std::string section(std::string_view title, std::string_view icon, std::string_view dashboard,
                    const std::array<Tile, N>& tiles, std::string_view base) {
    std::string out = fmt::format(
        R"(<div class="card mb-4">
<div class="card-header py-2 d-flex justify-content-between align-items-center">
<h5 class="mb-0"><i class="bi {}"></i> {}</h5>
<a href="{}{}" class="btn btn-sm btn-outline-primary">Dashboard</a>
</div>
<div class="card-body">
<div class="d-flex flex-wrap gap-3">
)",
        icon, title, base, dashboard);
    for (const Tile& t : tiles) out += tile(t, base) + "\n";
    out += "</div>\n</div>\n</div>\n";
    return out;
}

}  // namespace

std::string render_home_dashboard(const HomeDashboardParams& p) {
    // {base}/c/{context}, escaped once for the attributes it starts.
    const std::string base = html_escape(p.base_path + "/c/" + p.context);
    std::string body(kStyle);
    body += "\n";
    body += section("CRM", "bi-people-fill", "/crm/dashboard",
                    std::array<Tile, 5>{{
                        {EntityType::Person, "primary", p.persons, {}},
                        {EntityType::Company, "success", p.companies, {}},
                        {EntityType::Contact, "info", p.contacts, {}},
                        {EntityType::Opportunity, "warning", p.opportunities, {}},
                        {EntityType::Deal, "danger", p.deals, {}},
                    }},
                    base);
    body += section("Finance", "bi-currency-dollar", "/investments/dashboard",
                    std::array<Tile, 3>{{
                        {EntityType::Instrument, "primary", p.instruments, {}},
                        {EntityType::Contract, "success", p.contracts, {}},
                        {EntityType::Transaction, "info", p.transactions, {}},
                    }},
                    base);
    body += section("Projects", "bi-kanban", "/projects/dashboard",
                    std::array<Tile, 3>{{
                        {EntityType::Project, "primary", p.projects,
                         Badge{"success", "active", p.active_projects}},
                        {EntityType::Milestone, "warning", p.milestones, {}},
                        {EntityType::Task, "info", p.tasks, Badge{"warning", "open", p.open_tasks}},
                    }},
                    base);
    return render_layout("Dashboard", p.user_name, body, p.context, std::nullopt, std::nullopt,
                         p.base_path);
}

}  // namespace zorv
