/*
 * Checks how an AI configuration is derived from environment variables: which ones bring a
 * provider in, and which model and priority it then gets for a purpose. Each test hands
 * ai_config_from_env its own set of variables through fake_env. The models are read back through
 * models_for_purpose, so the order compared is the one a selection gives, not the one they are
 * stored in.
 */
#include "ai/ai_env_config.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

struct Entry {
    std::string provider;
    std::string model;
    std::uint32_t priority;
    // Compares the three members, which EXPECT_EQ needs to compare whole vectors of entries.
    bool operator==(const Entry&) const = default;
};

// Copies the values out of the selected models, so the result stays valid after the configuration
// is gone.
std::vector<Entry> entries_for(const AiConfig& config, ModelPurpose purpose) {
    std::vector<Entry> out;
    for (const ModelConfig* m : models_for_purpose(config.models, purpose))
        out.push_back({m->provider, m->model, m->priority});
    return out;
}

TEST(AiEnvConfigTest, NoKeyVariableMeansNoConfiguration) {
    EXPECT_FALSE(ai_config_from_env(fake_env({})).has_value());
    // An empty key counts as no key, and a URL alone does not bring its provider in.
    EXPECT_FALSE(ai_config_from_env(fake_env({{"GROQ_API_KEY", ""},
                                              {"OPENROUTER_API_KEY", ""},
                                              {"ZORV_AI_GROQ_URL", "http://x"}}))
                     .has_value());
}

TEST(AiEnvConfigTest, OneKeyGivesThatProviderWithAModelForEveryPurpose) {
    auto config = ai_config_from_env(fake_env({{"OPENROUTER_API_KEY", "sk-or"}}));
    ASSERT_TRUE(config);
    ASSERT_EQ(config->providers.size(), 1u);
    const ProviderConfig& router = config->providers.at("openrouter");
    EXPECT_EQ(router.name, "OpenRouter");
    EXPECT_EQ(router.base_url, "https://openrouter.ai/api/v1");
    // The key stays a reference, read at every call.
    EXPECT_EQ(router.api_key, "${OPENROUTER_API_KEY}");
    // No model variable is set here, so these models are the built-in defaults, one for each
    // purpose.
    for (auto purpose : {ModelPurpose::Morph, ModelPurpose::Text, ModelPurpose::Stt,
                         ModelPurpose::Tts, ModelPurpose::Intent, ModelPurpose::Assistant})
        EXPECT_EQ(models_for_purpose(config->models, purpose).size(), 1u);
}

TEST(AiEnvConfigTest, BothKeysGiveEachPurposeGroqFirstThenOpenRouter) {
    // The URLs replace the default ones as written, the trailing slash of the second included. The
    // two text models replace the defaults for that purpose alone.
    auto config = ai_config_from_env(fake_env({{"GROQ_API_KEY", "gsk"},
                                               {"OPENROUTER_API_KEY", "sk-or"},
                                               {"ZORV_AI_GROQ_URL", "http://127.0.0.1:9/g"},
                                               {"ZORV_AI_OPENROUTER_URL", "http://127.0.0.1:9/o/"},
                                               {"ZORV_AI_GROQ_MODEL_TEXT", "g-text"},
                                               {"ZORV_AI_OPENROUTER_MODEL_TEXT", "o-text"},
                                               {"ZORV_AI_OPENROUTER_MODEL_TTS", ""}}));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->providers.at("groq").name, "Groq");
    EXPECT_EQ(config->providers.at("groq").base_url, "http://127.0.0.1:9/g");
    EXPECT_EQ(config->providers.at("groq").api_key, "${GROQ_API_KEY}");
    EXPECT_EQ(config->providers.at("openrouter").base_url, "http://127.0.0.1:9/o/");
    // The lower priority is tried first, so groq at 1 comes before openrouter at 2.
    EXPECT_EQ(entries_for(*config, ModelPurpose::Text),
              (std::vector<Entry>{{"groq", "g-text", 1}, {"openrouter", "o-text", 2}}));
    // Intent has no variable of its own here, so both providers supply their default model for it.
    EXPECT_EQ(entries_for(*config, ModelPurpose::Intent).size(), 2u);
    EXPECT_EQ(entries_for(*config, ModelPurpose::Intent)[0].provider, "groq");
    // An empty model variable leaves that provider out of the purpose.
    EXPECT_EQ(entries_for(*config, ModelPurpose::Tts).size(), 1u);
    EXPECT_EQ(entries_for(*config, ModelPurpose::Tts)[0].provider, "groq");
}

}  // namespace
}  // namespace zorv::testing
