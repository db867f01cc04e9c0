#pragma once
// The one shared application state, built at start-up and handed to every
// handler through its RequestContext.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "server/sessions.hpp"
#include "server/settings.hpp"

namespace zorv {

class Store;     // store/store.hpp
class AiClient;  // ai/ai_client.hpp

struct AppState {
    // The only road to the record store; handlers that read or write
    // records include store/store.hpp.
    std::shared_ptr<Store> store;
    // The boundary of the file tools.
    std::filesystem::path data_dir;
    // The root of the chat flow files.
    std::filesystem::path flows_dir;
    // The tenant contexts, in display order, and the one "/" leads to.
    std::vector<std::string> contexts;
    std::string default_context;
    // BASE_PATH without trailing slashes: the prefix when a request names none.
    std::string base_path;
    // Present when start-up was given an AI configuration; ai_enabled says so.
    std::shared_ptr<const AiClient> ai_client;
    bool ai_enabled = false;
    SessionTable sessions;
    const Clock* clock = &system_clock();

    bool is_context(std::string_view key) const;
};

// Removes every trailing "/".
std::string strip_trailing_slashes(std::string_view text);

// The state for `data_path` with the built-in contexts and BASE_PATH from `env`.
std::shared_ptr<AppState> make_app_state(std::shared_ptr<Store> store,
                                         const std::filesystem::path& data_path,
                                         const EnvLookup& env);

}  // namespace zorv
