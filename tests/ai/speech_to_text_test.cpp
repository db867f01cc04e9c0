// Speech-to-text against the fake provider: the multipart request, the model
// fallback and the error texts.

#include "ai/speech_to_text.hpp"

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "support/fake_ai_provider.hpp"

namespace zorv::testing {
namespace {

// Sends recorded audio through speech_to_text to a scripted provider and checks the request, the
// order in which models are tried and the errors that come back. The fixture builds each client
// from a list of models and an environment that holds one key. A failed model leaves a warning and
// hands over to the next, the first usable reply ends the search, and the last error is returned
// when none is left. The decoding of a reply is also tested alone, on plain strings.
constexpr std::string_view kKey = "sk-stt-test-0123456789";

// Shares one provider and one environment per test. The key is set in the constructor, so it is
// there before any client is made.
class SpeechToTextTest : public ::testing::Test {
  protected:
    SpeechToTextTest() { env.set("STT_KEY", std::string(kKey)); }

    // Both providers point at the same server, so a request sent in spite of the missing key would
    // be noticed. The keys are written as ${...} references and are looked up in the test
    // environment, where UNSET_KEY has no value.
    std::shared_ptr<const AiClient> client_with(std::vector<ModelConfig> models) {
        AiConfig config;
        config.models = std::move(models);
        config.providers["fake"] = provider("Fake", fake.base_url(), "${STT_KEY}");
        config.providers["keyless"] = provider("Keyless", fake.base_url(), "${UNSET_KEY}");
        return make_client(std::move(config), env.lookup());
    }

    FakeAiProvider fake;
    TestEnv env;
};

// Audio with bytes a text would not hold: NUL, CR LF and a boundary-like line.
const std::string kAudio = std::string("OggS\0\x01\xff\r\n--x\r\n", 13) + "end";

TEST_F(SpeechToTextTest, SendsThePartsInOrderWithTheLanguageOnlyWhenGiven) {
    fake.script("whisper", FakeModelScript::answering("  Hello there\n"));
    auto client = client_with({model("fake", "whisper", ModelPurpose::Stt)});
    LogCapture log;

    // The transcript comes back exactly as the provider sent it, with its leading spaces and final
    // line break.
    EXPECT_EQ(speech_to_text(*client, kAudio, "voice_1.wav", std::nullopt).value(),
              "  Hello there\n");
    EXPECT_EQ(speech_to_text(*client, kAudio, "voice_2.webm", std::string("de")).value(),
              "  Hello there\n");

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/audio/transcriptions");
        // The header must carry the value taken from the environment, not the ${STT_KEY} text of
        // the config.
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));
        // Only the start is fixed, as the boundary after it is free to vary. The parts are split
        // below with the boundary each request names.
        EXPECT_TRUE(request.header("Content-Type").starts_with("multipart/form-data; boundary="))
            << request.header("Content-Type");
    }
    auto without = parse_form_data(requests[0].header("Content-Type"), requests[0].body);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].name, "file");
    EXPECT_EQ(without[0].filename, "voice_1.wav");
    EXPECT_EQ(without[0].content_type, "audio/webm");  // whatever the recording is
    // The audio must arrive byte for byte. It holds a NUL, line breaks and dashes, which would
    // expose text handling or a careless search for the boundary.
    EXPECT_EQ(without[0].data, kAudio);
    EXPECT_EQ(without[1].name, "model");
    // No filename marks the part as a plain form field; only the audio is sent as a file.
    EXPECT_EQ(without[1].filename, std::nullopt);
    EXPECT_EQ(without[1].content_type, "");
    EXPECT_EQ(without[1].data, "whisper");

    auto with = parse_form_data(requests[1].header("Content-Type"), requests[1].body);
    // The language is added as a third part after the other two. When it is not given, the part is
    // left out rather than sent empty.
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(with[0].filename, "voice_2.webm");
    EXPECT_EQ(with[1].data, "whisper");
    EXPECT_EQ(with[2].name, "language");
    EXPECT_EQ(with[2].filename, std::nullopt);
    EXPECT_EQ(with[2].data, "de");
    // A success logs nothing, and nothing ever logs the text or the audio.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SpeechToTextTest, AnAnswerWithoutTextMovesToTheNextModel) {
    // A 200 is not enough: a reply without "text" counts as a failure of that model. The extra
    // members in the reply of "b" do no harm.
    fake.script("a", FakeModelScript::replying(200, R"({"language":"en","duration":2.5})"));
    fake.script("b", FakeModelScript::replying(200, R"({"task":"x","text":"second","words":[]})"));
    // "b" is listed first but has priority 2, so "a" with priority 1 is asked before it. Priority
    // 0 would win over both, but "off" is disabled and "tts" serves another purpose.
    auto client = client_with({model("fake", "b", ModelPurpose::Stt, 2),
                               model("fake", "a", ModelPurpose::Stt, 1),
                               model("fake", "off", ModelPurpose::Stt, 0, false),
                               model("fake", "tts", ModelPurpose::Tts, 0)});
    LogCapture log;
    EXPECT_EQ(speech_to_text(*client, kAudio, "v.webm", std::nullopt).value(), "second");
    EXPECT_EQ(fake.models_asked(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"WARN zorv_biz_ui::ai::client: STT model a failed: error "
                                        "decoding response body, trying next..."}));
}

TEST_F(SpeechToTextTest, EveryModelFailingGivesTheLastError) {
    fake.script("denied", FakeModelScript::replying(401, "bad key", "text/plain"));
    fake.script("not-json", FakeModelScript::replying(200, "text: hi", "text/plain"));
    fake.script("text-number", FakeModelScript::replying(200, R"({"text":5})"));
    // Each model fails in its own way, and the priorities put "denied" last, so its error is the
    // one expected back.
    auto client = client_with({model("nowhere", "lost", ModelPurpose::Stt, 1),
                               model("keyless", "no-key", ModelPurpose::Stt, 2),
                               model("fake", "not-json", ModelPurpose::Stt, 3),
                               model("fake", "text-number", ModelPurpose::Stt, 4),
                               model("fake", "denied", ModelPurpose::Stt, 5)});
    LogCapture log;
    auto text = speech_to_text(*client, kAudio, "v.webm", std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "STT API error (401 Unauthorized): bad key");
    // Neither the unknown provider nor the missing key sends anything.
    EXPECT_EQ(fake.models_asked(), (std::vector<std::string>{"not-json", "text-number", "denied"}));
    const std::string warn = "WARN zorv_biz_ui::ai::client: STT model ";
    // The errors that are not returned can be found only in these warnings, one for each model in
    // the order tried. The last model's line has the same ending, although no model follows it.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  warn + "lost failed: Provider not found: nowhere, trying next...",
                  warn + "no-key failed: API key not configured for provider: Keyless, trying "
                         "next...",
                  warn + "not-json failed: error decoding response body, trying next...",
                  warn + "text-number failed: error decoding response body, trying next...",
                  warn + "denied failed: STT API error (401 Unauthorized): bad key, trying "
                         "next..."}));
}

// A disabled model and one for another purpose count as none at all. The error then has its own
// text, and there is no warning because no model was tried.
TEST_F(SpeechToTextTest, WithoutAnEnabledModelNothingIsSentOrLogged) {
    auto client = client_with({model("fake", "off", ModelPurpose::Stt, 1, false),
                               model("fake", "text", ModelPurpose::Text)});
    LogCapture log;
    auto text = speech_to_text(*client, kAudio, "v.webm", std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "No STT models configured");
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

// An empty text is a valid transcript, while a missing, null or wrongly capitalised member is an
// error.
TEST(TranscriptionReplyTest, OnlyATextMemberDecodes) {
    EXPECT_EQ(decode_transcription_reply(R"({"text":" a\nb ","x":[1,{}]})").value(), " a\nb ");
    EXPECT_EQ(decode_transcription_reply(R"({"text":""})").value(), "");
    // The decoder is strict about the whole body: anything after the object, or a second "text"
    // member, is refused even though a text could have been read.
    for (std::string_view body : {"", "null", "[]", R"({"text":null})", R"({"Text":"a"})",
                                  R"({"text":"a"} x)", R"({"text":"a","text":"b"})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decode_transcription_reply(body).error(), "error decoding response body");
    }
}

}  // namespace
}  // namespace zorv::testing
