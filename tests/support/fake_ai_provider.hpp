#pragma once
// A stand-in AI provider on a loopback port: the chat-completions, speech
// and transcription endpoints under base_url(), each model scripted (its
// answer, or an error status and body, and a delay), every request recorded
// (path, headers, body). A model without a script answers 404 with an API
// error body.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.hpp"

namespace zorv::testing {

struct FakeModelScript {
    // The chat content, the speech audio bytes or the transcription text.
    std::string answer;
    // Instead of a reply built from `answer`: this status and body as they are.
    std::optional<unsigned> status;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    // Wait for release_held() before replying.
    bool hold = false;
    // Raw bytes sent after the reply's declared body: in the reply's own
    // write, or with `tail_delay` set in a write of their own that long after.
    std::string tail;
    std::optional<std::chrono::milliseconds> tail_delay;

    static FakeModelScript answering(
        std::string answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        FakeModelScript script;
        script.answer = std::move(answer);
        script.delay = delay;
        return script;
    }
    static FakeModelScript replying(unsigned status, std::string body,
                                    std::string content_type = "application/json") {
        FakeModelScript script;
        script.status = status;
        script.body = std::move(body);
        script.content_type = std::move(content_type);
        return script;
    }
    // An OpenAI-style error object: {"error":{"message":...,"type":...}}.
    static FakeModelScript api_error(unsigned status, std::string_view message);
};

// One part of a multipart/form-data body.
struct ReceivedPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;  // "" when the part names none
    std::string data;
};

// The parts of a multipart/form-data body whose Content-Type header is
// `content_type`; empty when it is not one.
std::vector<ReceivedPart> parse_form_data(std::string_view content_type, std::string_view body);

class FakeAiProvider {
  public:
    FakeAiProvider();

    // "http://127.0.0.1:<port>/v1": the endpoints are below it.
    std::string base_url() const;

    void script(std::string model, FakeModelScript script);

    // Every request in arrival order; `target` is its path.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The "model" of each request, in arrival order (JSON member or form field).
    std::vector<std::string> models_asked() const;
    std::size_t connection_count() const { return server_.connection_count(); }

    // Requests of held models waiting right now, and letting them all go on.
    std::size_t held_count() const { return server_.held_count(); }
    void release_held() { server_.release_held(); }

  private:
    FakeReply answer(const RecordedRequest& request) const;

    FakeHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, FakeModelScript, std::less<>> scripts_;
};

// The model a recorded provider request names, or "".
std::string model_of(const RecordedRequest& request);

// A whole HTTP/1.1 200 chat-completion response, status line to body, as the
// raw bytes of a script's tail: a reply nobody asked for.
std::string raw_chat_response(std::string_view model, std::string_view content);

}  // namespace zorv::testing
