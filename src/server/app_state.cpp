/*
 * Builds the state that the handlers share and holds two helpers: the tenant check that
 * `Application::route` applies to a "context" path parameter, and the slash trimming that both
 * BASE_PATH and a forwarded prefix go through.
 */
#include "server/app_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "server/stdout_log.hpp"

namespace zorv {

bool AppState::is_context(std::string_view key) const {
    return std::find(contexts.begin(), contexts.end(), key) != contexts.end();
}

// "/app//" becomes "/app" and "/" becomes empty, so a path starting with "/" can follow the result
// directly.
std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::shared_ptr<AppState> make_app_state(std::shared_ptr<Store> store,
                                         const std::filesystem::path& data_path,
                                         const EnvLookup& env) {
    auto state = std::make_shared<AppState>();
    state->store = std::move(store);
    state->flows_dir = data_path;
    state->data_dir = data_path;
    state->contexts = {"larkmoor", "pembry", "coldane"};
    // Has to be one of `contexts`, since a path that names any other is answered 404.
    state->default_context = "larkmoor";
    log_info("zorv_biz_ui::web::server", "Available contexts: [\"{}\"], default: {}",
             fmt::join(state->contexts, "\", \""), state->default_context);
    state->base_path = strip_trailing_slashes(env(kEnvBasePath).value_or(""));
    return state;
}

}  // namespace zorv
