// Intent analysis: the prompt, the strict reading of replies, the fallback
// from the intent models to the text models, and the intent endpoint's
// answers, against the fake provider.

#include "ai/intent.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ai/ai_test_support.hpp"
#include "app/build_app.hpp"
#include "app/routes.hpp"
#include "core/json_text.hpp"
#include "server/test_app.hpp"
#include "support/fake_ai_provider.hpp"

namespace zorv {
namespace {

using testing::fake_env;
using testing::FakeAiProvider;
using testing::FakeModelScript;
using testing::header_of;
using testing::make_request;
using testing::model;

// Starts with two newlines and is appended either to the header, which already ends in a newline,
// or to the details text, which need not. Without details the prompt therefore has two blank lines
// before "Analyze", and with the details used below it has one. The prompt tests compare whole
// strings, so these newlines count.
constexpr std::string_view kPromptTail =
    "\n\nAnalyze the user's message and determine their intent. Respond with a JSON object "
    "containing:\n"
    "- \"action\": The primary action (e.g., \"add_investment\", \"update_contact\", "
    "\"create_deal\", \"search\", \"ask_question\", \"get_info\")\n"
    "- \"entity_type\": The entity type involved (person, company, deal, opportunity, contract, "
    "instrument, transaction, contact, comment)\n"
    "- \"entity_id\": Specific entity ID if mentioned (null if not)\n"
    "- \"parameters\": Key-value pairs of extracted parameters\n"
    "- \"confidence\": Confidence score from 0.0 to 1.0\n"
    "- \"summary\": One sentence summary of what the user wants\n"
    "\n"
    "Respond ONLY with valid JSON, no other text.";

// A minimal valid reply: it leaves out entity_type and entity_id, which the reader accepts as
// absent, unlike summary.
constexpr std::string_view kFindDeals =
    R"({"action":"search","parameters":{},"confidence":0.9,"summary":"Find deals"})";
// What kFindDeals becomes after being read and written again. Members come out in alphabetical
// order, the two absent ones appear as null, and 0.9 turns into 0.8999999761581421 because the
// confidence is held in single precision and printed as a double.
constexpr std::string_view kFindDealsJson =
    R"({"action":"search","confidence":0.8999999761581421,"entity_id":null,"entity_type":null,)"
    R"("parameters":{},"summary":"Find deals"})";

TEST(IntentPrompt, NamesTheRecordAndTheContextDetails) {
    const std::string head =
        "You are an intent analyzer for a business management system (RedaDod).\n"
        "The user is currently viewing a deals with ID \"00d1\".\n";
    // The name "Series A" must leave no trace in the prompt: the expected text is just the header
    // and the tail.
    EXPECT_EQ(intent_system_message({"deals", "00d1", "Series A", std::nullopt}),
              head + std::string(kPromptTail));
    EXPECT_EQ(intent_system_message({"deals", "00d1", std::nullopt, "# Series A\n\"x\""}),
              head + "Context details: # Series A\n\"x\"" + std::string(kPromptTail));
    // Whether the details line appears depends on the value being present, not on its length: an
    // empty string still yields "Context details: ", while nullopt in the first case yields no
    // such line.
    EXPECT_EQ(intent_system_message({"deals", "00d1", std::nullopt, ""}),
              head + "Context details: " + std::string(kPromptTail));

    // An empty message is still sent as a user message of its own, so the list has two entries
    // whatever the user typed. The size is asserted first because the indexing below relies on it.
    auto messages = intent_messages("", {"person", "p1", std::nullopt, std::nullopt});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, MessageRole::System);
    EXPECT_EQ(messages[1].role, MessageRole::User);
    EXPECT_EQ(messages[1].content, "");
}

// Each case pairs a raw reply with either the normalised JSON or the full error text. Whitespace
// around the object is tolerated, but a code fence or prose fails at column 1. Errors quote the
// reply unchanged after "Raw: ".
TEST(IntentReply, IsReadStrictly) {
    const std::string fenced = "```json\n" + std::string(kFindDeals) + "\n```";
    // The object is 52 characters long, and the missing field is only noticed at the closing
    // brace, hence column 52 in the expected error.
    const std::string no_summary = R"({"action":"search","parameters":{},"confidence":0.9})";
    const std::string prose = "The user wants to find deals.";
    const std::pair<std::string, std::string> cases[] = {
        {std::string(kFindDeals), std::string(kFindDealsJson)},
        {"\n " + std::string(kFindDeals) + "\r\n", std::string(kFindDealsJson)},
        {fenced,
         "Failed to parse intent response: expected value at line 1 column 1 - Raw: " + fenced},
        {no_summary,
         "Failed to parse intent response: missing field `summary` at line 1 column 52"
         " - Raw: " +
             no_summary},
        {prose,
         "Failed to parse intent response: expected value at line 1 column 1 - Raw: " + prose},
        // Other members are dropped, parameters come out sorted at every depth.
        {R"({"action":"add_investment","entity_type":"person","entity_id":"p1","reasoning":[1,{}],)"
         R"("parameters":{"z":{"y":1,"b":[2]},"a":"x"},"confidence":0.95,"summary":"Add"})",
         R"({"action":"add_investment","confidence":0.949999988079071,"entity_id":"p1",)"
         R"("entity_type":"person","parameters":{"a":"x","z":{"b":[2],"y":1}},"summary":"Add"})"},
        // The confidence's shortest exact text (a general-purpose double
        // formatter may write 0.0010004043579101563 here).
        {R"({"action":"a","parameters":{},"confidence":0.0010004043579101562,"summary":"s"})",
         R"({"action":"a","confidence":0.0010004043579101562,"entity_id":null,"entity_type":null,)"
         R"("parameters":{},"summary":"s"})"},
        // The six values in member order.
        {R"(["get_info",null,"d1",{},0.5,"Info"])",
         R"({"action":"get_info","confidence":0.5,"entity_id":"d1","entity_type":null,)"
         R"("parameters":{},"summary":"Info"})"},
        // Beyond single precision: not finite, written as null.
        {R"({"action":"a","parameters":{},"confidence":1e39,"summary":"s"})",
         R"({"action":"a","confidence":null,"entity_id":null,"entity_type":null,"parameters":{},)"
         R"("summary":"s"})"},
        {R"({"action":"a","parameters":[],"confidence":1,"summary":"s"})",
         "Failed to parse intent response: invalid type: sequence, expected a map at line 1 column "
         "27 - Raw: "
         R"({"action":"a","parameters":[],"confidence":1,"summary":"s"})"},
    };
    // One comparison serves both outcomes: a parsed intent is turned into JSON text, a failure
    // gives its error string. A case that succeeds when it should fail thus shows up as a text
    // mismatch, with the reply printed beside it.
    for (const auto& [reply, expected] : cases) {
        auto intent = parse_intent_reply(reply);
        EXPECT_EQ(intent ? json_text(intent_json(*intent)) : intent.error(), expected) << reply;
    }
}

// Runs analyze_intent against a local fake provider. Each test scripts replies by model name, then
// builds a client whose "fake" provider points at that server, with the key placeholder backed by
// env_.
class IntentAnalysis : public ::testing::Test {
  protected:
    std::shared_ptr<const AiClient> client(std::vector<ModelConfig> models) {
        AiConfig config;
        config.models = std::move(models);
        config.providers["fake"] = testing::provider("Fake", fake_.base_url(), "${FAKE_KEY}");
        return testing::make_client(std::move(config), env_);
    }

    EnvLookup env_ = fake_env({{"FAKE_KEY", "sk-intent-test-key"}});
    FakeAiProvider fake_;
    AssistantContext context_{"deals", "00d1", std::nullopt, std::nullopt};
};

// The models are listed out of order on purpose. Purpose decides first, then the lower number:
// intent-a (1), intent-b (2), and only then text-a, although it also has number 1.
TEST_F(IntentAnalysis, TheTextModelsAnswerWhenTheIntentModelsFail) {
    fake_.script("intent-a", FakeModelScript::api_error(500, "down"));
    // A 200 status is not enough: a body that is not JSON counts as a failed attempt, so the next
    // model is asked.
    fake_.script("intent-b", FakeModelScript::replying(200, "not json", "text/plain"));
    fake_.script("text-a", FakeModelScript::answering(std::string(kFindDeals)));
    auto c = client({model("fake", "text-a", ModelPurpose::Text, 1),
                     model("fake", "intent-b", ModelPurpose::Intent, 2),
                     model("fake", "intent-a", ModelPurpose::Intent, 1)});
    auto intent = analyze_intent(*c, "find my deals", context_);
    ASSERT_TRUE(intent.has_value()) << intent.error();
    EXPECT_EQ(json_text(intent_json(*intent)), kFindDealsJson);
    EXPECT_EQ(fake_.models_asked(), (std::vector<std::string>{"intent-a", "intent-b", "text-a"}));

    // Every attempt carries the same two messages, temperature and limit.
    for (const auto& request : fake_.requests()) {
        auto body = nlohmann::json::parse(request.body);
        // Compared as text, so a temperature widened from single precision, such as
        // 0.10000000149011612, would fail here.
        EXPECT_EQ(body["temperature"].dump(), "0.1");
        EXPECT_EQ(body["max_tokens"], 500);
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][0]["content"], intent_system_message(context_));
        EXPECT_EQ(body["messages"][1]["role"], "user");
        EXPECT_EQ(body["messages"][1]["content"], "find my deals");
    }
}

TEST_F(IntentAnalysis, FailuresOfBothPurposesGiveTheTextModelsError) {
    // With only a Tts model there is nothing to ask for either purpose. The error names "text"
    // because the fallback runs last and its error is the one returned.
    auto none = client({model("fake", "tts", ModelPurpose::Tts)});
    auto result = analyze_intent(*none, "hi", context_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No models configured for purpose: text");
    EXPECT_TRUE(fake_.requests().empty());

    // An intent model's reply is used as it is: no retry after a parse failure.
    fake_.script("intent-a", FakeModelScript::answering("Sure!"));
    // This reply would parse, so if the analysis did fall back after "Sure!", the result would be
    // a success and the assertions below would catch it.
    fake_.script("text-a", FakeModelScript::answering(std::string(kFindDeals)));
    auto c = client({model("fake", "intent-a", ModelPurpose::Intent),
                     model("fake", "text-a", ModelPurpose::Text)});
    auto prose = analyze_intent(*c, "hi", context_);
    ASSERT_FALSE(prose.has_value());
    EXPECT_EQ(prose.error(),
              "Failed to parse intent response: expected value at line 1 column 1 - Raw: Sure!");
    EXPECT_EQ(fake_.models_asked(), std::vector<std::string>{"intent-a"});
}

// The application as start-up builds it, with or without an AI configuration.
class IntentEndpoint : public ::testing::Test {
  protected:
    // Must run before post(), since app_ is null until then. The tests pass either nullopt or a
    // configuration whose provider is the fake server.
    void start(std::optional<AiConfig> config) {
        state_ = build_app(nullptr, ".", env_, std::move(config)).value();
        app_ = std::make_shared<Application>(state_, build_router(), CorsPolicy::from_setting(""),
                                             std::filesystem::path());
    }
    // Configures a single intent model and no text model, so the scripted reply alone decides the
    // outcome.
    void start_with(std::string_view reply) {
        fake_.script("intent-a", FakeModelScript::answering(std::string(reply)));
        AiConfig config;
        config.models = {model("fake", "intent-a", ModelPurpose::Intent)};
        config.providers["fake"] = testing::provider("Fake", fake_.base_url(), "${FAKE_KEY}");
        start(std::move(config));
    }
    // The default path supplies the context: "deals" and "00d1" are taken from it, not from the
    // body, and end up in the prompt.
    Response post(std::string body, std::string content_type = "application/json",
                  std::string path = "/api/ai/analyze/deals/00d1") const {
        return app_->handle(
            make_request("POST", std::move(path), {{"Content-Type", content_type}}, body));
    }
    // Bodies are compared byte for byte, so member order is part of the check. The status is 200
    // for failed analyses too; callers tell them apart by the "success" member.
    static void expect_json(const Response& r, std::string_view body) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(r.body, body);
    }

    EnvLookup env_ = fake_env({{"FAKE_KEY", "sk-intent-test-key"}});
    FakeAiProvider fake_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<Application> app_;
};

TEST_F(IntentEndpoint, WithoutAConfigurationItSaysSo) {
    start(std::nullopt);
    for (const char* body : {R"({"message":"hi"})", R"({"message":"","context_data":"x"})"})
        expect_json(post(body), R"({"error":"AI not configured","success":false})");
    // A percent-encoded, non-ASCII id gets the same answer as a plain one.
    expect_json(post(R"({"message":"hi"})", "application/json", "/api/ai/analyze/x/%C3%A9"),
                R"({"error":"AI not configured","success":false})");
}

TEST_F(IntentEndpoint, ADetectedIntentComesBeforeSuccess) {
    start_with(kFindDeals);
    expect_json(
        post(R"({"message":"find deals","context_name":"Series A","context_data":"# Series A"})"),
        R"({"intent":)" + std::string(kFindDealsJson) + R"(,"success":true})");
    // Asserted rather than expected, because the next line indexes the first request.
    ASSERT_EQ(fake_.requests().size(), 1u);
    auto sent = nlohmann::json::parse(fake_.requests()[0].body);
    // The body's context_data reaches the prompt as the details line, while its context_name does
    // not.
    EXPECT_EQ(sent["messages"][0]["content"],
              intent_system_message({"deals", "00d1", std::nullopt, "# Series A"}));
    EXPECT_EQ(sent["messages"][1]["content"], "find deals");
}

// The analyzer's error is passed on whole, including the model's raw reply, as the "error" member
// of a 200 answer.
TEST_F(IntentEndpoint, AFailedAnalysisAnswersTheAnalyzersText) {
    start_with("I think they want deals.");
    expect_json(post(R"({"message":"find deals"})"),
                R"({"error":"Failed to parse intent response: expected value at line 1 column 1 - )"
                R"(Raw: I think they want deals.","success":false})");
}

// The cases separate three refusals: 415 for a content type that is not JSON, 400 for broken
// syntax, and 422 for valid JSON of the wrong shape. The last two rows also show that a charset
// parameter and a "+json" suffix pass the content type check, since they get as far as 422. In the
// last row, column 31 is the colon just before the offending object.
TEST_F(IntentEndpoint, UnreadableBodiesAreRefusedBeforeAnything) {
    start_with(kFindDeals);
    const std::tuple<std::string, std::string, int, std::string> cases[] = {
        {R"({"message":"hi"})", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {"{\"message\":", "application/json", 400,
         "Failed to parse the request body as JSON: message: EOF while parsing a value at line 1 "
         "column 11"},
        {R"({"context_data":"x"})", "application/json; charset=utf-8", 422,
         "Failed to deserialize the JSON body into the target type: missing field `message` at "
         "line 1 column 20"},
        {R"({"message":"hi","context_data":{"a":1}})", "application/vnd.x+json", 422,
         "Failed to deserialize the JSON body into the target type: context_data: invalid type: "
         "map, expected a string at line 1 column 31"},
    };
    for (const auto& [body, type, status, text] : cases) {
        Response r = post(body, type);
        EXPECT_EQ(r.status, status) << body;
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, text);
    }
    // The model is scripted with a good reply, so an empty request list shows that none of the
    // four bodies got as far as the provider.
    EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace zorv
