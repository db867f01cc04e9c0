#include "ui/home_dashboard.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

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

struct Tile {
    std::string_view label;
    std::string_view plural;
    std::string_view colour;
    std::string_view icon;
    std::uint64_t count;
    std::optional<Badge> badge;
};

std::string tile(const Tile& t, std::string_view base) {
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
        fmt::arg("base", base), fmt::arg("plural", t.plural), fmt::arg("colour", t.colour),
        fmt::arg("icon", t.icon), fmt::arg("count", t.count), fmt::arg("label", t.label),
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
    body += section(
        "CRM", "bi-people-fill", "/crm/dashboard",
        std::array<Tile, 5>{{
            {"Persons", "persons", "primary", "bi-person", p.persons, {}},
            {"Companies", "companies", "success", "bi-building", p.companies, {}},
            {"Contacts", "contacts", "info", "bi-telephone", p.contacts, {}},
            {"Opportunities", "opportunities", "warning", "bi-lightning", p.opportunities, {}},
            {"Deals", "deals", "danger", "bi-trophy", p.deals, {}},
        }},
        base);
    body += section(
        "Finance", "bi-currency-dollar", "/investments/dashboard",
        std::array<Tile, 3>{{
            {"Instruments", "instruments", "primary", "bi-bank", p.instruments, {}},
            {"Contracts", "contracts", "success", "bi-file-earmark-text", p.contracts, {}},
            {"Transactions", "transactions", "info", "bi-currency-exchange", p.transactions, {}},
        }},
        base);
    body += section("Projects", "bi-kanban", "/projects/dashboard",
                    std::array<Tile, 3>{{
                        {"Projects", "projects", "primary", "bi-folder", p.projects,
                         Badge{"success", "active", p.active_projects}},
                        {"Milestones", "milestones", "warning", "bi-flag", p.milestones, {}},
                        {"Tasks", "tasks", "info", "bi-check2-square", p.tasks,
                         Badge{"warning", "open", p.open_tasks}},
                    }},
                    base);
    return render_layout("Dashboard", p.user_name, body, p.context, std::nullopt, std::nullopt,
                         p.base_path);
}

}  // namespace zorv
