// The kanban board: the context's tasks as cards in five status columns.
// Tasks of the other statuses (blocked, testing, closed, cancelled) are on
// no column.

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "pages/projects/project_fragments.hpp"
#include "pages/projects/projects_routes.hpp"
#include "pages/record_pages.hpp"
#include "store/list_loaders.hpp"
#include "ui/kanban_fragments.hpp"

namespace zorv {

namespace {

using namespace pages;

// One column of the board: its heading, its icon classes and the one status whose tasks it takes.
// The views point at string literals, so they stay valid for the whole run.
struct KanbanColumn {
    std::string_view title;
    std::string_view icon;
    TaskStatus status;
};

// The board shows the columns in this order. A status occurs here once at most, so no task gets
// two cards.
constexpr KanbanColumn kColumns[] = {
    {"Backlog", "bi bi-inbox", TaskStatus::Backlog},
    {"To Do", "bi bi-list-task", TaskStatus::Todo},
    {"In Progress", "bi bi-play-circle", TaskStatus::InProgress},
    {"Review", "bi bi-eye", TaskStatus::Review},
    {"Done", "bi bi-check-circle", TaskStatus::Done},
};

// Columns keep their 280px and do not shrink, so the board scrolls sideways when the window is too
// narrow: five columns need 1400px plus four gaps of 1rem. A column's body scrolls by itself once
// it is taller than the window less 250px.
constexpr std::string_view kKanbanStyle = R"(<style>
.kanban-board { display: flex; gap: 1rem; overflow-x: auto; padding-bottom: 1rem; }
.kanban-column { flex: 0 0 280px; width: 280px; background: var(--bs-secondary-bg); border-radius: 0.5rem; display: flex; flex-direction: column; }
.kanban-header { padding: 0.75rem; font-weight: 600; border-bottom: 1px solid var(--bs-border-color); display: flex; justify-content: space-between; align-items: center; }
.kanban-body { padding: 0.5rem; flex: 1; overflow-y: auto; max-height: calc(100vh - 250px); }
.kanban-card { border-left-width: 3px !important; }
.kanban-count { background: var(--bs-tertiary-bg); padding: 0.1rem 0.5rem; border-radius: 1rem; font-size: 0.8rem; }
</style>
)";

// Goes through the whole task list for its own status and keeps the list's order. Cards and count
// come from the same pass, so the number in the header matches the cards below it.
Html kanban_column(const KanbanColumn& column, const std::vector<TaskView>& tasks,
                   std::string_view context, std::string_view base_path) {
    std::size_t count = 0;
    std::string cards;
    for (const TaskView& task : tasks) {
        if (task.status != column.status) continue;
        ++count;
        // The card is finished markup, which is why the collected string is wrapped with
        // Html::markup below and not passed as text.
        cards += render_kanban_card(context, base_path, task);
    }
    return "<div class=\"kanban-column\">\n<div class=\"kanban-header\">"_html +
           element("span", dashboard::with_icon(column.icon, column.title)) +
           element("span", Html(std::to_string(count)), "class=\"kanban-count\"") +
           "</div>\n<div class=\"kanban-body\">\n"_html + Html::markup(std::move(cards)) +
           "</div>\n</div>\n"_html;
}

Response projects_kanban(RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    auto loaded = load_all_tasks(request_store(ctx), context);
    // An error for which this call returns instead of throwing leaves the task list empty, and the
    // board then shows its five columns with a count of 0.
    if (!loaded) throw_if_store_failed(loaded.error());
    const std::vector<TaskView> tasks = loaded ? std::move(*loaded) : std::vector<TaskView>{};

    const PageLinks links(ctx.base_path(), context);
    const dashboard::Button buttons[] = {
        {"List View", "bi bi-list", "btn btn-outline-secondary", links.list<ProjectView>()},
    };
    Html body =
        Html::markup(std::string(kKanbanStyle)) +
        heading_bar("bi bi-kanban", "Kanban Board", buttons) +
        "\n<div class=\"kanban-board\" tabindex=\"0\" role=\"region\" aria-label=\"Kanban Board\">\n"_html;
    for (const KanbanColumn& column : kColumns)
        body += kanban_column(column, tasks, context, ctx.base_path());
    body += "</div>"_html;
    return Response::html(render_page("Kanban Board", user.display_name, body.str(), context,
                                      std::nullopt, std::nullopt, ctx.base_path(),
                                      ctx.script_nonce()));
}

}  // namespace

// The project list and the projects dashboard build their links here as the project list link plus
// "/kanban", so a change to this path has to be made there too.
void register_kanban_route(Router& router) {
    router.get("/c/:context/projects/kanban", projects_kanban);
}

}  // namespace zorv
