#include "ai/ai_env_config.hpp"

#include <fmt/format.h>

#include <array>

#include "core/unicode_text.hpp"

namespace zorv {

namespace {

struct ProviderDefaults {
    std::string_view key;  // in AiConfig::providers, and in the variable names
    std::string_view name;
    std::string_view key_variable;
    std::string_view url_variable;
    std::string_view base_url;
    std::string_view api_key_page;
    // One model per purpose, in the order of ModelPurpose.
    std::array<std::string_view, 6> models;
};

constexpr std::array<ModelPurpose, 6> kPurposes = {ModelPurpose::Morph,  ModelPurpose::Text,
                                                   ModelPurpose::Stt,    ModelPurpose::Tts,
                                                   ModelPurpose::Intent, ModelPurpose::Assistant};

// In the order of the status endpoint's set-up instructions, which is also
// the order of attempts.
constexpr std::array<ProviderDefaults, 2> kProviders = {{
    {"groq",
     "Groq",
     kEnvGroqKey,
     kEnvGroqUrl,
     "https://api.groq.com/openai/v1",
     "https://console.groq.com/keys",
     {"llama-3.3-70b-versatile", "llama-3.3-70b-versatile", "whisper-large-v3-turbo", "playai-tts",
      "llama-3.1-8b-instant", "llama-3.3-70b-versatile"}},
    {"openrouter",
     "OpenRouter",
     kEnvOpenRouterKey,
     kEnvOpenRouterUrl,
     "https://openrouter.ai/api/v1",
     "https://openrouter.ai/keys",
     {"meta-llama/llama-3.3-70b-instruct", "meta-llama/llama-3.3-70b-instruct", "openai/whisper-1",
      "openai/tts-1", "meta-llama/llama-3.1-8b-instruct", "meta-llama/llama-3.3-70b-instruct"}},
}};

bool is_set(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    return value && !value->empty();
}

}  // namespace

std::optional<AiConfig> ai_config_from_env(const EnvLookup& env) {
    AiConfig config;
    std::uint32_t priority = 0;
    for (const ProviderDefaults& defaults : kProviders) {
        if (!is_set(env, defaults.key_variable)) continue;
        ++priority;
        ProviderConfig provider;
        provider.name = defaults.name;
        auto url = env(defaults.url_variable);
        provider.base_url = url && !url->empty() ? *url : std::string(defaults.base_url);
        provider.api_key = fmt::format("${{{}}}", defaults.key_variable);
        provider.api_key_page = defaults.api_key_page;
        config.providers.emplace(defaults.key, std::move(provider));

        for (std::size_t i = 0; i < kPurposes.size(); ++i) {
            std::string variable =
                fmt::format("ZORV_AI_{}_MODEL_{}", to_upper_unicode(defaults.key),
                            to_upper_unicode(purpose_word(kPurposes[i])));
            std::string model = env(variable).value_or(std::string(defaults.models[i]));
            if (model.empty()) continue;
            ModelConfig entry;
            entry.provider = defaults.key;
            entry.model = std::move(model);
            entry.priority = priority;
            entry.purpose = kPurposes[i];
            entry.display_name = fmt::format("{} {}", defaults.name, purpose_word(kPurposes[i]));
            config.models.push_back(std::move(entry));
        }
    }
    if (config.providers.empty()) return std::nullopt;
    return config;
}

}  // namespace zorv
