// The assistant endpoint against the fake provider and the real vadu-local
// record store, and its prompt, suggestion and history pieces.

#include "ai/assistant.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/ai_test_support.hpp"
#include "ai/entity_context.hpp"
#include "ai/flow_files.hpp"
#include "server/test_app.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/temp_files.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Compared as a whole string, so the order of the keys, the null intent and the empty list are all
// part of what is checked.
constexpr std::string_view kNotConfigured =
    R"({"success":false,"message":"AI features are not configured. Please set up API keys.",)"
    R"("intent":null,"suggestions":[],"needs_clarification":false})";

// The prompt is cut in two around the part that changes: the context lines and the detected intent
// go between this and the instructions.
const std::string kPromptHead =
    "You are a helpful AI assistant for RedaDod, a business management system.\n"
    "You help users manage their business data including persons, companies, deals, "
    "opportunities, contracts, instruments, and transactions.\n"
    "\n"
    "CURRENT CONTEXT:\n";

// Starts with an empty line of its own, which counts when a test adds up the empty lines before
// "INSTRUCTIONS:".
const std::string kPromptInstructions =
    "\n"
    "INSTRUCTIONS:\n"
    "1. Be concise and helpful\n"
    "2. When the user wants to perform an action, explain what will happen and ask for "
    "confirmation if needed\n"
    "3. If you need more information, ask specific questions\n"
    "4. Relate your responses to the current context (the entity being viewed)\n"
    "5. For data entry tasks, guide the user through the required fields\n"
    "6. Be conversational but professional\n"
    "\n"
    "Available entity types: person, company, deal, opportunity, contract, instrument, "
    "transaction, contact, comment\n";

Request json_post(std::string target, std::string body,
                  std::string content_type = "application/json") {
    return make_request("POST", std::move(target), {{"Content-Type", content_type}},
                        std::move(body));
}

// Without an AI client the endpoint still answers 200 with a fixed body. The second target decodes
// to the entity ID "..", and neither it nor the plain ID leaves anything in the flows folder. The
// body also shows that a null context_name and an unknown key are accepted.
TEST(AssistantNotConfiguredTest, AnswersSoAndTouchesNothing) {
    TestApp app;  // no record store and no AI client
    TempDir data;
    app.state->flows_dir = data.path();
    for (const char* target :
         {"/api/ai/assistant/persons/ab12", "/api/ai/assistant/persons/%2E%2E"}) {
        Response r = app.app->handle(json_post(
            target, R"({"message":"hi","context_name":null,"context_data":"x","other":[1]})"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(r.body, kNotConfigured);
    }
    EXPECT_TRUE(fs::is_empty(data.path()));

    // Bodies that are no assistant request are refused first.
    struct Refused {
        std::string body;
        std::string content_type;
        int status;
    };
    // A wrong media type gives 415 although the body is good, broken JSON gives 400, and JSON of
    // the wrong shape gives 422: no message, an object as context_data, a number as context_name.
    // This app has no AI client either, so any status but 200 shows that the body is judged before
    // the missing configuration is.
    for (const Refused& c : std::vector<Refused>{
             {R"({"message":"hi"})", "text/plain", 415},
             {"{", "application/json", 400},
             {R"({"context_data":"x"})", "application/json", 422},
             {R"({"message":"hi","context_data":{"a":1}})", "application/json", 422},
             {R"({"message":"hi","context_name":7})", "application/json", 422},
         }) {
        SCOPED_TRACE(c.body);
        Response r =
            app.app->handle(json_post("/api/ai/assistant/persons/ab12", c.body, c.content_type));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
    }
}

// One app over a scripted provider, a real record store and a clock that stands still. Members are
// built in the order they are declared: the service has to come before the store, which takes its
// address. A test calls configure first, then scripts the models by name, then asks.
class AssistantTest : public ::testing::Test {
  protected:
    AssistantTest() {
        app.state->store = store;
        app.state->flows_dir = data.path();
        app.state->data_dir = data.path();
        app.state->clock = &clock;
    }

    // An AI client over the fake provider with these models.
    void configure(std::vector<ModelConfig> models) {
        AiConfig config;
        config.models = std::move(models);
        // The map key is the text the tests pass to model() as the provider, while the display
        // name differs from it in case.
        config.providers["fake"] = provider("Fake", fake.base_url(), "sk-assistant-test-key");
        app.state->ai_client = make_client(std::move(config), fake_env({}));
        app.state->ai_enabled = true;
    }

    Response ask(std::string target, std::string body) const {
        return app.app->handle(json_post(std::move(target), std::move(body)));
    }

    // The messages of the provider request sent to `model`.
    nlohmann::json messages_sent_to(const std::string& model) const {
        // The first matching request wins, so a test that asks the same model twice would see the
        // earlier one.
        for (const auto& request : fake.requests())
            if (model_of(request) == model)
                return nlohmann::json::parse(request.body).at("messages");
        // Marks the test as failed and goes on with a null value; an at() on that value then
        // throws and does not read anything stale.
        ADD_FAILURE() << "nothing sent to " << model;
        return {};
    }

    FakeAiProvider fake;
    VaduLocalProcess service;
    std::shared_ptr<Store> store = Store::with_base_url("db", service.base_url());
    TempDir data;
    TestApp app;
    ManualClock clock = ManualClock::at_unix_seconds(1741356309);  // 2025-03-07 14:05:09 UTC
};

// Follows one full turn: the intent model is asked first, and its result then shows up in four
// places, which are the answer, the assistant's prompt, the suggestions and the flow file.
TEST_F(AssistantTest, ATurnWithAnIntent) {
    configure({model("fake", "intent-m", ModelPurpose::Intent),
               model("fake", "assist-m", ModelPurpose::Assistant)});
    fake.script("intent-m", FakeModelScript::answering(
                                R"({"action":"add_investment","entity_type":"person",)"
                                R"("entity_id":null,"parameters":{"amount":5000},)"
                                R"("confidence":0.875,"summary":"Add an investment for Jane"})"));
    fake.script("assist-m", FakeModelScript::answering("Sure, which instrument?"));

    Response r = ask("/api/ai/assistant/persons/ab12",
                     R"({"message":"Add an investment","context_name":"Jane Roe",)"
                     R"("context_data":"Prefers email"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header_of(r, "content-type"), "application/json");
    // The outer keys come in a fixed order, while those inside the intent are sorted by name,
    // unlike in the model's reply. "add_investment" contains "add", so a "Proceed with" suggestion
    // built from the summary stands before the three for persons.
    EXPECT_EQ(r.body,
              R"({"success":true,"message":"Sure, which instrument?",)"
              R"("intent":{"action":"add_investment","confidence":0.875,"entity_id":null,)"
              R"("entity_type":"person","parameters":{"amount":5000},)"
              R"("summary":"Add an investment for Jane"},)"
              R"("suggestions":["Proceed with: Add an investment for Jane","Add a new contact",)"
              R"("View related deals","Add a comment"],"needs_clarification":false})");

    // The order matters: the prompt below can hold the intent because the intent model has
    // answered before the assistant is asked.
    EXPECT_EQ(fake.models_asked(), (std::vector<std::string>{"intent-m", "assist-m"}));
    // All the optional parts are filled here: name, additional info and intent. The confidence
    // 0.875 is 87.5 percent and is shown as 88%.
    const std::string prompt = kPromptHead +
                               "- The user is viewing: persons\n"
                               "- Entity ID: ab12\n"
                               "- Entity name: Jane Roe\n"
                               "- Additional info: Prefers email\n"
                               "\n"
                               "DETECTED INTENT:\n"
                               "- Action: add_investment\n"
                               "- Summary: Add an investment for Jane\n"
                               "- Confidence: 88%\n" +
                               kPromptInstructions;
    // Two messages and no more: the whole prompt as the system message and the user's text
    // unchanged.
    EXPECT_EQ(messages_sent_to("assist-m"),
              nlohmann::json::parse(
                  nlohmann::json::array({{{"role", "system"}, {"content", prompt}},
                                         {{"role", "user"}, {"content", "Add an investment"}}})
                      .dump()));
    // Index 1 is the assistant's request, as the intent request went out first.
    auto request = nlohmann::json::parse(fake.requests().at(1).body);
    EXPECT_EQ(request.at("max_tokens"), 1000);
    // Compared as a float, because 0.7 has no exact binary form and a strict comparison could fail
    // on the last digits.
    EXPECT_FLOAT_EQ(request.at("temperature").get<float>(), 0.7f);

    // The clock does not move during the turn, so the created, updated and message times are all
    // this one.
    const std::string t = "2025-03-07 14:05:09 UTC";
    // One turn adds three blocks in this order: the user's text, the model's answer and a system
    // note with the intent. The request named no context, so the flow lies under the tenant
    // "larkmoor".
    EXPECT_EQ(
        read_file(flow_file_path(tenant_flows_root(data.path(), "larkmoor"), "persons", "ab12", 1)),
        "# Flow 1 - persons/ab12\n\nCreated: " + t + "\nUpdated: " + t + "\n\n" +
            "\n---\n\n### USER " + t + "\n\nAdd an investment\n" + "\n---\n\n### LLM " + t +
            "\n\nSure, which instrument?\n" + "\n---\n\n### SYSTEM " + t +
            "\n\nIntent: Add an investment for Jane (confidence: 88%)\n");
}

// A failed intent call does not fail the turn: the assistant is still asked, and the answer has a
// null intent. An empty reply from the assistant counts as a success too.
TEST_F(AssistantTest, WithoutIntentOrRecordThePromptKeepsItsEmptyLines) {
    // The intent model fails and there is no text model to fall back on.
    configure({model("fake", "intent-m", ModelPurpose::Intent),
               model("fake", "assist-m", ModelPurpose::Assistant)});
    fake.script("intent-m", FakeModelScript::api_error(500, "down"));
    fake.script("assist-m", FakeModelScript::answering(""));

    Response r = ask("/api/ai/assistant/tasks/t1", R"({"message":"What is due?"})");
    EXPECT_EQ(
        r.body,
        R"({"success":true,"message":"","intent":null,)"
        R"("suggestions":["Search for entities","View dashboard"],"needs_clarification":false})");
    // The first newline ends the ID line. The next two are the empty lines left where the name and
    // additional info lines stand in a full prompt, and the instructions add a third. The missing
    // intent section leaves no line behind.
    EXPECT_EQ(
        messages_sent_to("assist-m").at(0).at("content"),
        kPromptHead + "- The user is viewing: tasks\n- Entity ID: t1\n\n\n" + kPromptInstructions);
    auto flow = load_flow(tenant_flows_root(data.path(), "larkmoor"), "tasks", "t1", 1);
    ASSERT_TRUE(flow);
    // Two messages and not three: without an intent there is no system note. The model's empty
    // answer is still kept as a message of its own.
    ASSERT_EQ(flow->messages.size(), 2u);
    EXPECT_EQ(flow->messages[0].content, "What is due?");
    EXPECT_EQ(flow->messages[1].message_type, FlowMessageType::Llm);
}

// When the request brings no context_data, the prompt takes the stored record's markdown as its
// additional info. The record is saved for the tenant "pembry", so the request has to name that
// tenant to find it.
TEST_F(AssistantTest, TheRecordIsDescribedByItsEntityContext) {
    configure({model("fake", "assist-m", ModelPurpose::Assistant)});
    fake.script("assist-m", FakeModelScript::answering("Hello"));
    auto sid = save_person(*store, PersonView{.name = "Jane Roe", .emails = {"jane@example.org"}},
                           "pembry", SaveOptions{});
    ASSERT_TRUE(sid);
    // Built by the same function and from the same record, so the expected prompt need not spell
    // out the markdown's layout.
    auto entity_context = build_entity_context(*store, "pembry", "persons", *sid);
    ASSERT_TRUE(entity_context);

    // A context that is none of the tenants is refused before anything is asked.
    Response refused = ask("/api/ai/assistant/persons/" + *sid + "?context=default",
                           R"({"message":"Who is this?"})");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "Context not found");
    // No model was asked and no flow was started, so the 404 comes before any cost or trace of the
    // turn.
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(fs::is_empty(data.path()));

    // The record page names its tenant.
    Response r = ask("/api/ai/assistant/persons/" + *sid + "?context=pembry",
                     R"({"message":"Who is this?","context_name":""})");
    EXPECT_NE(r.body.find(R"("success":true)"), std::string::npos) << r.body;
    // The request gave an empty context_name, and the name line is there with nothing after it. An
    // absent name leaves an empty line instead, as the prompt for the task shows.
    EXPECT_EQ(messages_sent_to("assist-m").at(0).at("content"),
              kPromptHead + "- The user is viewing: persons\n- Entity ID: " + *sid +
                  "\n- Entity name: \n- Additional info: " +
                  entity_context->at("markdown").get<std::string>() + "\n" + kPromptInstructions);
}

// After the assistant model's 503 the turn falls back to the text purpose, which has no model
// here, so the user reads the fallback's error and not "overloaded". The intent was found, yet the
// answer drops it and its suggestions. The status stays 200, so callers have to look at "success".
TEST_F(AssistantTest, WhenBothChatCallsFailNothingIsWritten) {
    configure({model("fake", "intent-m", ModelPurpose::Intent),
               model("fake", "assist-m", ModelPurpose::Assistant)});
    fake.script("intent-m",
                FakeModelScript::answering(R"({"action":"create_deal","parameters":{},)"
                                           R"("confidence":0.5,"summary":"New deal"})"));
    fake.script("assist-m", FakeModelScript::api_error(503, "overloaded"));
    // Made before the request, so that the lines of this turn are caught.
    LogCapture log;
    Response r = ask("/api/ai/assistant/deals/d1", R"({"message":"Make a deal"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"success":false,"message":"Sorry, I encountered an error: )"
                      R"(No models configured for purpose: text","intent":null,"suggestions":[],)"
                      R"("needs_clarification":false})");
    // Counts the one expected error line and does not compare the whole list, so warnings about
    // the failed provider call do not disturb the test.
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ERROR zorv_biz_ui::web::handlers: Assistant error: No models configured "
                         "for purpose: text"),
              1)
        << ::testing::PrintToString(lines);
    // The user's message is not kept either: a flow gets the whole turn or nothing.
    EXPECT_TRUE(fs::is_empty(data.path()));
}

TEST(AssistantPiecesTest, ContextDataFromTheRequestOrTheEntityContext) {
    const auto context = nlohmann::json::parse(R"({
        "markdown": "# Deal D",
        "linked_entities": [
            {"summary": "Acme"}, 7, {"id": "x"}, {"summary": "Jane"}, {"summary": 5},
            {"summary": "A3"}, {"summary": "A4"}, {"summary": "A5"}, {"summary": "A6"}]})");
    using Context = Expected<nlohmann::json, std::string>;
    // Of the nine entries, the 7, the one without a summary and the one whose summary is a number
    // are passed over. Six remain, Acme, Jane and A3 to A6, and the first five are listed. The
    // skipped ones do not use up places, or A4 and A5 would be missing.
    EXPECT_EQ(assistant_context_data(std::nullopt, Context(context)),
              "# Deal D\n\n## Related:\n- Acme\n- Jane\n- A3\n- A4\n- A5\n");
    // An empty text from the request still counts as given and keeps the entity context out.
    EXPECT_EQ(assistant_context_data(std::string(""), Context(context)), "");
    // A context that could not be built gives no data at all, while one without markdown, as in
    // the next check, gives an empty text. An empty list adds no "Related" heading.
    EXPECT_EQ(assistant_context_data(std::nullopt, Context(unexpected(std::string("gone")))),
              std::nullopt);
    EXPECT_EQ(assistant_context_data(std::nullopt,
                                     Context(nlohmann::json::parse(R"({"linked_entities":[]})"))),
              "");
    EXPECT_EQ(assistant_context_data(
                  std::nullopt, Context(nlohmann::json::parse(
                                    R"({"markdown":"# P","linked_entities":[{"summary":"C"}]})"))),
              "# P\n\n## Related:\n- C\n");
}

// The list has two parts: a "Proceed with" line when the action calls for one, and then the lines
// for the context type. Types are tried in singular and plural forms.
TEST(AssistantPiecesTest, SuggestionsByContextTypeAndAction) {
    auto intent_with = [](std::string action) {
        Intent intent;
        intent.action = std::move(action);
        intent.summary = "S";
        return intent;
    };
    const Intent add = intent_with("add_investment");
    const Intent inside = intent_with("unpadded");  // "add" inside a longer word
    // The match on the action minds case: "Add_note" has no lower-case "add", so it gets no
    // "Proceed with" line.
    const Intent capital = intent_with("Add_note");
    const Intent create = intent_with("create_deal");
    using V = std::vector<std::string>;
    EXPECT_EQ(assistant_suggestions(nullptr, "deal"),
              (V{"Update deal status", "Add transaction", "Link to person"}));
    EXPECT_EQ(assistant_suggestions(nullptr, "companies"),
              (V{"Add investment", "Create new deal", "View instruments"}));
    EXPECT_EQ(assistant_suggestions(nullptr, "opportunity"),
              (V{"Convert to deal", "Update stage", "Add contact"}));
    // The type minds case too: "Persons" is not taken for "persons" and falls to the general
    // suggestions.
    EXPECT_EQ(assistant_suggestions(nullptr, "Persons"),
              (V{"Search for entities", "View dashboard"}));
    EXPECT_EQ(assistant_suggestions(&add, "persons"),
              (V{"Proceed with: S", "Add a new contact", "View related deals", "Add a comment"}));
    EXPECT_EQ(assistant_suggestions(&inside, "tasks"),
              (V{"Proceed with: S", "Search for entities", "View dashboard"}));
    EXPECT_EQ(assistant_suggestions(&capital, "tasks"),
              (V{"Search for entities", "View dashboard"}));
    EXPECT_EQ(assistant_suggestions(&create, "tasks").front(), "Proceed with: S");
}

TEST(AssistantPiecesTest, HistoryKeepsTheLastTenMessages) {
    std::vector<ChatMessageRecord> history;
    // Even numbers come from the user "u1" and odd ones from "assistant", so the role expected for
    // a message can be read from its number.
    for (int i = 0; i < 11; ++i)
        history.push_back(text_chat_message("persons", "ab12", i % 2 ? "assistant" : "u1", "N",
                                            "m" + std::to_string(i)));
    // Copied from m0, so its sender is "u1" and it should come out with the user role. Its own
    // content is still "m0", which shows that the transcription is used in its place.
    ChatMessageRecord voice = history.front();
    voice.message_type = ChatMessageType::Voice;
    voice.transcription = "spoken";
    ChatMessageRecord file = voice;
    file.message_type = ChatMessageType::File;
    // Without a transcription the file message has no text to send to a model, so it is left out.
    file.transcription.reset();
    history.push_back(voice);  // the last ten: m3 .. m10, the voice and the file
    history.push_back(file);
    auto messages = history_to_chat_messages(history);
    // Thirteen records are cut to the last ten, and then the file is dropped, which leaves nine.
    // The cut comes first: otherwise m2 would move up and ten would be returned.
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages.front().content, "m3");
    // m3 has an odd number and so is the assistant's; m4 after it is the user's.
    EXPECT_EQ(messages.front().role, MessageRole::Assistant);
    EXPECT_EQ(messages[1].role, MessageRole::User);
    EXPECT_EQ(messages.back().content, "spoken");
    EXPECT_EQ(messages.back().role, MessageRole::User);
    EXPECT_TRUE(history_to_chat_messages({}).empty());
}

}  // namespace
}  // namespace zorv::testing
