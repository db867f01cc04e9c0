/*
 * Turns each request the embedded server receives into a provider-style reply. The server calls
 * answer() on its own threads; that picks the endpoint from the end of the path, reads the model
 * name from the body and looks up the script stored for it. Test threads and server threads share
 * the script map, so both reach it under mutex_. Delays, holds and tails are only copied into the
 * FakeReply here; the server carries them out after answer() has returned.
 */
#include "support/fake_ai_provider.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace zorv::testing {

namespace {

using nlohmann::json;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value of `name=` in a header's parameters, unquoted.
std::optional<std::string> header_parameter(std::string_view header, std::string_view name) {
    std::size_t at = 0;
    while ((at = header.find(';', at)) != std::string_view::npos) {
        // Steps past this ';' so the next search moves on; text before the first ';' is never
        // taken for a parameter.
        std::string_view rest = trim(header.substr(++at));
        // The size test must come first, as rest[name.size()] is read next. The '=' test keeps a
        // search for filename from matching filename*=.
        if (rest.size() <= name.size() || !rest.starts_with(name) || rest[name.size()] != '=')
            continue;
        rest.remove_prefix(name.size() + 1);
        if (rest.starts_with('"')) {
            std::string value;
            for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
                // A backslash makes the next character literal, so an escaped quote joins the
                // value instead of ending it.
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value += rest[i];
            }
            return value;
        }
        return std::string(trim(rest.substr(0, rest.find(';'))));
    }
    return std::nullopt;
}

bool ends_with_path(std::string_view target, std::string_view path) {
    // Without a query, find() gives npos and substr() keeps the whole target.
    // /v1/chat/completions?x=1 matches /chat/completions.
    return target.substr(0, target.find('?')).ends_with(path);
}

std::string chat_reply(std::string_view model, std::string_view content) {
    // The fixed id, time and token counts make the reply depend on the two arguments alone. Having
    // an id also stops the server's with_call_id() from inserting the request's.
    json reply = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", model},
        {"choices",
         {{{"index", 0},
           {"message", {{"role", "assistant"}, {"content", content}}},
           {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}}},
    };
    return reply.dump();
}

}  // namespace

FakeModelScript FakeModelScript::api_error(unsigned status, std::string_view message) {
    return replying(
        status, json{{"error", {{"message", message}, {"type", "invalid_request_error"}}}}.dump());
}

std::vector<ReceivedPart> parse_form_data(std::string_view content_type, std::string_view body) {
    std::vector<ReceivedPart> parts;
    if (!content_type.starts_with("multipart/form-data")) return parts;
    auto boundary = header_parameter(content_type, "boundary");
    if (!boundary || boundary->empty()) return parts;
    const std::string delimiter = "--" + *boundary;
    // With boundary b and the body --b CRLF H: v CRLF CRLF xy CRLF --b--, the head ends at 9, data
    // starts at 13 and next is 15, so the data is xy. Then at becomes 17, the following delimiter,
    // and the "--" after it ends the loop.
    std::size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
        at += delimiter.size();
        if (body.substr(at, 2) == "--") break;
        std::size_t head_start = body.find("\r\n", at);
        std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_start == std::string_view::npos || head_end == std::string_view::npos) break;
        std::size_t data_start = head_end + 4;
        // The CRLF before a delimiter belongs to the delimiter, not to the data. A part with no
        // delimiter after it is dropped, while those already read are kept.
        std::size_t next = body.find("\r\n" + delimiter, data_start);
        if (next == std::string_view::npos) break;

        ReceivedPart part;
        std::string_view head = body.substr(head_start + 2, head_end - head_start - 2);
        while (!head.empty()) {
            std::size_t eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            // Moves on before the line is examined, so the continue below cannot loop for ever on
            // a line without a colon.
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(trim(line.substr(0, colon)));
            std::string_view value = trim(line.substr(colon + 1));
            // tolower() is undefined for negative values, hence the cast through unsigned char.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "content-disposition") {
                part.name = header_parameter(value, "name").value_or("");
                // Stays nullopt when absent, which tells a plain field from an uploaded file with
                // an empty name.
                part.filename = header_parameter(value, "filename");
            } else if (name == "content-type") {
                part.content_type = std::string(value);
            }
        }
        part.data = std::string(body.substr(data_start, next - data_start));
        parts.push_back(std::move(part));
        at = next + 2;
    }
    return parts;
}

std::string model_of(const RecordedRequest& request) {
    if (ends_with_path(request.target, "/audio/transcriptions")) {
        // The parts own their text, so the temporary header string need not outlive the call.
        for (const ReceivedPart& part :
             parse_form_data(request.header("Content-Type"), request.body))
            if (part.name == "model") return part.data;
        return {};
    }
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends in the empty name.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("model") && body["model"].is_string())
        return body["model"].get<std::string>();
    return {};
}

std::string raw_chat_response(std::string_view model, std::string_view content) {
    std::string body = chat_reply(model, content);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

FakeAiProvider::FakeAiProvider() {
    // The handler keeps `this`. As server_ can be neither copied nor moved, neither can the
    // provider, and the pointer stays with one object.
    server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

std::string FakeAiProvider::base_url() const {
    return server_.base_url() + "/v1";
}

void FakeAiProvider::script(std::string model, FakeModelScript script) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier script for the same model; a request already answered keeps the copy it
    // was given.
    scripts_.insert_or_assign(std::move(model), std::move(script));
}

std::vector<std::string> FakeAiProvider::models_asked() const {
    std::vector<std::string> models;
    // A request that names no model adds "", so positions match those of the requests read here.
    for (const RecordedRequest& request : requests()) models.push_back(model_of(request));
    return models;
}

FakeReply FakeAiProvider::answer(const RecordedRequest& request) const {
    enum class Endpoint { Chat, Speech, Transcription };
    Endpoint endpoint;
    if (ends_with_path(request.target, "/chat/completions"))
        endpoint = Endpoint::Chat;
    else if (ends_with_path(request.target, "/audio/speech"))
        endpoint = Endpoint::Speech;
    else if (ends_with_path(request.target, "/audio/transcriptions"))
        endpoint = Endpoint::Transcription;
    else
        return FakeReply::with_status(404, R"({"error":{"message":"Unknown request URL"}})");

    std::string model = model_of(request);
    std::optional<FakeModelScript> script;
    {
        // Copies the script out, so the reply is built without the lock while a test may replace
        // the entry.
        std::lock_guard lock(mutex_);
        if (auto it = scripts_.find(model); it != scripts_.end()) script = it->second;
    }
    if (!script) {
        script = FakeModelScript::api_error(
            404, "The model `" + model + "` does not exist or you do not have access to it.");
    }

    // These apply to error replies too, so a scripted failure can also be slow, held or followed
    // by a tail.
    FakeReply reply;
    reply.delay = script->delay;
    reply.hold = script->hold;
    reply.tail = script->tail;
    reply.tail_delay = script->tail_delay;
    // A set status, even 200, bypasses the endpoint's own format and leaves `answer` unused.
    if (script->status) {
        reply.status = *script->status;
        reply.body = script->body;
        reply.content_type = script->content_type;
        return reply;
    }
    switch (endpoint) {
        case Endpoint::Chat:
            reply.body = chat_reply(model, script->answer);
            break;
        case Endpoint::Speech:
            reply.body = script->answer;
            reply.content_type = "audio/mpeg";
            break;
        case Endpoint::Transcription:
            reply.body = json{{"text", script->answer}}.dump();
            break;
    }
    return reply;
}

}  // namespace zorv::testing
