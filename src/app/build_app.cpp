/*
 * Assembles the shared application state and, given an AI configuration, attaches a client to it.
 * No configuration still gives a usable state, but a client that cannot be created fails the whole
 * build.
 */
#include "app/build_app.hpp"

#include "ai/ai_client.hpp"

namespace zorv {

Expected<std::shared_ptr<AppState>, std::string> build_app(std::shared_ptr<Store> store,
                                                           const std::filesystem::path& data_path,
                                                           const EnvLookup& env,
                                                           std::optional<AiConfig> ai_config) {
    auto state = make_app_state(std::move(store), data_path, env);
    if (ai_config) {
        AiClientOptions options;
        options.pool = provider_pool_size_for(handler_threads_setting(env));
        options.env = env;
        auto client = AiClient::create(std::move(*ai_config), std::move(options));
        if (!client) return unexpected(std::move(client.error()));
        // Client and flag are set together, and only once creation has succeeded.
        state->ai_client = std::move(*client);
        state->ai_enabled = true;
    }
    return state;
}

}  // namespace zorv
