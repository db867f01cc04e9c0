/*
 * Answers the dashboard request of one context by loading each record list in full and counting
 * what came back. The page handler takes the session's user, has the lists counted from the
 * request's store, then fills in the name, context, base path and nonce before rendering. A store
 * failure in one of the lists leaves the handler as an exception, so no half-counted page is
 * rendered.
 */
#include "workspace/home_page.hpp"

#include <algorithm>

#include "server/request_store.hpp"
#include "server/sessions.hpp"
#include "server/store_failure.hpp"
#include "store/list_loaders.hpp"

namespace zorv {

namespace {

// A list that the record store failed throws StoreFailure: the page answers
// 503 rather than a count of 0.
template <class View>
std::uint64_t count_of(Expected<std::vector<View>, AppError> loaded) {
    return records_or_store_failure(std::move(loaded)).size();
}

// Casts the signed result of std::count_if to the unsigned type of the counters; the count is
// never negative, so nothing is lost.
template <class View, class Pred>
std::uint64_t count_if(const std::vector<View>& records, Pred pred) {
    return static_cast<std::uint64_t>(std::count_if(records.begin(), records.end(), pred));
}

}  // namespace

HomeDashboardParams count_home_records(Store& store, std::string_view context) {
    HomeDashboardParams p;
    p.persons = count_of(load_all_persons(store, context));
    p.companies = count_of(load_all_companies(store, context));
    p.contacts = count_of(load_all_contacts(store, context));
    p.opportunities = count_of(load_all_opportunities(store, context));
    p.deals = count_of(load_all_deals(store, context));
    p.instruments = count_of(load_all_instruments(store, context));
    p.contracts = count_of(load_all_contracts(store, context));
    p.transactions = count_of(load_all_transactions(store, context));
    // The projects stay in a local because two counts come from them: one load serves both, so the
    // active count cannot exceed the total.
    const auto projects = records_or_store_failure(load_all_projects(store, context));
    p.projects = projects.size();
    p.active_projects = count_if(projects, [](const ProjectView& project) {
        return project.status == ProjectStatus::Active ||
               project.status == ProjectStatus::InProgress;
    });
    p.milestones = count_of(load_all_milestones(store, context));
    const auto tasks = records_or_store_failure(load_all_tasks(store, context));
    p.tasks = tasks.size();
    // Open is defined by exclusion, unlike active above: a task in whatever status other than Done
    // or Cancelled counts, so a status added to the enum would count as open.
    p.open_tasks = count_if(tasks, [](const TaskView& task) {
        return task.status != TaskStatus::Done && task.status != TaskStatus::Cancelled;
    });
    return p;
}

Response context_dashboard(RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    HomeDashboardParams params = count_home_records(request_store(ctx), context);
    params.context = context;
    params.user_name = user.display_name;
    params.base_path = ctx.base_path();
    params.script_nonce = ctx.script_nonce();
    return Response::html(render_home_dashboard(params));
}

}  // namespace zorv
