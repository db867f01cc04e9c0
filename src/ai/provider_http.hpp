#pragma once
// The HTTP client of the AI providers, on libcurl: one POST per call with a
// bearer key, a time-out for the whole exchange, TLS verification on,
// redirects not followed, and a connection of its own for every call, closed
// when the call ends. Safe to use from many threads at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace zorv {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;
    // Both empty for a plain field.
    std::string filename;
    std::string content_type;
};

// The most read of one provider reply: a JSON reply (and any reply with an
// error status), and the audio of a speech reply. The reading stops there
// and the call fails with `body_error` set.
inline constexpr std::size_t kMaxJsonReplyBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxAudioReplyBytes = std::size_t{32} << 20;

struct ProviderReply {
    unsigned status = 0;
    std::string body;
    // Set when the exchange broke after the status line arrived, or the body
    // was longer than allowed: the body is incomplete, and this is why.
    std::optional<std::string> body_error;

    bool success() const { return status >= 200 && status <= 299; }
};

class ProviderHttp {
  public:
    // Fails with "Failed to create HTTP client" when libcurl cannot be set up.
    static Expected<std::shared_ptr<const ProviderHttp>, std::string> create(
        std::chrono::milliseconds timeout);

    ProviderHttp(const ProviderHttp&) = delete;
    ProviderHttp& operator=(const ProviderHttp&) = delete;

    // POST of a JSON text. The error is the client's own text when no reply
    // arrived (unusable URL, no connection, TLS, time-out before the status).
    // The key goes into the Authorization header and nowhere else. At most
    // `max_reply_bytes` of a successful reply's body are read, and at most
    // kMaxJsonReplyBytes of any other.
    Expected<ProviderReply, std::string> post_json(
        const std::string& url, std::string_view bearer_key, const std::string& json_body,
        std::size_t max_reply_bytes = kMaxJsonReplyBytes) const;

    // POST of a multipart/form-data body with the parts in order; libcurl
    // chooses the boundary. The reply is read as `post_json` reads it.
    Expected<ProviderReply, std::string> post_form(
        const std::string& url, std::string_view bearer_key, const std::vector<FormPart>& parts,
        std::size_t max_reply_bytes = kMaxJsonReplyBytes) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

  private:
    explicit ProviderHttp(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    std::chrono::milliseconds timeout_;
};

}  // namespace zorv
