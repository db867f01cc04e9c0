// The speak endpoint and the spoken record summary against the fake provider
// and the real vadu-local record store.

#include "ai/speech_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ai/ai_test_support.hpp"
#include "ai/entity_context.hpp"
#include "ai/spoken_summary.hpp"
#include "core/logging/log_test_support.hpp"
#include "server/test_app.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/fake_http_server.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {
namespace {

// Drives the speak endpoint and the spoken record summary from request to answer, with a scripted
// provider in place of the real one. A request goes through the app or straight into
// spoken_summary, and the tests then check the answer, the requests the provider got and the lines
// that were logged or traced. The summary tests share a fixture holding one provider, one record
// store and one app; they script the models and save a record before they read it. The helper
// functions for prompt choice, fallback text and context text are tested on plain values, without
// any server.
constexpr std::string_view kSpokenText = "the quarterly figures look strong";

// The content type can be overridden so that a case can send valid JSON under the wrong type and
// expect a 415.
Request json_post(std::string target, std::string body,
                  std::string content_type = "application/json") {
    return make_request("POST", std::move(target), {{"Content-Type", content_type}},
                        std::move(body));
}

// The provider is registered under the key "fake", so a model must name "fake" to reach it. The
// API key stands literally in the config, which is why an empty environment is enough here.
std::shared_ptr<const AiClient> client_over(const FakeAiProvider& fake,
                                            std::vector<ModelConfig> models) {
    AiConfig config;
    config.models = std::move(models);
    config.providers["fake"] = provider("Fake", fake.base_url(), "sk-speech-test-key");
    return make_client(std::move(config), fake_env({}));
}

// The app has no AI client here, so a 503 shows that the request passed every body check. The 4xx
// cases show that a bad body is refused before the missing client is noticed.
TEST(TtsSpeakTest, RefusalsComeFirstThenTheMissingAiClient) {
    TestApp app;
    struct Case {
        std::string body;
        std::string content_type;
        int status;
        std::string start;
    };
    // An unknown member such as "speed" and an empty text both count as valid input and get as far
    // as the 503. A null voice is refused, unlike a voice left out. Its error position is the last
    // character of the null: in {"text":"a","voice":null} the word fills columns 21 to 24.
    const std::vector<Case> cases = {
        {R"({"voice":"x"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `text`"},
        {R"({"text":"a","voice":5})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: voice: invalid type"},
        {R"({"text":"a","voice":null})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: voice: invalid type: null, "
         "expected a string at line 1 column 24"},
        {R"({"text":)", "application/json", 400, "Failed to parse the request body as JSON: "},
        {R"({"text":"a"})", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {R"({"text":"a","speed":2})", "application/json", 503, "AI not configured"},
        {R"({"text":""})", "application/json", 503, "AI not configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Response r = app.app->handle(json_post("/api/tts/speak", c.body, c.content_type));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(r.body.starts_with(c.start)) << r.body;
        // The table holds only the start of each body, because parser messages may go on after it.
        // The 503 text is fixed, so it is compared whole.
        if (c.status == 503) EXPECT_EQ(r.body, "AI not configured");
    }
}

TEST(TtsSpeakTest, SpeaksWithTheGivenOrDefaultVoice) {
    FakeAiProvider fake;
    // The length 6 is passed because the bytes hold a NUL: without it the string would end after
    // "ID3", and the test could not tell whether binary audio arrives complete.
    fake.script("tts-m", FakeModelScript::answering(std::string("ID3\0\xff\xfb", 6)));
    TestApp app;
    app.state->ai_client = client_over(fake, {model("fake", "tts-m", ModelPurpose::Tts)});
    app.state->ai_enabled = true;
    LogCapture log;

    // The three bodies cover the default voice, an ignored extra member and a given voice. In the
    // last one voice stands before text, so the order of members in the request must not matter.
    for (const char* body : {R"({"text":"Hello"})", R"({"text":"Hello","speed":2})",
                             R"({"voice":"Fritz-PlayAI","text":"Hello"})"}) {
        SCOPED_TRACE(body);
        Response r = app.app->handle(json_post("/api/tts/speak", body));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), "audio/mpeg");
        EXPECT_EQ(r.body, std::string("ID3\0\xff\xfb", 6));
    }
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v1/audio/speech");
    // The body is compared as text, which also fixes the member order model, input, voice. A
    // request without a voice must be sent with the default one filled in.
    EXPECT_EQ(requests[0].body, R"({"model":"tts-m","input":"Hello","voice":"Arista-PlayAI"})");
    // The "speed" of the second request must leave no mark on what the provider is sent.
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[2].body, R"({"model":"tts-m","input":"Hello","voice":"Fritz-PlayAI"})");
    EXPECT_TRUE(log.lines().empty());
}

TEST(TtsSpeakTest, WhenEverySpeechModelFailsTheLastErrorIsAnswered) {
    FakeAiProvider fake;
    fake.script("first", FakeModelScript::api_error(429, "slow down"));
    fake.script("second", FakeModelScript::replying(401, "invalid key", "text/plain"));
    TestApp app;
    // The last argument is the priority, and the lower number is asked first. The 429 from "first"
    // therefore leads on to "second", whose 401 is the error that remains.
    app.state->ai_client = client_over(fake, {model("fake", "first", ModelPurpose::Tts, 1),
                                              model("fake", "second", ModelPurpose::Tts, 2)});
    LogCapture log;
    // The text is pasted into the JSON unescaped, which works only while kSpokenText holds no
    // quotes, backslashes or control characters.
    Response r = app.app->handle(
        json_post("/api/tts/speak", R"({"text":")" + std::string(kSpokenText) + R"("})"));
    // The provider's 401 appears only in the message. The caller gets a 500, since it is not the
    // caller's own credentials that were refused.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "TTS failed: TTS API error (401 Unauthorized): invalid key");
    auto lines = log.lines();
    // Only the last line is compared, as the handler reports its error after the models have been
    // tried.
    EXPECT_EQ(lines.back(),
              "ERROR zorv_biz_ui::web::handlers: TTS error: TTS API error (401 "
              "Unauthorized): invalid key");
    // The text is never logged.
    for (const auto& line : lines) EXPECT_EQ(line.find(kSpokenText), std::string::npos) << line;
}

// The whole word must match, in any letter case. A plural, a leading space or a trailing
// zero-width space (the bytes E2 80 8B) is enough to miss, and whatever misses gets the business
// prompt instead of an error.
TEST(SpokenSummaryPiecesTest, PromptTypeChoosesTheSystemPrompt) {
    struct Case {
        std::string prompt_type;
        VoiceType voice;
    };
    const std::vector<Case> cases = {
        {"finance", VoiceType::Financial},
        {"FINANCIAL", VoiceType::Financial},
        {"FiNaNcE", VoiceType::Financial},
        {"contact", VoiceType::Contact},
        {"Customer", VoiceType::Contact},
        {"contacts", VoiceType::Business},
        {"general", VoiceType::Business},
        {"", VoiceType::Business},
        {" finance", VoiceType::Business},
        {"business", VoiceType::Business},
        {"CONTACT\xE2\x80\x8B", VoiceType::Business},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt_type);
        EXPECT_EQ(voice_type_of(c.prompt_type), c.voice);
    }
    // The byte counts catch an edit anywhere in a prompt, and the two text checks below pin one
    // prompt's start and another's end. Whoever rewords a prompt has to update its number here.
    EXPECT_EQ(summary_system_prompt(VoiceType::Business).size(), 397u);
    EXPECT_EQ(summary_system_prompt(VoiceType::Financial).size(), 419u);
    EXPECT_EQ(summary_system_prompt(VoiceType::Contact).size(), 378u);
    EXPECT_TRUE(summary_system_prompt(VoiceType::Contact)
                    .starts_with("Summarize the customer/contact context in 3-5 sentences for "
                                 "audio.\n\nRULES:\n"));
    EXPECT_TRUE(summary_system_prompt(VoiceType::Financial)
                    .ends_with("\"five hundred thousand euros\"\n\nFocus on: investment amounts, "
                               "transactions, financial instruments, valuations."));
}

// The first three lines are joined with ". ", and an empty line counts as one of them. "# Jane
// Roe", "" and "Investor in Acme" thus give "# Jane Roe. . Investor in Acme", with the email line
// left out.
TEST(SpokenSummaryPiecesTest, FallbackIsTheFirstThreeLines) {
    struct Case {
        std::string markdown;
        std::string fallback;
    };
    // A final line break ends a line without starting another, so "a\n" is one line, while "a\n\n"
    // is two and gives "a. ". A CR is dropped only in front of LF; alone it stays in the text.
    const std::vector<Case> cases = {
        {"# Jane Roe\n\nInvestor in Acme\n\n**Email:** j@x.org", "# Jane Roe. . Investor in Acme"},
        {"a\r\nb\r\nc\r\nd", "a. b. c"},
        {"one", "one"},
        {"a\n", "a"},
        {"a\n\n", "a. "},
        {"a\rb\nc", "a\rb. c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(fallback_summary(c.markdown), c.fallback);
    }
}

// Covers linked entities that are incomplete or of the wrong kind. None of them may make the whole
// context fail: they are left out or shown with a gap in their heading.
TEST(SpokenSummaryPiecesTest, FullContextWithRelatedSections) {
    auto context = nlohmann::json::parse(R"({
        "markdown": "# Deal D",
        "linked_entities": [
            {"type": "company", "id": "c1", "markdown": "# Acme"},
            {"type": "person", "id": "p1", "markdown": ""},
            7,
            {"type": "stra\u00dfe", "markdown": "# Street"},
            {"type": 5, "id": "x", "markdown": "# Odd"},
            {"type": "person", "id": "p2", "markdown": "# Jane"}]})");
    // The entry with empty markdown and the bare 7 are gone. A missing id leaves "## STRASSE "
    // with its trailing space, and a type that is not a string leaves "##  x" with two.
    // Upper-casing follows Unicode, so "ß" becomes "SS".
    EXPECT_EQ(spoken_full_context(context),
              "# Deal D\n\n# Related Entities\n\n## COMPANY c1\n# Acme\n\n## STRASSE \n# Street"
              "\n\n##  x\n# Odd\n\n## PERSON p2\n# Jane");
    // When no linked entity has any markdown, the "# Related Entities" heading is left out too.
    EXPECT_EQ(spoken_full_context(nlohmann::json::parse(
                  R"({"markdown":"# P","linked_entities":[{"markdown":""}]})")),
              "# P");
    // A missing markdown and a linked_entities that is no array both count as empty.
    EXPECT_EQ(spoken_full_context(nlohmann::json::parse(R"({"linked_entities":{}})")), "");
}

// Gives each test its own provider, record store and app. A test calls configure, scripts the
// models and saves a person, then reads the record either through the app's route or through read,
// which also captures the trace.
class SpokenSummaryTest : public ::testing::Test {
  protected:
    // The members are already built when this body runs, so the app can be pointed at the
    // fixture's store. The same store then serves save and the code under test.
    SpokenSummaryTest() { app.state->store = store; }

    // Not the default context: the route reads it only when asked to.
    static constexpr std::string_view kTenant = "pembry";

    // Has to run before a read that should get past the check for an AI client. An empty list
    // still makes a client, one that has no model to ask.
    void configure(std::vector<ModelConfig> models) {
        app.state->ai_client = client_over(fake, std::move(models));
        app.state->ai_enabled = true;
    }

    // The request with the trace captured: standard-error texts and the
    // record events' own standard-error lines, in order.
    Response read(std::string_view prompt_type, std::string_view entity_type,
                  std::string_view entity_id) {
        // The logger is handed over as a callback that looks at the optional at the moment of the
        // call. A test that makes no logger yields null, and its record events go to the captured
        // lines alone.
        SummaryTrace trace{stderr_.sink(),
                           [this]() -> const Logger* { return logger ? &*logger : nullptr; }};
        // Calls the summary directly, past the route, because the trace can be passed in only
        // here. The tenant is therefore always kTenant and needs no query parameter.
        return spoken_summary(*app.state, kTenant, prompt_type, entity_type, entity_id, trace);
    }

    // Joins everything captured since the test began, across several reads too. Comparing the
    // joined text checks content and order without depending on how it was split into writes.
    std::string traced() const {
        std::string all;
        for (const auto& text : stderr_.lines()) all += text;
        return all;
    }

    // The input of the speech request.
    std::string spoken() const {
        // Takes the first speech request. The marker returned when there is none makes a failed
        // comparison say plainly that nothing was spoken.
        for (const auto& request : fake.requests())
            if (request.target.ends_with("/audio/speech"))
                return nlohmann::json::parse(request.body).at("input");
        return "<not spoken>";
    }

    // Uses EXPECT because GoogleTest's ASSERT macros can only return from void functions. After a
    // failed save the test goes on with an empty id.
    std::string save(PersonView person) {
        auto sid = save_person(*store, person, kTenant, SaveOptions{});
        EXPECT_TRUE(sid);
        return sid ? *sid : "";
    }

    FakeAiProvider fake;
    VaduLocalProcess service;
    // Needs the address of the running service, so service must stay declared above it: members
    // are initialised in the order of their declaration.
    std::shared_ptr<Store> store = Store::with_base_url("db", service.base_url());
    TestApp app;
    CapturedLines stderr_;
    // The file logger of the record events, when a test makes one.
    std::optional<Logger> logger;
};

TEST_F(SpokenSummaryTest, SummarisesUnderThePromptTypesPromptAndSpeaks) {
    configure(
        {model("fake", "text-m", ModelPurpose::Text), model("fake", "tts-m", ModelPurpose::Tts)});
    fake.script("text-m", FakeModelScript::answering("Jane invests."));
    fake.script("tts-m", FakeModelScript::answering("MP3"));
    const std::string sid = save({.name = "Jane Roe", .description = "Investor"});
    // The expected markdown comes from the same builder that the route's context is made with, so
    // this test checks how it is passed on and leaves its wording to others.
    const std::string markdown = build_entity_context(*store, kTenant, "persons", sid)
                                     .value()
                                     .at("markdown")
                                     .get<std::string>();

    // The route reads in the context the page names; named none, in the
    // default one, which does not hold the record; a context that is none
    // of the tenants is refused before any provider is asked.
    Response elsewhere = app.get("/api/tts/read/FINANCE/persons/" + sid);
    EXPECT_EQ(elsewhere.status, 404);
    EXPECT_TRUE(elsewhere.body.starts_with("Entity not found: ")) << elsewhere.body;
    Response unknown = app.get("/api/tts/read/FINANCE/persons/" + sid + "?context=default");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "Context not found");
    // Both refusals must come before any model is called, so that a wrong context or id costs no
    // provider request.
    EXPECT_TRUE(fake.requests().empty());
    Response r = app.get("/api/tts/read/FINANCE/persons/" + sid + "?context=pembry");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header_of(r, "content-type"), "audio/mpeg");
    EXPECT_EQ(r.body, "MP3");

    // The chat comes first and its reply becomes the input of the speech request, so the order of
    // the two is part of the check.
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto chat = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(chat.at("model"), "text-m");
    // The system message must come before the user message. "FINANCE" from the path selects the
    // financial prompt, and the record's markdown follows the fixed introduction unchanged.
    EXPECT_EQ(
        chat.at("messages"),
        nlohmann::json::parse(
            nlohmann::json::array(
                {{{"role", "system"}, {"content", summary_system_prompt(VoiceType::Financial)}},
                 {{"role", "user"},
                  {"content", "Please summarize this information for audio:\n\n" + markdown}}})
                .dump()));
    // 0.7 has no exact binary form, so the value is compared as a float with a small tolerance.
    EXPECT_FLOAT_EQ(chat.at("temperature").get<float>(), 0.7f);
    EXPECT_EQ(requests[1].body,
              R"({"model":"tts-m","input":"Jane invests.","voice":"Arista-PlayAI"})");
}

TEST_F(SpokenSummaryTest, AFailedChatSpeaksTheFirstThreeLinesAndTracesEveryStep) {
    // Without a text model the chat step fails before any request is sent. That must not fail the
    // read: the fallback is spoken and the answer is still a 200.
    configure({model("fake", "tts-m", ModelPurpose::Tts)});
    fake.script("tts-m", FakeModelScript::answering("AUDIO"));
    const std::string sid = save(
        {.name = "Jane Roe", .description = "Investor in Acme", .emails = {"jane@example.org"}});
    Response r = read("Contact", "persons", sid);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "AUDIO");
    EXPECT_EQ(spoken(), "# Jane Roe. . Investor in Acme");

    const std::string markdown = "# Jane Roe\n\nInvestor in Acme\n\n**Email:** jane@example.org";
    const std::string tag = "[persons/" + sid + "/TTS] ";
    const std::string rule(60, '=');
    const std::string prompt(summary_system_prompt(VoiceType::Contact));
    // The sizes are taken before line breaks are escaped. Here the markdown has 57 bytes and the
    // introduction 46, so the trace reports a user prompt of 103, although the escaped text it
    // prints is longer.
    const std::string user_prompt_size = std::to_string(
        std::string("Please summarize this information for audio:\n\n").size() + markdown.size());
    const std::string size = std::to_string(markdown.size());
    // A text of several lines is traced on one, its line breaks escaped.
    auto one_line = [](std::string text) {
        // Each line break becomes the two characters "\" and "n", so the search resumes two places
        // further on.
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, "\\n");
        return text;
    };
    // One element an event (the record events' detail blocks are four lines).
    const std::vector<std::string> expected = {
        "\n",
        "========== TTS REQUEST ==========\n",
        "Entity: persons/" + sid + ", Prompt: Contact\n",
        tag + "=== TTS REQUEST === prompt_type=Contact\n",
        "Voice type: Contact\n",
        tag + "Voice type: Contact\n",
        "Building entity context...\n",
        tag + "Building entity context...\n",
        "Entity context built OK\n",
        tag + "Entity context built\n",
        "Main markdown: " + size + " chars\n",
        "--- MAIN MARKDOWN ---\n",
        one_line(markdown) + "\n",
        "---------------------\n",
        tag + "Main Markdown\n" + rule + "\n" + one_line(markdown) + "\n" + rule + "\n",
        "Linked entities: 0\n",
        tag + "Linked entities: 0\n",
        "Full context: " + size + " chars\n",
        tag + "Full context: " + size + " chars\n",
        tag + "Full AI Context\n" + rule + "\n" + one_line(markdown) + "\n" + rule + "\n",
        "--- SYSTEM PROMPT ---\n",
        one_line(prompt) + "\n",
        "---------------------\n",
        "User prompt: " + user_prompt_size + " chars\n",
        tag + "System Prompt\n" + rule + "\n" + one_line(prompt) + "\n" + rule + "\n",
        tag + "User prompt: " + user_prompt_size + " chars\n",
        "Calling AI text_chat...\n",
        tag + "Calling AI text_chat...\n",
        "ERROR: AI text_chat failed: No models configured for purpose: text\n",
        tag + "ERROR: text_chat failed: No models configured for purpose: text\n",
        "Using fallback: # Jane Roe. . Investor in Acme\n",
        tag + "Using fallback: # Jane Roe. . Investor in Acme\n",
        "Calling AI text_to_speech (30 chars)...\n",
        tag + "Calling text_to_speech: 30 chars\n",
        "TTS SUCCESS: 5 bytes audio\n",
        tag + "=== TTS SUCCESS === 5 bytes\n",
    };
    // The expected events are joined before comparing, as traced() does with the captured ones.
    // Nearly every step appears first as a plain line and then as the tagged line of its record
    // event, and that order counts.
    std::string all;
    for (const auto& line : expected) all += line;
    EXPECT_EQ(traced(), all);
}

TEST_F(SpokenSummaryTest, ALongMarkdownIsCutOnStandardErrorOnly) {
    configure(
        {model("fake", "text-m", ModelPurpose::Text), model("fake", "tts-m", ModelPurpose::Tts)});
    fake.script("text-m", FakeModelScript::answering("Short."));
    fake.script("tts-m", FakeModelScript::answering("A"));
    // "# " and 497 bytes of "a" put byte 500 inside the two-byte "é".
    const std::string sid =
        save({.name = std::string(497, 'a') + "\xc3\xa9" + std::string(99, 'b')});
    Response r = read("business", "persons", sid);
    EXPECT_EQ(r.status, 200);
    const std::string trace = traced();
    // A cut at exactly 500 bytes would keep half of the "é", which fills bytes 499 and 500. The
    // cut therefore moves back to 499 bytes: "# " and 497 times "a", with the whole "é" gone.
    const std::string shown = "--- MAIN MARKDOWN ---\n# " + std::string(497, 'a') +
                              "\n... (truncated)\n---------------------\n";
    EXPECT_NE(trace.find(shown), std::string::npos) << trace;
    // The size line gives the full length in bytes: 2 + 497 + 2 + 99 = 600, with "é" counted as
    // two.
    EXPECT_NE(trace.find("Main markdown: 600 chars\n"), std::string::npos);
}

// A record's description, and a model's reply that record text can steer,
// holding a line break, a whole fake log line and ESC: traced on standard
// error and in the log file, each stays on the line of its event, escaped.
TEST_F(SpokenSummaryTest, ARecordsTextCannotForgeALogLine) {
    configure(
        {model("fake", "text-m", ModelPurpose::Text), model("fake", "tts-m", ModelPurpose::Tts)});
    // Looks like a complete log line, time and level included, so it would pass for a real one if
    // it ever began a line.
    const std::string forged = "2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED LINE";
    fake.script("text-m", FakeModelScript::answering("Jane invests.\n" + forged));
    fake.script("tts-m", FakeModelScript::answering("MP3"));
    TempDir logs;
    LoggerConfig config;
    config.log_dir = logs.path();
    CapturedLines writer_errors;
    // This logger makes the record events go to a file as well, so the same text is checked in
    // both places.
    logger = *Logger::create(config, system_clock(), writer_errors.sink());
    const std::string sid =
        save({.name = "Jane Roe", .description = "Investor\n" + forged + "\x1b[2J"});
    EXPECT_EQ(read("Contact", "persons", sid).status, 200);
    // The logger is shut down before its file is read back below.
    logger->shutdown();

    const std::string trace = traced();
    // The line break must show as the two characters \n and ESC as the four characters \x1b. The
    // forged text itself stays readable in the middle of its event's line.
    EXPECT_NE(trace.find("Investor\\n" + forged + "\\x1b[2J"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Jane invests.\\n" + forged), std::string::npos) << trace;
    std::vector<std::string> lines;
    for (const auto& text : stderr_.lines()) {
        // Each event is whole lines, every one of them begun by the trace.
        ASSERT_TRUE(text.ends_with('\n')) << text;
        // One captured text may hold several lines, as the detail blocks do. It is split so that
        // the checks below see each line as a reader of the log would.
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const auto files = files_below(logs.path());
    ASSERT_EQ(files.size(), 1u);
    for (const auto& line : read_lines(logs.path() / files[0])) {
        // The forged text starts with "20", so if it had got onto a line of its own in the file,
        // this check would already fail.
        EXPECT_TRUE(line.starts_with("17") || line.starts_with("18")) << line;  // its time
        lines.push_back(line);
    }
    // Counts the lines that do carry the forged text. Without the count the checks in the loop
    // would also pass if the text had been dropped altogether.
    std::size_t with_forged = 0;
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with(forged)) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        with_forged += line.find(forged) != std::string::npos;
    }
    // The markdown three times (the trace, its detail, the whole context),
    // the reply once, and the file's own records of them.
    EXPECT_GE(with_forged, 4u);
}

// A record that cannot be found gives 404 and a failed speech request 500. Each body puts a fixed
// prefix before the inner error, and no failure may answer with the audio content type.
TEST_F(SpokenSummaryTest, FailuresAnswerPlainText) {
    configure({model("fake", "tts-m", ModelPurpose::Tts)});
    fake.script("tts-m", FakeModelScript::replying(500, "speech down", "text/plain"));
    const std::string sid = save({.name = "Jane Roe"});
    struct Case {
        std::string entity_type;
        std::string entity_id;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"widgets", "ab12", 404, "Entity not found: Unknown entity type: widgets"},
        {"persons", "zz99", 404, "Entity not found: Not found: Person with id 'zz99'"},
        // The chat fails (no text model), the fallback is spoken, the speech fails.
        {"persons", sid, 500, "TTS failed: TTS API error (500 Internal Server Error): speech down"},
    };
    // The third case reads a record that exists, so it gets through the lookup and the failed chat
    // and breaks only at the speech step.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Response r = read("business", c.entity_type, c.entity_id);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, c.body);
        EXPECT_NE(traced().find("ERROR: "), std::string::npos);
    }
    EXPECT_NE(traced().find("ERROR: text_to_speech failed: TTS API error (500 Internal Server "
                            "Error): speech down\n"),
              std::string::npos);
}

TEST_F(SpokenSummaryTest, OnlyKnownTypeWordsReachTheFileLog) {
    // An empty model list is enough, since both reads end at the lookup. The client itself is
    // needed, or they would be answered with 503 before that.
    configure({});
    TempDir logs;
    LoggerConfig config;
    config.log_dir = logs.path();
    CapturedLines writer_errors;
    logger = *Logger::create(config, system_clock(), writer_errors.sink());
    EXPECT_EQ(read("finance", "anything", "x").status, 404);
    EXPECT_EQ(read("finance", "persons", "zz99").status, 404);
    logger->shutdown();
    // Both are traced on standard error alike; only the known type has a log folder.
    EXPECT_NE(traced().find("[anything/x/TTS] ERROR: Entity not found: Unknown entity type: "
                            "anything\n"),
              std::string::npos);
    EXPECT_NE(traced().find("[persons/zz99/TTS] ERROR: Entity not found: "), std::string::npos);
    // Two failed reads leave one file, because the entity type becomes a folder name and comes
    // from the request. Only words on the fixed list may create a folder.
    EXPECT_EQ(files_below(logs.path()).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(logs.path() / "zorv_biz" / "persons"));
    EXPECT_FALSE(std::filesystem::exists(logs.path() / "zorv_biz" / "anything"));
    for (const char* word :
         {"person", "persons", "company", "companies", "contract", "contracts", "instrument",
          "instruments", "opportunity", "opportunities", "deal", "deals"})
        EXPECT_TRUE(is_context_entity_type(word)) << word;
    // The match is exact: a capital letter, a trailing space or an empty word is enough to be
    // refused, whereas prompt types are matched in any letter case.
    for (const char* word : {"", "Person", "anything", "tasks", "person "})
        EXPECT_FALSE(is_context_entity_type(word)) << word;
}

TEST(SpokenSummaryWithoutAiTest, AnswersServiceUnavailableBeforeAnyStoreRead) {
    FakeHttpServer record_store;  // records every request it gets
    TestApp app;
    app.state->store = Store::with_base_url("db", record_store.base_url());
    // The app has no AI client, and the id need not exist: the 503 has to come before anyone looks
    // for the record.
    Response r = app.get("/api/tts/read/finance/persons/ab12");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body,
              "AI not configured. Please set GROQ_API_KEY and OPENROUTER_API_KEY environment "
              "variables.");
    EXPECT_TRUE(record_store.requests().empty());

    CapturedLines lines;
    SummaryTrace trace{lines.sink(), [] { return static_cast<const Logger*>(nullptr); }};
    // Called again directly to see the trace, with a line break in the prompt type. Text from the
    // request must be escaped like record text, so it shows as x\ny on one line.
    spoken_summary(*app.state, "default", "x\ny", "persons", "ab12", trace);
    // The captured texts are compared one by one here, so each event must also reach the sink as a
    // single write. The record events arrive although the logger is null.
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                                 "\n", "========== TTS REQUEST ==========\n",
                                 "Entity: persons/ab12, Prompt: x\\ny\n",
                                 "[persons/ab12/TTS] === TTS REQUEST === prompt_type=x\\ny\n",
                                 "ERROR: AI client not configured - missing API keys\n",
                                 "[persons/ab12/TTS] ERROR: AI client not configured\n"}));
    EXPECT_TRUE(record_store.requests().empty());
}

}  // namespace
}  // namespace zorv::testing
