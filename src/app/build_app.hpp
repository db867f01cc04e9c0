#pragma once
// The application builder: the shared state with the record store and, when
// an AI configuration is given, the AI client.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ai/ai_config.hpp"
#include "core/expected.hpp"
#include "server/app_state.hpp"
#include "server/settings.hpp"

namespace zorv {

// The state of make_app_state, plus the AI client built from `ai_config`
// (ai_enabled set) or none. The client's provider pool is sized for the
// handler threads of `env`, and its "${NAME}" keys are read through `env`.
// Fails with "Failed to create HTTP client".
Expected<std::shared_ptr<AppState>, std::string> build_app(std::shared_ptr<Store> store,
                                                           const std::filesystem::path& data_path,
                                                           const EnvLookup& env,
                                                           std::optional<AiConfig> ai_config);

}  // namespace zorv
