#pragma once
// The AI configuration: which providers exist, under which base URL and key
// each is reached, and which provider model serves which purpose. Built
// once at start-up and never changed; keys written as "${NAME}" are read
// from the environment at every call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "server/settings.hpp"

namespace zorv {

enum class ModelPurpose { Morph, Text, Stt, Tts, Intent, Assistant };

// "morph", "text", "stt", "tts", "intent", "assistant".
std::string_view purpose_word(ModelPurpose purpose);
std::optional<ModelPurpose> parse_purpose(std::string_view word);

struct ModelConfig {
    // Key of this model's provider in AiConfig::providers.
    std::string provider;
    // The provider's identifier of the model, sent as "model".
    std::string model;
    // Lower values are tried first.
    std::uint32_t priority = 0;
    bool enabled = true;
    ModelPurpose purpose = ModelPurpose::Text;
    // Descriptive texts for people reading a configuration; no call reads them.
    std::string display_name;
    std::string description;
    std::string notes;
};

struct ProviderConfig {
    // Shown in "API key not configured for provider: {}".
    std::string name;
    // Endpoint URLs are base_url + "/" + path, joined as they are.
    std::string base_url;
    // The key itself, or "${NAME}" for the environment variable NAME.
    std::string api_key;
    // Descriptive values for people reading a configuration; no call reads them.
    std::string api_key_page;
    std::string description;
    std::optional<std::uint32_t> requests_per_minute;
};

struct AiConfig {
    // The order breaks priority ties.
    std::vector<ModelConfig> models;
    // Looked up by the exact, case-sensitive key a model names.
    std::map<std::string, ProviderConfig, std::less<>> providers;
};

// A value that is "${NAME}" as a whole is the variable NAME's value now (""
// when unset or not UTF-8); any other value is returned unchanged.
std::string resolve_env_value(std::string_view value, const EnvLookup& env);

// The enabled models of `purpose` in the order of attempts: ascending
// priority, ties in configuration order. Pointers into `models`.
std::vector<const ModelConfig*> models_for_purpose(const std::vector<ModelConfig>& models,
                                                   ModelPurpose purpose);

struct ResolvedProvider {
    const ProviderConfig* provider;
    // Never empty. A secret: it goes into the Authorization header only.
    std::string key;
};

// The model's provider and its key, resolved now: "Provider not found: {}"
// or "API key not configured for provider: {}" otherwise.
Expected<ResolvedProvider, std::string> resolve_provider(const AiConfig& config,
                                                         const ModelConfig& model,
                                                         const EnvLookup& env);

// An endpoint URL: the base URL, "/" and the path, unnormalised.
std::string endpoint_url(const ProviderConfig& provider, std::string_view path);

}  // namespace zorv
