/*
 * Tests the AI client over real HTTP against a scripted fake provider. A test scripts a reply for
 * each model name, builds a client whose config points at the fake, makes calls, and then checks
 * the result, the captured log lines and the requests the fake recorded. Scripts have to be in
 * place before the call that needs them, and a LogCapture has to exist before the lines it is to
 * catch. Chat and speech are tested apart because their error texts and log lines differ.
 */
#include "ai/ai_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/ai_test_support.hpp"
#include "support/child_process.hpp"
#include "support/fake_ai_provider.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

// The masking tests search results and log lines for this exact text, and the header checks expect
// it after "Bearer ".
constexpr std::string_view kKey = "sk-test-0123456789abcdef";

// Each test gets its own fake provider and environment, so scripts, recorded requests and
// variables do not carry over. The clients look variables up in env_ at call time, so they must
// not be used after the fixture is gone; as locals of the test bodies they end before it.
class AiClientTest : public ::testing::Test {
  protected:
    AiClientTest() { env_.set("FAKE_KEY", std::string(kKey)); }

    // A config whose provider "fake" (named "Fake AI") is the fake provider.
    AiConfig config_with(std::vector<ModelConfig> models) {
        AiConfig config;
        config.models = std::move(models);
        // The key is given as a reference to a variable, not as the key itself, so the tests can
        // change or unset FAKE_KEY and see what the client does.
        config.providers["fake"] = provider("Fake AI", fake_.base_url(), "${FAKE_KEY}");
        return config;
    }

    // The 20 s limit is far above what the scripted replies take; a test about timeouts passes a
    // shorter one.
    std::shared_ptr<const AiClient> client_with(std::vector<ModelConfig> models,
                                                std::chrono::milliseconds timeout = 20s,
                                                ProviderPoolSize pool = {}) {
        return make_client(config_with(std::move(models)), env_.lookup(), timeout, pool);
    }

    static std::vector<PromptMessage> hello() { return {{MessageRole::User, "hello"}}; }

    FakeAiProvider fake_;
    TestEnv env_;
};

TEST_F(AiClientTest, ChatCompletionSendsTheExactRequest) {
    fake_.script("m-1", FakeModelScript::answering("fine"));
    auto client = client_with({model("fake", "m-1", ModelPurpose::Text)});
    std::vector<PromptMessage> messages = {{MessageRole::System, "sys"},
                                           {MessageRole::User, "hello"}};
    // The call goes straight to one model, without fallback, and with no token limit.
    EXPECT_EQ(
        client->chat_completion(client->config().models[0], messages, 0.7f, std::nullopt).value(),
        "fine");
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The body is compared as text, so the order of the members counts. It also shows that an
    // absent limit leaves max_tokens out altogether, and that 0.7f is written as 0.7 and not with
    // the digits of the widened float.
    EXPECT_EQ(requests[0].body, R"({"model":"m-1","messages":[{"role":"system","content":"sys"},)"
                                R"({"role":"user","content":"hello"}],"temperature":0.7})");
}

TEST_F(AiClientTest, RepliesOfTheProviderBecomeAnswersOrTheirErrorTexts) {
    const std::string choice = R"({"index":0,"message":{"role":"assistant","content":"hi"}})";
    struct Case {
        std::string name;
        FakeModelScript script;
        std::string expected;
        bool ok;
    };
    // A JSON error hands on its message, while a body that is no JSON gives the decoding text
    // whatever its status. A reply without id, or with a usage of two counts only, fails as a
    // whole, but extra members are ignored. Only the first choice counts: with null content there,
    // the "later" of the second is not used.
    const std::vector<Case> cases = {
        {"401 with a JSON error", FakeModelScript::api_error(401, "Invalid API Key"),
         "API error: Invalid API Key", false},
        {"500 with text", FakeModelScript::replying(500, "Internal Server Error", "text/plain"),
         "error decoding response body", false},
        {"502 with an empty body", FakeModelScript::replying(502, ""),
         "error decoding response body", false},
        {"200 with empty choices", FakeModelScript::replying(200, R"({"id":"x","choices":[]})"),
         "No content in response", false},
        {"200 with null content",
         FakeModelScript::replying(
             200, R"({"id":"x","choices":[{"index":0,"message":{"role":"a","content":null}},)"
                  R"({"index":1,"message":{"role":"a","content":"later"}}]})"),
         "No content in response", false},
        {"200 without id", FakeModelScript::replying(200, R"({"choices":[)" + choice + "]}"),
         "error decoding response body", false},
        {"200 with a usage missing a member",
         FakeModelScript::replying(200,
                                   R"({"id":"x","choices":[)" + choice +
                                       R"(],"usage":{"prompt_tokens":1,"completion_tokens":1}})"),
         "error decoding response body", false},
        {"200 with extra members",
         FakeModelScript::replying(200,
                                   R"({"id":"x","extra":[1],"choices":[{"index":0,"x":1,)"
                                   R"("message":{"role":"assistant","content":"hi","y":2}}]})"),
         "hi", true},
        {"a 2xx other than 200",
         FakeModelScript::replying(203, R"({"id":"x","choices":[)" + choice + "]}"), "hi", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripting the same name again replaces the reply, so each round sees its own case.
        fake_.script("m", c.script);
        auto client = client_with({model("fake", "m", ModelPurpose::Text)});
        auto result = client->chat_completion(client->config().models[0], hello(), std::nullopt,
                                              std::nullopt);
        // This must stop the test on a mismatch, because the next line reads either the value or
        // the error, and only one of them exists.
        ASSERT_EQ(result.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *result : result.error(), c.expected);
    }
}

TEST_F(AiClientTest, FallbackPassesFailingModelsWithAWarnLineEach) {
    fake_.script("broken", FakeModelScript::api_error(500, "overloaded"));
    fake_.script("good", FakeModelScript::answering("from good"));
    // The number after the purpose sets the order of the attempts, lowest first. "ghost" is no
    // configured provider, so the first attempt fails before any request; "never" comes after the
    // model that answers and must not be asked.
    auto client = client_with({model("ghost", "no-provider", ModelPurpose::Text, 1),
                               model("fake", "broken", ModelPurpose::Text, 2),
                               model("fake", "good", ModelPurpose::Text, 3),
                               model("fake", "never", ModelPurpose::Text, 4)});
    LogCapture log;
    EXPECT_EQ(client->chat_with_fallback(hello(), ModelPurpose::Text, 0.2f, 100u).value(),
              "from good");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARN zorv_biz_ui::ai::client: Model no-provider failed: Provider not found: "
                  "ghost, trying next...",
                  "WARN zorv_biz_ui::ai::client: Model broken failed: API error: overloaded, "
                  "trying next..."}));
    // "no-provider" is absent because its attempt ended at the provider lookup, although it has a
    // warning line of its own.
    EXPECT_EQ(fake_.models_asked(), (std::vector<std::string>{"broken", "good"}));
    // The same messages, temperature and limit go to every model.
    auto requests = fake_.requests();
    // The model name is the one member that may differ, so it is removed from both bodies before
    // they are compared.
    nlohmann::json first = nlohmann::json::parse(requests[0].body);
    nlohmann::json second = nlohmann::json::parse(requests[1].body);
    first.erase("model");
    second.erase("model");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["max_tokens"], 100);
}

TEST_F(AiClientTest, WhenEveryModelFailsTheLastErrorIsReturned) {
    fake_.script("a", FakeModelScript::api_error(429, "slow down"));
    fake_.script("b", FakeModelScript::replying(500, "oops", "text/plain"));
    // The two models fail in different ways, so the result shows which error is kept: that of "b",
    // the last one tried, and not "slow down" from "a".
    auto client = client_with(
        {model("fake", "a", ModelPurpose::Text, 1), model("fake", "b", ModelPurpose::Text, 2)});
    LogCapture log;
    auto result = client->text_chat(hello());
    EXPECT_EQ(result.error(), "error decoding response body");
    // Each failed attempt has a WARN line, the last one too, though nothing follows it. text_chat
    // then adds one ERROR line with the error it returns.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARN zorv_biz_ui::ai::client: Model a failed: API error: slow down, trying "
                  "next...",
                  "WARN zorv_biz_ui::ai::client: Model b failed: error decoding response body, "
                  "trying next...",
                  "ERROR zorv_biz_ui::ai::client: text_chat failed: error decoding response "
                  "body"}));
}

TEST_F(AiClientTest, NoModelOfThePurposeFailsWithoutARequest) {
    // The first model has the right purpose but is switched off by the last argument; the second
    // is on but serves another purpose. Neither may stand in for a text model.
    auto client = client_with({model("fake", "off", ModelPurpose::Text, 0, false),
                               model("fake", "intent", ModelPurpose::Intent)});
    EXPECT_EQ(client->text_chat(hello()).error(), "No models configured for purpose: text");
    EXPECT_EQ(
        client->chat_with_fallback(hello(), ModelPurpose::Assistant, std::nullopt, std::nullopt)
            .error(),
        "No models configured for purpose: assistant");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AiClientTest, AnUnsetKeyVariableFailsTheAttemptBeforeAnyRequest) {
    env_.unset("FAKE_KEY");
    fake_.script("m", FakeModelScript::answering("x"));
    auto client = client_with({model("fake", "m", ModelPurpose::Text)});
    // The text names the provider by its display name, "Fake AI", whereas an unknown provider is
    // named by its id, as with "ghost".
    EXPECT_EQ(client->text_chat(hello()).error(), "API key not configured for provider: Fake AI");
    EXPECT_TRUE(fake_.requests().empty());
    // The variable is read at every call: setting it later is enough.
    env_.set("FAKE_KEY", "sk-later-key-0000");
    // The same client is used again, so the new key cannot come from a new config.
    EXPECT_EQ(client->text_chat(hello()).value(), "x");
    EXPECT_EQ(fake_.requests().at(0).header("Authorization"), "Bearer sk-later-key-0000");
}

TEST_F(AiClientTest, AKeyEchoedByTheProviderNeverLeavesTheClient) {
    // The echo is tried on three ways out of the client: the message of a JSON chat error, the
    // content of a successful answer, and the plain body of a speech error.
    std::string echo = "Incorrect API key provided: " + std::string(kKey);
    fake_.script("chat", FakeModelScript::api_error(401, echo));
    fake_.script("answer", FakeModelScript::answering("your key is " + std::string(kKey)));
    fake_.script("tts", FakeModelScript::replying(401, echo, "text/plain"));
    // One model for each purpose, so every call below reaches exactly the script meant for it.
    auto client = client_with({model("fake", "chat", ModelPurpose::Text, 1),
                               model("fake", "answer", ModelPurpose::Intent),
                               model("fake", "tts", ModelPurpose::Tts)});
    LogCapture log;
    auto chat = client->text_chat(hello());
    auto answer =
        client->chat_with_fallback(hello(), ModelPurpose::Intent, std::nullopt, std::nullopt);
    auto speech = client->text_to_speech("hi", std::nullopt);
    EXPECT_EQ(chat.error(), "API error: Incorrect API key provided: ***");
    EXPECT_EQ(answer.value(), "your key is ***");
    EXPECT_EQ(speech.error(), "TTS API error (401 Unauthorized): Incorrect API key provided: ***");
    // The attempts that fail also write their error to the log, so masking only the returned text
    // would not be enough.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(AiClientTest, TransportFailuresCarryTheClientsOwnText) {
    // The reply comes after 2 s and the client waits 200 ms, so the time limit is met long before
    // the answer.
    fake_.script("slow", FakeModelScript::answering("late", 2s));
    auto client = client_with({model("fake", "slow", ModelPurpose::Text)}, 200ms);
    auto timed_out = client->text_chat(hello());
    // The start of the text and the words "timed out" are checked apart, which leaves the wording
    // between them open.
    EXPECT_TRUE(timed_out.error().starts_with("request to " + fake_.base_url() +
                                              "/chat/completions failed: "))
        << timed_out.error();
    EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();

    AiConfig refused;
    refused.models = {model("closed", "m", ModelPurpose::Text)};
    // The port comes from free_tcp_port, so no server is expected to answer there. The key is a
    // literal here and needs no variable.
    refused.providers["closed"] =
        provider("Closed", "http://127.0.0.1:" + std::to_string(free_tcp_port()), "k");
    auto error = make_client(refused, env_.lookup())->text_chat(hello()).error();
    EXPECT_TRUE(error.starts_with("request to http://127.0.0.1:")) << error;

    // A URL that is not HTTP fails like any other transport error, with the endpoint's path
    // already appended to it in the text.
    refused.providers["closed"].base_url = "file:///etc";
    error = make_client(refused, env_.lookup())->text_chat(hello()).error();
    EXPECT_TRUE(error.starts_with("request to file:///etc/chat/completions failed: ")) << error;

    // A key that would break the header block is refused, without showing it.
    env_.set("FAKE_KEY", "sk-line\r\nX-Injected: 1");
    // The line break in the key would end the Authorization header and start another one. The
    // error text is compared whole, so it cannot hold any part of the key.
    error = client_with({model("fake", "m", ModelPurpose::Text)})->text_chat(hello()).error();
    EXPECT_EQ(error, "the API key holds characters a header cannot carry");
}

TEST_F(AiClientTest, EveryCallHasAConnectionOfItsOwn) {
    fake_.script("m", FakeModelScript::answering("ok"));
    auto client = client_with({model("fake", "m", ModelPurpose::Text)});
    // The calls run one after the other, so a client that kept its connection open could serve all
    // three over one; the count of three shows that it does not.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(client->text_chat(hello()));
    EXPECT_EQ(fake_.requests().size(), 3u);
    EXPECT_EQ(fake_.connection_count(), 3u);
}

// Bytes a provider sends beyond a reply's declared length, with it or after
// it, never become the answer of a later call.
TEST_F(AiClientTest, EveryCallReadsOnlyTheReplyToItsOwnRequest) {
    struct Case {
        std::string name;
        std::string tail;
        std::optional<std::chrono::milliseconds> tail_delay;
    };
    // A whole chat response that a client would accept if it took the bytes for the start of its
    // next reply.
    const std::string forged = raw_chat_response("m-0", "forged");
    // Without a delay the tail is part of the reply's own write; with 0 ms it is a write of its
    // own, and with 50 ms it can arrive after the client has read the reply.
    const std::vector<Case> cases = {
        {"a forged response in the reply's own write", forged, std::nullopt},
        {"a forged response right after the reply", forged, 0ms},
        {"a forged response 50 ms after the reply", forged, 50ms},
        {"1 MiB that are no response, 50 ms after", std::string(std::size_t{1} << 20, 'x'), 50ms},
    };
    // Many calls in a row give a late tail the chance to meet a later call: bytes left over from
    // "m-3" would show up as a wrong answer for "m-4".
    constexpr int kCalls = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ModelConfig> models;
        for (int i = 0; i < kCalls; ++i) {
            std::string name = fmt::format("m-{}", i);
            // Each model answers with its own name, so an answer taken from another call is
            // recognized.
            FakeModelScript script = FakeModelScript::answering("answer of " + name);
            script.tail = c.tail;
            script.tail_delay = c.tail_delay;
            fake_.script(name, script);
            models.push_back(model("fake", name, ModelPurpose::Text));
        }
        auto client = client_with(models);
        for (const ModelConfig& m : client->config().models) {
            // Each model is asked directly: with fallback, a failed call could be hidden by the
            // answer of the next model.
            AiResult answer = client->chat_completion(m, hello(), 0.1f, std::nullopt);
            // An error is turned into text that matches no expected answer, so a failure is
            // reported with its reason.
            EXPECT_EQ(answer ? *answer : "error: " + answer.error(), "answer of " + m.model);
        }
    }
}

TEST_F(AiClientTest, AFullProviderPoolAnswersBusyAtOnce) {
    FakeModelScript held = FakeModelScript::answering("done");
    // A held reply is kept back until release_held, so the test decides how long the call occupies
    // its thread.
    held.hold = true;
    fake_.script("held", held);
    // One thread and no queue: while one call runs, there is no place for a second.
    auto client =
        client_with({model("fake", "held", ModelPurpose::Text)}, 20s, ProviderPoolSize{1, 0});
    // Starts as an error, so the last checks cannot pass unless the thread has stored a real
    // answer.
    AiResult first = unexpected(std::string("not run"));
    std::thread waiting([&] { first = client->text_chat(hello()); });
    // Waits until the first call has reached the provider. Without this the second call could take
    // the only thread and be held itself.
    ASSERT_TRUE(eventually([&] { return fake_.held_count() == 1; }));
    EXPECT_EQ(client->text_chat(hello()).error(), AiClient::kBusyText);
    fake_.release_held();
    // Joining comes before `first` is read, since the other thread writes it without a lock.
    waiting.join();
    EXPECT_EQ(first.value(), "done");
    // The refused call sent nothing, so the held request is the only one recorded.
    EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(AiClientTest, NoMoreCallsReachProvidersAtOnceThanThePoolHasThreads) {
    FakeModelScript held = FakeModelScript::answering("ok");
    held.hold = true;
    fake_.script("held", held);
    // Two threads and eight places in the queue: of the five callers two run and three wait, so
    // none is refused as busy.
    auto client =
        client_with({model("fake", "held", ModelPurpose::Text)}, 20s, ProviderPoolSize{2, 8});
    std::vector<std::thread> callers;
    // Written by all the callers and read by the loop below at the same time, hence atomic.
    std::atomic<int> answered = 0;
    for (int i = 0; i < 5; ++i)
        callers.emplace_back([&] { answered += client->text_chat(hello()).has_value(); });
    std::size_t most_held = 0;
    // Each round releases what is held and so lets the next callers through: two, two, then one.
    // The expected number is worked out again at each look, since `answered` may still be rising:
    // with 3 answered it is min(2, 2) = 2, with 4 it is 1.
    while (answered < 5) {
        // Two at a time while enough callers are left, then the last one.
        auto expected = [&] { return std::min<std::size_t>(2, 5 - answered); };
        if (eventually([&] { return fake_.held_count() == expected(); }, 2s)) {
            most_held = std::max(most_held, fake_.held_count());
            fake_.release_held();
        }
        // Checked in every round, also when the wait above ran out of time, so a third call at the
        // provider stops the test.
        ASSERT_LE(fake_.held_count(), 2u);
        // Five callers may cause five requests at most; a sixth would mean that a call was sent
        // twice.
        ASSERT_LT(fake_.requests().size(), 6u);
    }
    for (auto& caller : callers) caller.join();
    // The limit alone would also hold with one call at a time; this shows that both threads were
    // really in use.
    EXPECT_EQ(most_held, 2u);
    EXPECT_EQ(fake_.requests().size(), 5u);
}

TEST_F(AiClientTest, SpeechSendsModelInputAndVoice) {
    // The length is given because the audio holds a zero byte, where a plain C string would end.
    // The bytes have to come back unchanged.
    fake_.script("tts-1", FakeModelScript::answering(std::string("RIFF\0\x01audio", 11)));
    auto client = client_with({model("fake", "tts-1", ModelPurpose::Tts)});
    EXPECT_EQ(client->text_to_speech("Hello \"you\"", "Arista-PlayAI").value(),
              std::string("RIFF\0\x01audio", 11));
    EXPECT_EQ(client->text_to_speech("Hi", std::nullopt).value().size(), 11u);
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/audio/speech");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"model":"tts-1","input":"Hello \"you\"","voice":"Arista-PlayAI"})");
    // An absent voice is sent as null, unlike the token limit of a chat, which is left out when
    // absent.
    EXPECT_EQ(requests[1].body, R"({"model":"tts-1","input":"Hi","voice":null})");
}

TEST_F(AiClientTest, SpeechFallsBackWithItsOwnErrorAndWarnLines) {
    // Speech quotes the body as it came, JSON and all, where a chat would take only the message
    // out of it.
    std::string error_body = R"({"error":{"message":"Invalid API Key"}})";
    fake_.script("tts-a", FakeModelScript::replying(401, error_body));
    fake_.script("tts-b", FakeModelScript::answering("audio"));
    auto client = client_with({model("fake", "tts-a", ModelPurpose::Tts, 1),
                               model("fake", "tts-b", ModelPurpose::Tts, 2)});
    LogCapture log;
    EXPECT_EQ(client->text_to_speech("text", "v").value(), "audio");
    std::string error = "TTS API error (401 Unauthorized): " + error_body;
    // A refused speech request is logged twice, first as an ERROR with the reply's text and then
    // as the WARN of the fallback. A chat logs only the WARN.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR zorv_biz_ui::ai::client: " + error,
                                        "WARN zorv_biz_ui::ai::client: TTS model tts-a failed: " +
                                            error + ", trying next..."}));
}

TEST_F(AiClientTest, SpeechErrorsNameTheStatusWithItsReasonAndTheBodyText) {
    struct Case {
        unsigned status;
        std::string body;
        std::string expected;
    };
    // An empty body still leaves the colon and the space, a status without a known reason gets a
    // placeholder, and a 302 is reported, not followed. Bytes that are not valid UTF-8 are
    // replaced one by one: \xff and \xfe each become the three bytes EF BF BD, the replacement
    // character.
    const std::vector<Case> cases = {
        {429, "slow", "TTS API error (429 Too Many Requests): slow"},
        {503, "", "TTS API error (503 Service Unavailable): "},
        {418, "tea", "TTS API error (418 I'm a teapot): tea"},
        {599, "x", "TTS API error (599 <unknown status code>): x"},
        {302, "moved", "TTS API error (302 Found): moved"},
        {500, "bad \xff\xfe end",
         "TTS API error (500 Internal Server Error): bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake_.script("tts", FakeModelScript::replying(c.status, c.body, "text/plain"));
        auto client = client_with({model("fake", "tts", ModelPurpose::Tts)});
        EXPECT_EQ(client->text_to_speech("t", std::nullopt).error(), c.expected);
    }
}

TEST_F(AiClientTest, SpeechWithoutModelsOrWhenAllFail) {
    // The only speech model is switched off, which counts as having none.
    auto none = client_with({model("fake", "off", ModelPurpose::Tts, 1, false)});
    {
        LogCapture log;
        EXPECT_EQ(none->text_to_speech("t", std::nullopt).error(), "No TTS models configured");
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "ERROR zorv_biz_ui::ai::client: No TTS models configured"});
    }
    EXPECT_TRUE(fake_.requests().empty());

    // Now both attempts fail before a request: "a" has no provider and "b" has no key.
    env_.unset("FAKE_KEY");
    auto failing = client_with(
        {model("ghost", "a", ModelPurpose::Tts, 1), model("fake", "b", ModelPurpose::Tts, 2)});
    LogCapture log;
    // The caller gets the error of the last model, while the closing "All TTS models failed"
    // appears only in the log.
    EXPECT_EQ(failing->text_to_speech("t", std::nullopt).error(),
              "API key not configured for provider: Fake AI");
    // An unknown provider gives a WARN alone, but a key that is not set gives an ERROR as well, so
    // "b" has two lines and "a" has one.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARN zorv_biz_ui::ai::client: TTS model a failed: Provider not found: ghost, "
                  "trying next...",
                  "ERROR zorv_biz_ui::ai::client: API key not configured for provider: Fake AI",
                  "WARN zorv_biz_ui::ai::client: TTS model b failed: API key not configured for "
                  "provider: Fake AI, trying next...",
                  "ERROR zorv_biz_ui::ai::client: All TTS models failed"}));
}

TEST_F(AiClientTest, AnEmptyAudioBodyIsASuccess) {
    fake_.script("tts", FakeModelScript::replying(200, "", "audio/mpeg"));
    auto client = client_with({model("fake", "tts", ModelPurpose::Tts)});
    // The status alone decides: a 200 without any audio is handed on as an empty string and not
    // treated as a failure.
    EXPECT_EQ(client->text_to_speech(std::string(5000, 'a'), std::nullopt).value(), "");
    // A long text is sent whole.
    EXPECT_EQ(nlohmann::json::parse(fake_.requests().at(0).body)["input"], std::string(5000, 'a'));
}

TEST_F(AiClientTest, ABaseUrlEndingInASlashGivesADoubledSlash) {
    fake_.script("m", FakeModelScript::answering("ok"));
    AiConfig config = config_with({model("fake", "m", ModelPurpose::Text)});
    // The path is appended as it is: "/v1/" and "/chat/completions" give "/v1//chat/completions".
    // The call still succeeds, as the fake accepts that target.
    config.providers["fake"].base_url += "/";
    EXPECT_EQ(make_client(config, env_.lookup())->text_chat(hello()).value(), "ok");
    EXPECT_EQ(fake_.requests().at(0).target, "/v1//chat/completions");
}

TEST(ProviderPoolSizeTest, ThreadsAndQueueTakeAtMostHalfTheHandlerThreads) {
    struct Case {
        unsigned handlers, threads, queue;
    };
    // Threads and queue get a quarter of the handlers each, rounded down: 32 / 4 = 8 and 5 / 4 =
    // 1. At least one thread is always kept, so 2 handlers give one thread and no queue, and a
    // single handler still gives one thread.
    for (const Case& c : std::vector<Case>{
             {32, 8, 8}, {512, 128, 128}, {5, 1, 1}, {4, 1, 1}, {2, 1, 0}, {1, 1, 0}}) {
        SCOPED_TRACE(c.handlers);
        ProviderPoolSize size = provider_pool_size_for(c.handlers);
        EXPECT_EQ(size.threads, c.threads);
        EXPECT_EQ(size.queue, c.queue);
    }
}

TEST_F(AiClientTest, MultipartPostsReachTheTranscriptionEndpoint) {
    fake_.script("whisper", FakeModelScript::answering(" hello there "));
    // No models are needed, as the form is posted through the client's HTTP layer directly.
    auto client = client_with({});
    // The audio holds a line break, two dashes and a zero byte, all of which mean something in
    // multipart framing or C strings. Comparing the data below shows that the part is not cut at
    // any of them.
    std::string audio("\x1a\x45\xdf\xa3\r\n--\0binary", 14);
    // The third member of a part is its file name. It is left empty for the plain fields, which
    // must then carry no filename at all; the one for the audio contains quotes, which must not
    // break the part's header.
    auto reply = client->http().post_form(fake_.base_url() + "/audio/transcriptions", kKey,
                                          {{"file", audio, "voice \"1\".webm", "audio/webm"},
                                           {"model", "whisper", "", ""},
                                           {"language", "de", "", ""}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(nlohmann::json::parse(reply->body)["text"], " hello there ");

    auto request = fake_.requests().at(0);
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_TRUE(request.header("Content-Type").starts_with("multipart/form-data; boundary="));
    // The boundary is taken from the request's own header, so the test does not depend on how the
    // client chooses it.
    auto parts = parse_form_data(request.header("Content-Type"), request.body);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].data, audio);
    EXPECT_TRUE(parts[0].filename.has_value());
    EXPECT_EQ(parts[0].content_type, "audio/webm");
    EXPECT_EQ(parts[1].name, "model");
    EXPECT_EQ(parts[1].data, "whisper");
    EXPECT_FALSE(parts[1].filename.has_value());
    EXPECT_EQ(parts[2].data, "de");
}

}  // namespace
}  // namespace zorv::testing

namespace zorv::testing {
namespace {

// The longest line of a capture, to show that nothing long reached the log.
std::size_t longest(const std::vector<std::string>& lines) {
    // An empty capture gives 0 and would pass any upper limit, so a caller should first check that
    // something was logged.
    std::size_t most = 0;
    for (const auto& line : lines) most = std::max(most, line.size());
    return most;
}

TEST_F(AiClientTest, RepliesAreReadUpToTheirLimitOnly) {
    auto client = client_with({});
    const std::string url = fake_.base_url() + "/audio/speech";
    fake_.script("exact", FakeModelScript::answering(std::string(100, 'a')));
    fake_.script("over", FakeModelScript::answering(std::string(101, 'a')));
    // An error reply is held to the JSON limit even where audio may be longer.
    fake_.script("long-error", FakeModelScript::replying(
                                   500, std::string(kMaxJsonReplyBytes + 1, 'e'), "text/plain"));
    // The limit is inclusive: 100 bytes under a limit of 100 are a full reply without a body
    // error.
    auto exact = client->http().post_json(url, kKey, R"({"model":"exact"})", 100);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->body.size(), 100u);
    EXPECT_EQ(exact->body_error, std::nullopt);

    auto over = client->http().post_json(url, kKey, R"({"model":"over"})", 100);
    // One byte too many is no transport failure: the reply is still there, and the excess is told
    // in body_error, so a caller has to look at both.
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->body_error, "reply from " + url + " is longer than 100 bytes");
    EXPECT_LE(over->body.size(), 100u);

    // The larger audio limit is passed on purpose; the 500 reply must still be stopped at the
    // smaller JSON limit.
    auto error =
        client->http().post_json(url, kKey, R"({"model":"long-error"})", kMaxAudioReplyBytes);
    ASSERT_TRUE(error) << error.error();
    EXPECT_EQ(error->status, 500u);
    EXPECT_EQ(error->body_error,
              fmt::format("reply from {} is longer than {} bytes", url, kMaxJsonReplyBytes));
    EXPECT_LE(error->body.size(), kMaxJsonReplyBytes);
}

TEST_F(AiClientTest, OverLongRepliesFailTheirModelAndTheNextOneIsTried) {
    // The text alone fills the limit, and the JSON around it takes the reply over. The speech
    // reply below is bare audio, so it needs one byte more than its limit.
    fake_.script("huge", FakeModelScript::answering(std::string(kMaxJsonReplyBytes, 'x')));
    fake_.script("good", FakeModelScript::answering("short"));
    fake_.script("tts-huge", FakeModelScript::answering(std::string(kMaxAudioReplyBytes + 1, 'a')));
    fake_.script("tts-good", FakeModelScript::answering("audio"));
    auto client = client_with({model("fake", "huge", ModelPurpose::Text, 1),
                               model("fake", "good", ModelPurpose::Text, 2),
                               model("fake", "tts-huge", ModelPurpose::Tts, 1),
                               model("fake", "tts-good", ModelPurpose::Tts, 2)});
    LogCapture log;
    EXPECT_EQ(client->text_chat(hello()).value(), "short");
    EXPECT_EQ(client->text_to_speech("t", std::nullopt).value(), "audio");
    const std::string base = fake_.base_url();
    // An over-long speech reply gives only the WARN line, without the ERROR that a refused status
    // gets.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  fmt::format("WARN zorv_biz_ui::ai::client: Model huge failed: reply from "
                              "{}/chat/completions is longer than {} bytes, trying next...",
                              base, kMaxJsonReplyBytes),
                  fmt::format("WARN zorv_biz_ui::ai::client: TTS model tts-huge failed: reply "
                              "from {}/audio/speech is longer than {} bytes, trying next...",
                              base, kMaxAudioReplyBytes)}));
}

TEST_F(AiClientTest, ErrorBodiesAreQuotedCutAtOneKibibyte) {
    // The key sits across the cut: it is masked before the cut, so no part of it shows.
    const std::string message =
        std::string(1020, 'm') + std::string(kKey) + std::string(20000, 'z');
    // The key starts at byte 1020. Masked first, the text is 1020 + 3 bytes and one "z" fills it
    // up to 1024. Cut first, the four bytes "sk-t" would remain and no longer match the key.
    const std::string masked_cut = std::string(1020, 'm') + "***" + std::string(1, 'z');
    fake_.script("chat", FakeModelScript::api_error(400, message));
    fake_.script("tts", FakeModelScript::replying(500, message, "text/plain"));
    auto client = client_with(
        {model("fake", "chat", ModelPurpose::Text), model("fake", "tts", ModelPurpose::Tts)});
    LogCapture log;
    EXPECT_EQ(client->text_chat(hello()).error(), "API error: " + masked_cut + "... (truncated)");
    EXPECT_EQ(client->text_to_speech("t", std::nullopt).error(),
              "TTS API error (500 Internal Server Error): " + masked_cut + "... (truncated)");
    // Without this check an empty capture would pass the length check that follows.
    EXPECT_FALSE(log.lines().empty());
    // Leaves room for the 1024 quoted bytes with the log prefix and the texts around them, but not
    // for the 20000 bytes of the reply.
    EXPECT_LT(longest(log.lines()), 1200u);

    // A cut inside a character moves back to its start; short bodies stay whole.
    EXPECT_EQ(quoted_error_body(std::string(1023, 'a') + "\u00e9", ""),
              std::string(1023, 'a') + "... (truncated)");
    EXPECT_EQ(quoted_error_body(std::string(1022, 'a') + "\u00e9", ""),
              std::string(1022, 'a') + "\u00e9");
}

}  // namespace
}  // namespace zorv::testing
