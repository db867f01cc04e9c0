#pragma once
// The AI configuration from environment variables (there is no
// configuration file). A provider takes part when its key variable is set
// and not empty; its key stays the "${NAME}" reference, so it is read again
// at every call. Without any key there is no configuration at all.
//
//   GROQ_API_KEY, OPENROUTER_API_KEY      the keys
//   ZORV_AI_GROQ_URL, ZORV_AI_OPENROUTER_URL
//                                         base URLs instead of the defaults
//   ZORV_AI_GROQ_MODEL_<PURPOSE>, ZORV_AI_OPENROUTER_MODEL_<PURPOSE>
//                                         the model of that purpose (TEXT,
//                                         INTENT, ASSISTANT, STT, TTS, MORPH);
//                                         set and empty: none of that provider
//
// With both keys every purpose has a model of each provider, Groq's tried
// first, so a failing provider falls back to the other.

#include <optional>
#include <string_view>

#include "ai/ai_config.hpp"
#include "server/settings.hpp"

namespace zorv {

inline constexpr std::string_view kEnvGroqKey = "GROQ_API_KEY";
inline constexpr std::string_view kEnvOpenRouterKey = "OPENROUTER_API_KEY";
inline constexpr std::string_view kEnvGroqUrl = "ZORV_AI_GROQ_URL";
inline constexpr std::string_view kEnvOpenRouterUrl = "ZORV_AI_OPENROUTER_URL";

std::optional<AiConfig> ai_config_from_env(const EnvLookup& env);

}  // namespace zorv
