/*
 * Runs the AI status and test endpoints inside the test process, through an application made with
 * build_app and build_router. AiApp turns an optional configuration into that application, and its
 * get hands a request straight to it. FakeAiProvider stands in for the model server: it answers by
 * model name from a script and records what it was asked, so scripts are set before the request
 * that needs them. Answers are compared as whole strings, so the order of JSON keys counts too.
 */
#include "ai/ai_routes.hpp"

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "app/build_app.hpp"
#include "app/routes.hpp"
#include "server/test_app.hpp"
#include "support/fake_ai_provider.hpp"

namespace zorv::testing {
namespace {

// The text contains a closing parenthesis followed by a quote, after "Whisper", which would end a
// plain raw string; the delimiter j prevents that.
constexpr std::string_view kNotConfiguredStatus =
    R"j({"configured":false,"message":"AI features are not configured. Voice transcription will not work.",)j"
    R"j("setup_instructions":{"providers":[{"env_var":"GROQ_API_KEY","features":["Speech-to-Text (Whisper)",)j"
    R"("Text Generation","Text-to-Speech"],"name":"Groq","url":"https://console.groq.com/keys"},)"
    R"j({"env_var":"OPENROUTER_API_KEY","features":["Text Morphing","Various LLM Models"],)j"
    R"j("name":"OpenRouter","url":"https://openrouter.ai/keys"}],"steps":["1. Get API keys from providers",)j"
    R"j("2. Set environment variables before starting the server","3. Restart the server"]}})j";
constexpr std::string_view kNotConfiguredTest =
    R"({"message":"AI is not configured","providers":[],"success":false})";
constexpr std::string_view kConfiguredStatus =
    R"({"configured":true,"message":"AI features are enabled","setup_instructions":null})";

// The application as start-up builds it, with or without an AI configuration.
struct AiApp {
    explicit AiApp(std::optional<AiConfig> config, EnvLookup env = fake_env({})) {
        // value() throws if the application cannot be built, so a test does not go on with an
        // empty state.
        state = build_app(nullptr, ".", env, std::move(config)).value();
        app = std::make_shared<Application>(state, build_router(), CorsPolicy::from_setting(""),
                                            std::filesystem::path());
    }
    Response get(std::string target) const {
        return app->handle(make_request("GET", std::move(target)));
    }
    // The same object the application holds, so a change made here, such as setting ai_enabled,
    // shows in the next answer.
    std::shared_ptr<AppState> state;
    std::shared_ptr<Application> app;
};

TEST(AiEndpointsTest, WithoutAConfigurationBothSaySo) {
    AiApp app(std::nullopt);
    EXPECT_FALSE(app.state->ai_enabled);
    EXPECT_EQ(app.state->ai_client, nullptr);
    Response status = app.get("/api/ai/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(header_of(status, "content-type"), "application/json");
    EXPECT_EQ(status.body, kNotConfiguredStatus);
    EXPECT_EQ(app.get("/api/ai/test").body, kNotConfiguredTest);

    // Enabled without a client (nothing builds that, but the answer is defined).
    app.state->ai_enabled = true;
    EXPECT_EQ(app.get("/api/ai/test").body,
              R"({"message":"AI client not available","providers":[],"success":false})");
}

class ConfiguredAiEndpointsTest : public ::testing::Test {
  protected:
    // The key is a reference to FAKE_KEY, so an application using this configuration has to be
    // given env_ as well; without it the key would resolve to nothing and no model could be
    // called.
    AiConfig config(std::vector<ModelConfig> models) {
        AiConfig c;
        c.models = std::move(models);
        c.providers["fake"] = provider("Fake", fake_.base_url(), "${FAKE_KEY}");
        return c;
    }
    EnvLookup env_ = fake_env({{"FAKE_KEY", "sk-endpoint-test-key"}});
    FakeAiProvider fake_;
};

TEST_F(ConfiguredAiEndpointsTest, TheTestFallsBackAndShowsTheFirst100Characters) {
    // 150 characters of two, three and four bytes each.
    std::string answer;
    for (int i = 0; i < 50; ++i) answer += "\u00e9\u20ac\U0001F600";
    fake_.script("down", FakeModelScript::api_error(503, "unavailable"));
    fake_.script("up", FakeModelScript::answering(answer));
    // "intent-only" has the lowest priority number and would be asked first if the purpose were
    // ignored. It has no script, and the two requests counted below leave no room for it.
    AiApp app(config({model("fake", "down", ModelPurpose::Text, 1),
                      model("fake", "up", ModelPurpose::Text, 2),
                      model("fake", "intent-only", ModelPurpose::Intent, 0)}),
              env_);
    EXPECT_TRUE(app.state->ai_enabled);
    EXPECT_EQ(app.get("/api/ai/status").body, kConfiguredStatus);

    Response test = app.get("/api/ai/test");
    EXPECT_EQ(test.status, 200);
    EXPECT_EQ(test.body, R"({"message":"AI provider is reachable","response":")" +
                             first_characters(answer, 100) + R"(","success":true})");
    // A round of three characters takes 2 + 3 + 4 = 9 bytes. 100 characters are 33 rounds and one
    // more two-byte character, so 299 bytes.
    EXPECT_EQ(first_characters(answer, 100).size(), 33u * 9 + 2);
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second model gets the question in full under its own name, after the first one failed.
    EXPECT_EQ(
        requests[1].body,
        R"({"model":"up","messages":[{"role":"user","content":"Say 'OK' if you can hear me."}],)"
        R"("temperature":0.7})");
}

TEST_F(ConfiguredAiEndpointsTest, FailuresAnswer200WithTheErrorText) {
    fake_.script("a", FakeModelScript::api_error(401, "bad key"));
    // With a single model there is nothing to fall back on, so its error becomes the answer, both
    // alone and inside the message.
    AiApp failing(config({model("fake", "a", ModelPurpose::Text)}), env_);
    EXPECT_EQ(
        failing.get("/api/ai/test").body,
        R"({"error":"API error: bad key","message":"AI provider test failed: API error: bad key",)"
        R"("success":false})");

    // A configuration is present, so the AI features count as enabled, but its one model serves
    // speech. The test asks for a text model and fails before any provider is called.
    AiApp no_text(config({model("fake", "tts", ModelPurpose::Tts)}), env_);
    Response test = no_text.get("/api/ai/test");
    // A failed test still answers 200; the success field is what tells the caller the outcome.
    EXPECT_EQ(test.status, 200);
    EXPECT_EQ(
        test.body,
        R"({"error":"No models configured for purpose: text","message":"AI provider test failed: )"
        R"(No models configured for purpose: text","success":false})");
    // The status answer looks at nothing but the flag.
    EXPECT_EQ(no_text.get("/api/ai/status").body, kConfiguredStatus);
}

TEST(FirstCharactersTest, CountsCodePointsAndNeverCutsOne) {
    // Text shorter than the limit comes back whole, and a limit of 0 gives an empty string. The
    // limit counts code points: two from "a\U0001F600b" are 1 + 4 = 5 bytes, where a cut after two
    // bytes would split the second character.
    EXPECT_EQ(first_characters("", 100), "");
    EXPECT_EQ(first_characters("short", 100), "short");
    EXPECT_EQ(first_characters("abcdef", 3), "abc");
    EXPECT_EQ(first_characters("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(first_characters("a\U0001F600b", 2), "a\U0001F600");
    EXPECT_EQ(first_characters("abc", 0), "");
}

}  // namespace
}  // namespace zorv::testing
