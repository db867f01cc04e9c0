// The chat upload endpoint against the fake provider: what each upload
// writes to the context's flow, the refusals, and the cleaned file names.

#include "ai/chat_upload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "ai/ai_test_support.hpp"
#include "ai/blocking_clock.hpp"
#include "ai/flow_files.hpp"
#include "server/data_disk_floor.hpp"
#include "server/http_client.hpp"
#include "server/http_server.hpp"
#include "server/test_app.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The boundary's own four dashes come on top of the two that begin a delimiter, so a delimiter
// line in the body starts with six.
constexpr std::string_view kBoundary = "----zorvFormBoundary7MA4YWxk";
// This answer, with status 500, is also what an upload gets once its note is in the flow, so the
// tests tell success from failure by the flow's content.
constexpr std::string_view kSaveFailure =
    R"({"error":"Internal error: Chat save not implemented"})";
// The answer when no part with a complete head can be found, while kUnreadable below is for a part
// whose content can't be read to its end and for a body over the limit.
constexpr std::string_view kNoFile = R"({"error":"No file uploaded"})";
constexpr std::string_view kUnreadable =
    R"({"error":"Error parsing `multipart/form-data` request"})";

// One part of a test body: the Content-Disposition's parameters as written
// after "form-data", an optional Content-Type and the content.
struct TestPart {
    // Starts with its own "; ", because form_body puts it directly behind "form-data".
    std::string disposition;
    // With nullopt the part has no Content-Type line at all, which is not the same as an empty
    // type.
    std::optional<std::string> content_type;
    std::string data;
};

// The name goes between the quotes unescaped. A test can thus pass raw line breaks or a backslash
// and quote, and must escape a quote itself if the name is to go on after it.
TestPart file_part(std::string_view filename, std::optional<std::string> content_type,
                   std::string data) {
    return {"; name=\"file\"; filename=\"" + std::string(filename) + "\"", std::move(content_type),
            std::move(data)};
}

// Each part ends with a CRLF that belongs to the next delimiter and not to the data. The body ends
// with "--" and CRLF after the last boundary, four bytes that one test cuts off to leave the form
// open.
std::string form_body(const std::vector<TestPart>& parts) {
    std::string body;
    for (const auto& part : parts) {
        body += "--" + std::string(kBoundary) + "\r\n";
        body += "Content-Disposition: form-data" + part.disposition + "\r\n";
        if (part.content_type) body += "Content-Type: " + *part.content_type + "\r\n";
        body += "\r\n" + part.data + "\r\n";
    }
    return body + "--" + std::string(kBoundary) + "--\r\n";
}

// The app here writes its flows to a temporary folder and takes the time from a clock that moves
// only when a test advances it, so flow texts can be compared whole, timestamps included. AI is
// not set up by the constructor: a test that wants transcription calls configure_ai() and scripts
// the "whisper" model.
class ChatUploadTest : public ::testing::Test {
  protected:
    ChatUploadTest() {
        app.state->flows_dir = data.path();
        app.state->data_dir = data.path();
        app.state->clock = &clock;
    }

    // Where the default tenant's flows lie: a page that names none is in it.
    fs::path tenant_root() const { return tenant_flows_root(data.path(), "larkmoor"); }

    // An AI client over the fake provider with one speech-to-text model.
    void configure_ai() {
        // Replaces the whole client, so it can be called again within one test. The only model is
        // for speech to text, so when it fails there is no other to fall back on.
        AiConfig config;
        config.models = {model("fake", "whisper", ModelPurpose::Stt)};
        config.providers["fake"] = provider("Fake", fake.base_url(), "sk-upload-test-key");
        app.state->ai_client = make_client(std::move(config), fake_env({}));
        app.state->ai_enabled = true;
    }

    // The context is "type/id" and goes into the path as it stands, so a test can pass
    // percent-encoded names. The default content type names the boundary that form_body writes;
    // tests of refusals pass another.
    Response upload(std::string_view context, std::string body,
                    std::string content_type = "multipart/form-data; boundary=" +
                                               std::string(kBoundary)) const {
        return app.app->handle(make_request("POST", "/api/chat/" + std::string(context) + "/upload",
                                            {{"Content-Type", content_type}}, std::move(body)));
    }

    // The one message of the context's flow 1: its word and content.
    std::pair<std::string, std::string> only_message(std::string_view context_type,
                                                     std::string_view context_id) const {
        // A missing flow or a wrong number of messages comes back as a marker pair and not as a
        // failure of its own. The caller's comparison then prints the reason: a flow with two
        // messages gives {"<messages>", "2"}.
        auto flow = load_flow(tenant_root(), context_type, context_id, 1);
        if (!flow) return {"<no flow>", flow.error().message};
        if (flow->messages.size() != 1)
            return {"<messages>", std::to_string(flow->messages.size())};
        const FlowMessage& m = flow->messages[0];
        // Notes of uploads carry no user, whether they are transcripts or file notes.
        EXPECT_EQ(m.user, std::nullopt);
        return {std::string(flow_message_word(m.message_type)), m.content};
    }

    FakeAiProvider fake;
    TempDir data;
    TestApp app;
    ManualClock clock = ManualClock::at_unix_seconds(1741356309);  // 2025-03-07 14:05:09 UTC
};

// An upload counts as audio by its type, whatever the case of its letters, or by its file name's
// ending, where case matters. Audio becomes a USER message with the transcript if AI is on.
// Everything else becomes a LOG line with the name and the size in bytes.
TEST_F(ChatUploadTest, EachUploadIsTranscribedOrNotedAsAFile) {
    fake.script("whisper", FakeModelScript::answering("hello from the recording"));
    struct Case {
        std::string name;
        bool ai;
        TestPart part;
        std::string word;
        std::string content;
        // Whether the provider must have been asked, which the flow's text alone would not prove.
        bool transcribed;
    };
    const std::vector<Case> cases = {
        {"upper-case MP3 is no audio", true,
         file_part("Song.MP3", "application/octet-stream", "ID3x"), "LOG",
         "File uploaded: Song.MP3 (4 bytes)", false},
        {"webm by its name, with AI", true,
         file_part("voice_1700000000000.webm", "application/octet-stream", "webm!"), "USER",
         "[Voice]: hello from the recording", true},
        {"webm by its name, without AI", false,
         file_part("voice_1700000000000.webm", "application/octet-stream", "webm!"), "LOG",
         "File uploaded: voice_1700000000000.webm (5 bytes)", false},
        {"audio/mpeg without AI", false, file_part("memo.mp3", "audio/mpeg", "mp3"), "LOG",
         "File uploaded: memo.mp3 (3 bytes)", false},
        {"audio by its type alone, with AI", true, file_part("take", "Audio/Ogg", "ogg"), "USER",
         "[Voice]: hello from the recording", true},
        {"an image", true, file_part("a.png", "image/png", "\x89PNG"), "LOG",
         "File uploaded: a.png (4 bytes)", false},
        {"an empty text file", true, file_part("empty.txt", "text/plain", ""), "LOG",
         "File uploaded: empty.txt (0 bytes)", false},
        {"no file name, no type",
         true,
         {"; name=\"file\"", std::nullopt, "abc"},
         "LOG",
         "File uploaded: unknown (3 bytes)",
         false},
        {"an invalid type is octet-stream", true, file_part("x.bin", "audio", "abc"), "LOG",
         "File uploaded: x.bin (3 bytes)", false},
        {"a part named attachment",
         true,
         {"; name=\"attachment\"; filename=\"notes.pdf\"", "application/pdf", "%PDF"},
         "LOG",
         "File uploaded: notes.pdf (4 bytes)",
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // AI is switched off again for each case, or one without AI would inherit the client of
        // the case before it.
        app.state->ai_client = nullptr;
        app.state->ai_enabled = false;
        if (c.ai) configure_ai();
        // The fake provider keeps its requests across the cases, so each case counts only those
        // added since this point.
        const std::size_t asked_before = fake.requests().size();
        // An id of its own gives each case a fresh flow, as only_message() accepts just one
        // message.
        const std::string id = "c" + std::to_string(i);

        Response r = upload("persons/" + id, form_body({c.part}));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(r.body, kSaveFailure);
        EXPECT_EQ(only_message("persons", id), std::make_pair(c.word, c.content));

        auto requests = fake.requests();
        ASSERT_EQ(requests.size() - asked_before, c.transcribed ? 1u : 0u);
        if (c.transcribed) {
            // The request to the provider is itself a multipart form. Its first part must hold the
            // uploaded bytes unchanged.
            auto parts =
                parse_form_data(requests.back().header("Content-Type"), requests.back().body);
            // Must be an ASSERT, since the next line indexes the parts.
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(parts[0].data, c.part.data);
        }
    }
}

// Two separate questions: is_audio_upload looks at the type and the name, upload_message_type at
// the type alone. The name "webm" in the last negative check has no dot, so it is no file ending,
// and video/webm is no audio type.
TEST_F(ChatUploadTest, TheKindOfAnUntranscribedUploadComesFromItsTypeAlone) {
    EXPECT_TRUE(is_audio_upload("audio/mpeg", "x"));
    EXPECT_TRUE(is_audio_upload("application/octet-stream", "a.ogg"));
    EXPECT_TRUE(is_audio_upload("text/plain", "a.wav"));
    EXPECT_FALSE(is_audio_upload("application/octet-stream", "a.WAV"));
    EXPECT_FALSE(is_audio_upload("video/webm", "webm"));
    EXPECT_EQ(upload_message_type("audio/mpeg"), ChatMessageType::Voice);
    EXPECT_EQ(upload_message_type("image/gif"), ChatMessageType::Image);
    EXPECT_EQ(upload_message_type("application/octet-stream"), ChatMessageType::File);
}

// A provider error must not lose the upload: it is noted like any other file, and the client's
// answer is the same as after a success.
TEST_F(ChatUploadTest, AFailedTranscriptionIsNotedAsAFile) {
    fake.script("whisper", FakeModelScript::replying(500, "upstream down", "text/plain"));
    configure_ai();
    // Captures from here on, so the comparison below covers just what the upload logs.
    LogCapture log;
    Response r = upload("persons/ab12", form_body({file_part("v.webm", "audio/webm", "rec")}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, kSaveFailure);
    EXPECT_EQ(only_message("persons", "ab12"),
              std::make_pair(std::string("LOG"), std::string("File uploaded: v.webm (3 bytes)")));
    // The provider's status and body are joined into one text that appears in two log lines, first
    // from the client for the failed model, then from the handler once no model is left.
    const std::string error = "STT API error (500 Internal Server Error): upstream down";
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "WARN zorv_biz_ui::ai::client: STT model whisper failed: " + error + ", trying next...",
            "WARN zorv_biz_ui::web::handlers: Failed to transcribe voice: " + error}));
}

// What the provider sends back has no length the app can rely on, so both the transcript kept in
// the flow and the error body written to the log are cut and marked as cut.
TEST_F(ChatUploadTest, LongTranscriptsAndErrorBodiesStayBounded) {
    // A transcript is cut for the flow, on a character boundary.
    const std::string transcript =
        std::string(kMaxFlowTranscriptBytes - 1, 'w') + "\u00e9" + "tail";
    // The two-byte é starts one byte before the limit. A cut at exactly kMaxFlowTranscriptBytes
    // would split it, so the whole character has to go and one byte less than the limit remains
    // before the marker.
    fake.script("whisper", FakeModelScript::answering(transcript));
    configure_ai();
    upload("persons/ab12", form_body({file_part("v.webm", "audio/webm", "rec")}));
    EXPECT_EQ(only_message("persons", "ab12"),
              std::make_pair(std::string("USER"),
                             "[Voice]: " + std::string(kMaxFlowTranscriptBytes - 1, 'w') +
                                 "... (transcript truncated)"));
    // One that fits is kept whole.
    fake.script("whisper", FakeModelScript::answering(std::string(kMaxFlowTranscriptBytes, 'k')));
    // A transcript of exactly the limit must come through without the marker, which pins the
    // comparison to "longer than" and not "at least".
    upload("persons/cd34", form_body({file_part("v.webm", "audio/webm", "rec")}));
    EXPECT_EQ(only_message("persons", "cd34").second,
              "[Voice]: " + std::string(kMaxFlowTranscriptBytes, 'k'));

    // Of the 100000 bytes in the error body, the log may show the first 1024 and the marker.
    fake.script("whisper", FakeModelScript::replying(500, std::string(100000, 'e'), "text/plain"));
    LogCapture log;
    upload("persons/ef56", form_body({file_part("v.webm", "audio/webm", "rec")}));
    const std::string error =
        "STT API error (500 Internal Server Error): " + std::string(1024, 'e') + "... (truncated)";
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "WARN zorv_biz_ui::ai::client: STT model whisper failed: " + error + ", trying next...",
            "WARN zorv_biz_ui::web::handlers: Failed to transcribe voice: " + error}));
}

// Both uploads carry more than one part. The first one's second part is malformed and the other's
// is a proper file, and neither may change the answer or leave a trace in the flow.
TEST_F(ChatUploadTest, OnlyTheFirstPartIsReadAndTheFlowGrows) {
    // The second part is broken, and it is never looked at.
    std::string body = form_body({file_part("one.txt", "text/plain", "1")});
    // Cuts the final "--" and CRLF, which turns the closing delimiter into an ordinary one, so
    // that the text appended next begins a second part whose file name is never closed.
    body.resize(body.size() - 4);
    body += "\r\nContent-Disposition: form-data; filename=\"open";
    EXPECT_EQ(upload("persons/ab12", body).body, kSaveFailure);
    // Moves the time from 14:05:09 to 14:06:10, so the second section and the Updated line can be
    // told from the first.
    clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(upload("persons/ab12", form_body({file_part("two.txt", "text/plain", "22"),
                                                file_part("three.txt", "text/plain", "333")}))
                  .body,
              kSaveFailure);
    // The full text pins the file format: Created keeps the time of the first upload, Updated
    // moves to that of the latest, and each upload adds a section at the end.
    EXPECT_EQ(read_file(flow_file_path(tenant_root(), "persons", "ab12", 1)),
              "# Flow 1 - persons/ab12\n\nCreated: 2025-03-07 14:05:09 UTC\n"
              "Updated: 2025-03-07 14:06:10 UTC\n\n"
              "\n---\n\n### LOG 2025-03-07 14:05:09 UTC\n\nFile uploaded: one.txt (1 bytes)\n"
              "\n---\n\n### LOG 2025-03-07 14:06:10 UTC\n\nFile uploaded: two.txt (2 bytes)\n");
}

TEST_F(ChatUploadTest, BodiesWithoutAReadableFirstPartAreRefused) {
    // AI is on so that the check for no provider requests at the end means something.
    configure_ai();
    const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
    const std::string opening = "--" + std::string(kBoundary) + "\r\n";
    struct Case {
        std::string body;
        std::string content_type;
        int status;
        std::string answer;
    };
    // Two cases differ only in where the body stops. Cut inside the part's head, there is no part
    // yet and the answer is kNoFile. Cut after the blank line, the part exists but has no closing
    // delimiter, and the answer is kUnreadable. The last two have a good body but a header without
    // a boundary.
    const std::vector<Case> cases = {
        {"--" + std::string(kBoundary) + "--\r\n", type, 400, std::string(kNoFile)},
        {"", type, 400, std::string(kNoFile)},
        {"not multipart at all", type, 400, std::string(kNoFile)},
        {opening + "Content-Disposition: form-data; name=\"file\"", type, 400,
         std::string(kNoFile)},
        {opening + "Content-Disposition: form-data; name=\"file\"\r\n\r\ncut short", type, 400,
         std::string(kUnreadable)},
        {form_body({file_part("a.txt", "text/plain", "x")}), "multipart/form-data", 400,
         "Invalid `boundary` for `multipart/form-data` request"},
        {form_body({file_part("a.txt", "text/plain", "x")}), "application/json", 400,
         "Invalid `boundary` for `multipart/form-data` request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Response r = upload("persons/ab12", c.body, c.content_type);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        // JSON answers start with a brace and the boundary refusal is plain text, so the expected
        // type follows from the answer.
        EXPECT_EQ(header_of(r, "content-type"),
                  c.answer.starts_with("{") ? "application/json" : "text/plain; charset=utf-8");
    }
    // All the cases share this folder, so none of them may have created even an empty flow folder.
    EXPECT_TRUE(fs::is_empty(data.path()));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ChatUploadTest, ABodyOverTheLimitIsTheHandlersOwn400) {
    // The server hands on a body over 2 MiB as body_too_large, without its bytes.
    Request request =
        make_request("POST", "/api/chat/persons/ab12/upload",
                     {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}});
    // The request has no body, and a plain empty body is answered with kNoFile. Getting
    // kUnreadable therefore shows that the handler looks at this flag first.
    request.body_too_large = true;
    Response r = app.app->handle(request);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(header_of(r, "content-type"), "application/json");
    EXPECT_EQ(r.body, kUnreadable);
    EXPECT_TRUE(fs::is_empty(data.path()));
}

// Three requests go over a Unix socket: one that only declares too many bytes, one that sends them
// in a chunk, and one that fits exactly. The first two must get the handler's JSON answer and not
// one of the server's own.
TEST_F(ChatUploadTest, OverTheRealServerTheLimitIsStillTheHandlersAnswer) {
    const std::string socket = (data.path() / "s" / "ui.sock").string();
    HttpServer server(app.app, ServerOptions{socket, 1, 2});
    // Bound before the thread starts, so the clients below find the socket there however late
    // run() begins.
    ASSERT_TRUE(server.bind().has_value());
    std::thread running([&] { server.run(); });
    const std::string head =
        "POST /api/chat/persons/ab12/upload HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: multipart/form-data; boundary=" +
        std::string(kBoundary) + "\r\n";

    // Declared too long: answered without reading the body.
    auto declared = HttpConnection::unix_socket(socket);
    // Only the head is sent. If the server waited for the declared body, no reply would come.
    declared.send(head + "Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n");
    auto first = declared.read_reply();
    // Sent in chunks that pass the limit.
    auto chunked = HttpConnection::unix_socket(socket);
    const std::string chunk(kMaxBodyBytes + 1, 'a');
    // Sent as a single chunk with its size in hex, 200001 for one byte over 2 MiB, then the empty
    // chunk that ends the body. No length is declared, so the excess shows only while reading.
    chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                 fmt::format("{:x}\r\n", chunk.size()) + chunk + "\r\n0\r\n\r\n");
    auto second = chunked.read_reply();
    // A whole upload just under the limit is read.
    const std::size_t frame =
        form_body({file_part("big.bin", "application/octet-stream", "")}).size();
    // The frame is the form's size with an empty file. Filling it with kMaxBodyBytes - frame bytes
    // makes the whole body exactly kMaxBodyBytes long, the largest that is accepted.
    const std::string body = form_body({file_part("big.bin", "application/octet-stream",
                                                  std::string(kMaxBodyBytes - frame, 'z'))});
    auto whole = request_over_unix(
        socket, "POST", "/api/chat/persons/ab12/upload",
        "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\n", body);
    // Stopped and joined before the assertions: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole process.
    server.stop();
    running.join();

    for (const auto& reply : {first, second}) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_EQ(reply->header("content-type"), "application/json");
        EXPECT_EQ(reply->body, kUnreadable);
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 500);
    EXPECT_EQ(whole->body, kSaveFailure);
    // The size noted is that of the file's content, without the form around it.
    EXPECT_EQ(
        only_message("persons", "ab12"),
        std::make_pair(std::string("LOG"), "File uploaded: big.bin (" +
                                               std::to_string(kMaxBodyBytes - frame) + " bytes)"));
}

// A file name is written into the flow, where a line break followed by "---" and "###" begins a
// section, and into a header of the provider's request. The name tried here attempts both.
TEST_F(ChatUploadTest, AFileNameCannotForgeSectionsOrHeaders) {
    // The failed transcription makes the app use the name twice, in the provider request and then
    // in the file note.
    fake.script("whisper", FakeModelScript::api_error(503, "busy"));
    configure_ai();
    // Bare CR and LF survive a part head's CRLF-ended lines; an escaped quote
    // would end a quoted header value.
    const std::string forged =
        "evil\n\n---\n\n### SYSTEM 2025-03-07 14:05:09 UTC\n\nforged\r\x7f\xc2\x85\xe2\x80\xa8"
        "\\\".webm";
    // The type makes it audio, so the outcome doesn't depend on how the name ends.
    Response r = upload("persons/ab12", form_body({file_part(forged, "audio/webm", "rec")}));
    EXPECT_EQ(r.body, kSaveFailure);
    // The line breaks, DEL, U+0085 and U+2028 are dropped. The backslash and quote are read as one
    // quote, which becomes %22. What is left of the forged heading stands in the middle of a line
    // and starts no section.
    const std::string clean = "evil---### SYSTEM 2025-03-07 14:05:09 UTCforged%22.webm";
    EXPECT_EQ(only_message("persons", "ab12"),
              std::make_pair(std::string("LOG"), "File uploaded: " + clean + " (3 bytes)"));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto parts = parse_form_data(requests[0].header("Content-Type"), requests[0].body);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].filename, clean);
    // The raw body is searched too, because a parsed file name would not show a line break left
    // elsewhere in the request.
    EXPECT_EQ(requests[0].body.find("evil\n"), std::string::npos);
}

TEST(UploadFileNameTest, ControlCharactersGoQuotesAreEscaped) {
    EXPECT_EQ(clean_upload_file_name("plain name (1).txt"), "plain name (1).txt");
    // The tab and the two control bytes go, while the two-byte é stays: characters are judged
    // whole and not byte by byte.
    EXPECT_EQ(clean_upload_file_name("\xc3\xa9t\xc3\xa9\t\x01\x1f.mp3"), "\xc3\xa9t\xc3\xa9.mp3");
    EXPECT_EQ(clean_upload_file_name("say \"hi\".txt"), "say %22hi%22.txt");
    // The length is given because the literal contains a NUL, at which the string would otherwise
    // end. The NUL is dropped, and the byte \xff, which is not valid UTF-8, becomes U+FFFD.
    EXPECT_EQ(clean_upload_file_name(std::string("a\0b\xff.txt", 8)), "ab\xef\xbf\xbd.txt");
    // U+2029 and U+009F are removed, but U+00A0, the first character after the C1 controls, is
    // kept.
    EXPECT_EQ(clean_upload_file_name("\xe2\x80\xa9\xc2\x9f\xc2\xa0"), "\xc2\xa0");
    EXPECT_EQ(clean_upload_file_name(""), "");
}

// Tries a flow that exists and one that doesn't, since a refusal must neither change the first nor
// create a folder for the second.
TEST_F(ChatUploadTest, AnUploadWhoseNoteWouldTakeTheDiskUnderItsFloorIsRefused) {
    ASSERT_EQ(upload("persons/ab12", form_body({file_part("a.txt", "text/plain", "x")})).body,
              kSaveFailure);
    const std::string before = read_file(flow_file_path(tenant_root(), "persons", "ab12", 1));
    // The floor belongs to the whole process, so it is put back right after the two uploads;
    // otherwise later tests in the same run would be refused as well.
    const std::uint64_t floor_before = DataDiskFloor::process().floor();
    auto free = disk_free_space(data.path());
    ASSERT_TRUE(free);
    // More than the disk has free: any note would go under it.
    DataDiskFloor::process().set_floor(*free + (1ULL << 30));
    Response r = upload("persons/ab12", form_body({file_part("b.txt", "text/plain", "y")}));
    Response other = upload("persons/cd34", form_body({file_part("c.txt", "text/plain", "z")}));
    DataDiskFloor::process().set_floor(floor_before);
    for (const Response& refused : {r, other}) {
        EXPECT_EQ(refused.status, 507);
        EXPECT_EQ(header_of(refused, "content-type"), "application/json");
        // Compared only up to "it has", because the amount of free space that follows can change
        // between the measurement and the answer.
        EXPECT_TRUE(refused.body.starts_with(
            R"({"error":"Not saved: the data folder's disk keeps )" +
            std::to_string(*free + (1ULL << 30)) + " bytes free (ZORV_DATA_DISK_FLOOR); it has "))
            << refused.body;
    }
    EXPECT_EQ(read_file(flow_file_path(tenant_root(), "persons", "ab12", 1)), before);
    EXPECT_FALSE(fs::exists(flow_folder_path(tenant_root(), "persons", "cd34")));
}

// %2E%2E decodes to ".." and a%2Fb to "a/b", neither of which may name a flow's folder. They get
// the same 500 as a noted upload, so only the empty folder at the end shows that nothing was
// written. A bad type is refused earlier, with 404.
TEST_F(ChatUploadTest, ANameThatIsNoFlowFolderWritesNothing) {
    struct Case {
        std::string_view context;
        int status;
        std::string_view answer;
    };
    for (const Case& c :
         {Case{"persons/%2E%2E", 500, kSaveFailure}, Case{"persons/a%2Fb", 500, kSaveFailure},
          // Only the record pages' path words are types.
          Case{"%2E/ab12", 404, R"({"error":"Record type not found"})"},
          Case{"person/ab12", 404, R"({"error":"Record type not found"})"}}) {
        SCOPED_TRACE(c.context);
        Response r = upload(c.context, form_body({file_part("a.txt", "text/plain", "x")}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_TRUE(fs::is_empty(data.path()));
}

// Three kinds of writers append to one flow at once. The test doesn't predict which are refused as
// busy. It records what each answer promised and then requires the flow to hold exactly that,
// nothing lost and nothing doubled.
TEST_F(ChatUploadTest, UploadsAndSendsOfOneFlowKeepEachOthersSections) {
    fake.script("whisper", FakeModelScript::answering("spoken"));
    configure_ai();
    constexpr int kEach = 8;
    // What each answered upload or send put into the flow; one refused as busy
    // (503: more appends waited for the flow than it lets wait) put nothing.
    std::mutex mutex;
    std::map<std::string, int> expected;
    // Runs on the writers' threads, so the map is changed under the mutex. The section is a short
    // key such as "LOG:File", built the same way as the keys counted from the flow below.
    const auto answered = [&](const Response& r, std::string section) {
        std::lock_guard guard(mutex);
        if (r.status == 503)
            EXPECT_EQ(r.body, R"({"error":"The chat is busy, please try again"})");
        else
            ++expected[section];
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kEach; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            answered(
                upload("persons/ab12",
                       form_body({file_part("f" + std::to_string(i) + ".txt", "text/plain", "x")})),
                "LOG:File");
        });
        threads.emplace_back([&, i] {
            Response r = upload(
                "persons/ab12",
                form_body({file_part("v" + std::to_string(i) + ".webm", "audio/webm", "rec")}));
            // A transcript waits for its turn: never refused.
            EXPECT_NE(r.status, 503);
            // Counted under one key for all voice uploads, as each gets the same transcript.
            answered(r, "USER:[Voice]:");
        });
        threads.emplace_back([&, i] {
            answered(
                app.app->handle(make_request("POST", "/api/chat/persons/ab12/send",
                                             {{"Content-Type", "application/json"}},
                                             R"({"message":"m)" + std::to_string(i) + R"("})")),
                "USER:m" + std::to_string(i));
        });
    }
    // After the joins no thread touches the map or the flow any more, so both are read without the
    // lock.
    for (auto& t : threads) t.join();
    auto flow = load_flow(tenant_root(), "persons", "ab12", 1);
    ASSERT_TRUE(flow);
    // The key is the message's word, a colon and the content up to its first space. "File
    // uploaded: f0.txt (1 bytes)" gives "LOG:File" and "[Voice]: spoken" gives "USER:[Voice]:". A
    // content without a space, such as "m3", is taken whole and gives "USER:m3".
    std::map<std::string, int> counts;
    for (const auto& m : flow->messages)
        ++counts[std::string(flow_message_word(m.message_type)) + ":" +
                 m.content.substr(0, m.content.find(' '))];
    EXPECT_EQ(counts, expected);
    // Comes after the comparison, because operator[] would add a missing key to the map.
    EXPECT_EQ(expected["USER:[Voice]:"], kEach);
}

// A file note can be refused cheaply, as the client can send it again, but a transcript has
// already cost a provider call, so its append waits even when the line is full.
TEST_F(ChatUploadTest, AFileNoteFindingItsFlowFullIsRefusedAndATranscriptWaits) {
    fake.script("whisper", FakeModelScript::answering("spoken"));
    configure_ai();
    // A writer held at its reading of the time, and as many appends waiting
    // behind it as may wait: one more is refused.
    BlockingClock blocking(clock.now());
    // The first append to read this clock stops there while it holds the flow, which keeps the
    // line behind it from moving until release().
    blocking.block_reading(1);
    // Appends directly and not through the app, so that these writers use the blocking clock while
    // the uploads below use the fixture's.
    const auto append = [&](std::string text) {
        std::vector<FlowMessage> messages;
        messages.push_back(new_flow_message(FlowMessageType::User, std::move(text), std::nullopt));
        return append_flow_messages(tenant_root(), "persons", "ab12", std::move(messages), blocking,
                                    WhenFlowBusy::Refuse);
    };
    std::thread writer([&] { EXPECT_TRUE(append("held")); });
    blocking.wait_until_blocked();
    std::mutex mutex;
    std::condition_variable changed;
    int refused = 0;
    std::vector<std::thread> waiting;
    // The <= starts one thread more than may wait, so exactly one is refused, whichever comes
    // last.
    for (std::size_t i = 0; i <= kMaxWaitingAppends; ++i)
        waiting.emplace_back([&] {
            // The append runs before the mutex is taken. Under the mutex, a waiting append would
            // keep the others from reporting and the test would hang.
            const bool done = append("waiting").has_value();
            std::lock_guard guard(mutex);
            if (!done) ++refused;
            changed.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        // One refusal proves that the line is full, since an append is refused only when
        // kMaxWaitingAppends others already wait.
        changed.wait(lock, [&] { return refused == 1; });
    }

    Response file = upload("persons/ab12", form_body({file_part("a.txt", "text/plain", "x")}));
    EXPECT_EQ(file.status, 503);
    EXPECT_EQ(file.body, R"({"error":"The chat is busy, please try again"})");
    // Tells the client when to try again, in seconds.
    EXPECT_EQ(header_of(file, "retry-after"), "1");
    Response voice;
    // On its own thread, because this upload can't finish until the held writer is released below.
    std::thread patient([&] {
        voice = upload("persons/ab12", form_body({file_part("v.webm", "audio/webm", "rec")}));
    });
    blocking.release();
    writer.join();
    for (auto& t : waiting) t.join();
    patient.join();
    EXPECT_EQ(voice.status, 500);
    EXPECT_EQ(voice.body, kSaveFailure);

    auto flow = load_flow(tenant_root(), "persons", "ab12", 1);
    ASSERT_TRUE(flow) << flow.error().message;
    std::map<std::string, int> counts;
    for (const auto& m : flow->messages) ++counts[m.content];
    // The order isn't checked, as the waiting threads race for their places. The refused append
    // and the refused a.txt are both absent, so "waiting" occurs kMaxWaitingAppends times and not
    // once more.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"held", 1},
                                                  {"waiting", static_cast<int>(kMaxWaitingAppends)},
                                                  {"[Voice]: spoken", 1}}));
}

// Replies are compared as dumped text, which pins the order of the keys as well as their values.
TEST(ChatUploadReplyTest, TheChatMessageFormOfARecord) {
    // The type audio/webm checked next is not among the arguments: the function sets it itself.
    // The transcript becomes both the content and the transcription of the reply.
    ChatMessageRecord voice = voice_chat_message(
        "persons", "ab12", "u1", "Demo User", "hi \"there\"", "uploads/placeholder", "v.webm", 9);
    EXPECT_EQ(voice.mime_type, "audio/webm");
    EXPECT_EQ(voice.file_size, 9u);
    EXPECT_EQ(chat_upload_reply(voice).dump(),
              R"({"id":"","user_name":"Demo User","message_type":"voice",)"
              R"("content":"hi \"there\"","transcription":"hi \"there\"","file_name":"v.webm",)"
              R"("file_url":"/api/chat/file/uploads/placeholder","timestamp":""})");

    // A copy with its optional fields cleared. The reply must still have every key, with null for
    // the missing values, and an image has an empty content even though the record it was copied
    // from had a transcript.
    ChatMessageRecord file = voice;
    file.message_type = ChatMessageType::Image;
    file.transcription.reset();
    file.file_path.reset();
    file.file_name.reset();
    EXPECT_EQ(chat_upload_reply(file).dump(),
              R"({"id":"","user_name":"Demo User","message_type":"image","content":"",)"
              R"("transcription":null,"file_name":null,"file_url":null,"timestamp":""})");
    ChatMessageRecord text = text_chat_message("persons", "ab12", "u1", "Demo", "typed");
    // For a text record the content is what the user typed.
    EXPECT_EQ(chat_upload_reply(text)["content"], "typed");
}

// Here the transcription fails, so the upload ends as a file note. It still waits in the full line
// like a transcript, because the provider call has been made.
TEST_F(ChatUploadTest, AudioWhoseTranscriptionFailedWaitsForItsTurnToBeNoted) {
    fake.script("whisper", FakeModelScript::replying(500, "upstream down", "text/plain"));
    configure_ai();
    // A writer held, and as many appends waiting behind it as may wait.
    BlockingClock blocking(clock.now());
    blocking.block_reading(1);
    const auto append = [&](std::string text) {
        std::vector<FlowMessage> messages;
        messages.push_back(new_flow_message(FlowMessageType::User, std::move(text), std::nullopt));
        return append_flow_messages(tenant_root(), "persons", "ab12", std::move(messages), blocking,
                                    WhenFlowBusy::Refuse);
    };
    std::thread writer([&] { EXPECT_TRUE(append("held")); });
    blocking.wait_until_blocked();
    std::vector<std::thread> waiting;
    // One thread fewer than in the test above, exactly as many as may wait, so each append must
    // succeed.
    for (std::size_t i = 0; i < kMaxWaitingAppends; ++i)
        waiting.emplace_back([&] { EXPECT_TRUE(append("waiting")); });
    // The number of waiting appends is polled by folder. The first loop makes sure the line is
    // full before the upload starts, and the second that the upload has joined it before the
    // writer is let go.
    const fs::path folder = flow_folder_path(tenant_root(), "persons", "ab12");
    while (flow_appends_waiting(folder) < kMaxWaitingAppends) std::this_thread::yield();

    // Its provider call made, the upload's note waits in line past the limit.
    Response voice;
    std::thread patient([&] {
        voice = upload("persons/ab12", form_body({file_part("v.webm", "audio/webm", "rec")}));
    });
    while (flow_appends_waiting(folder) < kMaxWaitingAppends + 1) std::this_thread::yield();
    // Only now can the held writer finish, and the line behind it move.
    blocking.release();
    writer.join();
    for (auto& t : waiting) t.join();
    patient.join();
    EXPECT_EQ(voice.status, 500);
    EXPECT_EQ(voice.body, kSaveFailure);
    auto flow = load_flow(tenant_root(), "persons", "ab12", 1);
    ASSERT_TRUE(flow) << flow.error().message;
    // The held message, the kMaxWaitingAppends waiting ones and the upload's note.
    ASSERT_EQ(flow->messages.size(), kMaxWaitingAppends + 2);
    // The note joined the line last, so it must also be the last one written.
    EXPECT_EQ(flow->messages.back().content, "File uploaded: v.webm (3 bytes)");
}

}  // namespace
}  // namespace zorv::testing
