/*
 * Checks how models are picked for a purpose, how purpose words are parsed, how a configured key
 * is resolved against the environment, and how a provider and its endpoint URL result from that.
 * The configurations are built by hand and no request is sent. The environment is passed in as a
 * lookup, so a test can set a variable between two calls and see the next call pick it up.
 */
#include "ai/ai_config.hpp"

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

// The output keeps the order of the input, so comparing it with a list checks the order of a
// selection as well as its members. The pointers are followed here, so the models they point at
// must still exist.
std::vector<std::string> names(const std::vector<const ModelConfig*>& models) {
    std::vector<std::string> out;
    for (const ModelConfig* m : models) out.push_back(m->model);
    return out;
}

TEST(ModelSelectionTest, EnabledModelsOfThePurposeByUnsignedPriorityStably) {
    // "A" and "C" share priority 5 and must keep their order in this list. 4294967295 is the
    // largest 32-bit unsigned value: read as signed it would be -1 and "last" would come before
    // "first". "off" and "speech" have priority 0, so they would show up near the front if the
    // enabled flag or the purpose were ignored.
    std::vector<ModelConfig> models = {
        model("p", "A", ModelPurpose::Text, 5),
        model("p", "B", ModelPurpose::Text, 1),
        model("p", "off", ModelPurpose::Text, 0, false),
        model("p", "speech", ModelPurpose::Tts, 0),
        model("p", "C", ModelPurpose::Text, 5),
        model("p", "last", ModelPurpose::Text, 4294967295u),
        model("p", "first", ModelPurpose::Text, 0),
    };
    EXPECT_EQ(names(models_for_purpose(models, ModelPurpose::Text)),
              (std::vector<std::string>{"first", "B", "A", "C", "last"}));
    EXPECT_EQ(names(models_for_purpose(models, ModelPurpose::Tts)),
              std::vector<std::string>{"speech"});
    EXPECT_TRUE(models_for_purpose(models, ModelPurpose::Stt).empty());
    // Only disabled models: nothing to try.
    EXPECT_TRUE(
        models_for_purpose({model("p", "x", ModelPurpose::Intent, 1, false)}, ModelPurpose::Intent)
            .empty());
}

TEST(ModelSelectionTest, PurposeWordsRoundTrip) {
    // Going to the word and back also fails if two purposes share a word, since one of them would
    // return as the other.
    for (auto purpose : {ModelPurpose::Morph, ModelPurpose::Text, ModelPurpose::Stt,
                         ModelPurpose::Tts, ModelPurpose::Intent, ModelPurpose::Assistant})
        EXPECT_EQ(parse_purpose(purpose_word(purpose)), purpose);
    EXPECT_EQ(purpose_word(ModelPurpose::Assistant), "assistant");
    EXPECT_EQ(parse_purpose("Text"), std::nullopt);
}

TEST(ResolveEnvValueTest, OnlyAWholeReferenceIsRead) {
    auto env = fake_env({{"KEY", "secret"}, {"EMPTY", ""}});
    struct Case {
        std::string configured;
        std::string resolved;
    };
    // A reference has to begin with "${" and end with "}". With a part missing, or with text
    // before or after it, the value comes back unchanged, so "x${KEY}" stays as it is. An unset
    // variable and an empty one both give "".
    const std::vector<Case> cases = {
        {"${KEY}", "secret"},   {"${UNSET}", ""},   {"${EMPTY}", ""},   {"plain-key", "plain-key"},
        {"$KEY", "$KEY"},       {"{KEY}", "{KEY}"}, {"${KEY", "${KEY"}, {"x${KEY}", "x${KEY}"},
        {"${KEY}x", "${KEY}x"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(resolve_env_value(c.configured, env), c.resolved);
    }
    // "${}" names the variable with the empty name, which the process never has.
    EXPECT_EQ(resolve_env_value("${}", process_env), "");
}

TEST(ResolveProviderTest, MissingProviderThenEmptyKeyWithTheProvidersName) {
    AiConfig config;
    config.providers["groq"] = provider("Groq Cloud", "http://x", "${GROQ_TEST_KEY}");
    TestEnv env;
    auto resolve = [&](std::string provider_key) {
        return resolve_provider(config, model(provider_key, "m", ModelPurpose::Text), env.lookup());
    };
    // The missing provider is reported with the key that was asked for, the missing API key with
    // the provider's display name: "groq" is asked for and "Groq Cloud" appears.
    EXPECT_EQ(resolve("nope").error(), "Provider not found: nope");
    // The lookup is exact and case-sensitive.
    EXPECT_EQ(resolve("Groq").error(), "Provider not found: Groq");
    EXPECT_EQ(resolve("groq").error(), "API key not configured for provider: Groq Cloud");
    env.set("GROQ_TEST_KEY", "");
    EXPECT_EQ(resolve("groq").error(), "API key not configured for provider: Groq Cloud");
    env.set("GROQ_TEST_KEY", "k1");
    EXPECT_EQ(resolve("groq")->key, "k1");
    // Read anew on every call.
    env.set("GROQ_TEST_KEY", "k2");
    EXPECT_EQ(resolve("groq")->key, "k2");
}

TEST(ResolveProviderTest, EndpointUrlsAreJoinedAsTheyAre) {
    EXPECT_EQ(endpoint_url(provider("p", "http://h/v1", "k"), "chat/completions"),
              "http://h/v1/chat/completions");
    // One slash is put between the two parts whatever the base ends with, so a base ending in a
    // slash yields two in a row.
    EXPECT_EQ(endpoint_url(provider("p", "http://h/v1/", "k"), "audio/speech"),
              "http://h/v1//audio/speech");
}

}  // namespace
}  // namespace zorv::testing
