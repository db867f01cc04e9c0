#include "ai/ai_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zorv {

namespace {
constexpr std::array<std::pair<ModelPurpose, std::string_view>, 6> kPurposeWords = {{
    {ModelPurpose::Morph, "morph"},
    {ModelPurpose::Text, "text"},
    {ModelPurpose::Stt, "stt"},
    {ModelPurpose::Tts, "tts"},
    {ModelPurpose::Intent, "intent"},
    {ModelPurpose::Assistant, "assistant"},
}};
}  // namespace

std::string_view purpose_word(ModelPurpose purpose) {
    for (const auto& [value, word] : kPurposeWords)
        if (value == purpose) return word;
    return "text";
}

std::optional<ModelPurpose> parse_purpose(std::string_view word) {
    for (const auto& [value, known] : kPurposeWords)
        if (known == word) return value;
    return std::nullopt;
}

std::string resolve_env_value(std::string_view value, const EnvLookup& env) {
    if (value.size() >= 3 && value.starts_with("${") && value.ends_with("}")) {
        std::string_view name = value.substr(2, value.size() - 3);
        return env(name).value_or("");
    }
    return std::string(value);
}

std::vector<const ModelConfig*> models_for_purpose(const std::vector<ModelConfig>& models,
                                                   ModelPurpose purpose) {
    std::vector<const ModelConfig*> selected;
    for (const ModelConfig& model : models)
        if (model.enabled && model.purpose == purpose) selected.push_back(&model);
    std::stable_sort(
        selected.begin(), selected.end(),
        [](const ModelConfig* a, const ModelConfig* b) { return a->priority < b->priority; });
    return selected;
}

Expected<ResolvedProvider, std::string> resolve_provider(const AiConfig& config,
                                                         const ModelConfig& model,
                                                         const EnvLookup& env) {
    auto found = config.providers.find(model.provider);
    if (found == config.providers.end())
        return unexpected(fmt::format("Provider not found: {}", model.provider));
    std::string key = resolve_env_value(found->second.api_key, env);
    if (key.empty())
        return unexpected(
            fmt::format("API key not configured for provider: {}", found->second.name));
    return ResolvedProvider{&found->second, std::move(key)};
}

std::string endpoint_url(const ProviderConfig& provider, std::string_view path) {
    return fmt::format("{}/{}", provider.base_url, path);
}

}  // namespace zorv
