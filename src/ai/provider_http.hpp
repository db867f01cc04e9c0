#pragma once
// The HTTP client of the AI providers, on libcurl: one POST per call with a
// bearer key, a time-out for the whole exchange, TLS verification on,
// redirects not followed, and connections kept open between calls. Safe to
// use from many threads at once.

#include <chrono>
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

struct ProviderReply {
    unsigned status = 0;
    std::string body;
    // Set when the exchange broke after the status line arrived: the body
    // is incomplete, and this is why.
    std::optional<std::string> body_error;

    bool success() const { return status >= 200 && status <= 299; }
};

class ProviderHttp {
  public:
    // Fails with "Failed to create HTTP client" when libcurl cannot be set up.
    static Expected<std::shared_ptr<const ProviderHttp>, std::string> create(
        std::chrono::milliseconds timeout);

    ~ProviderHttp();
    ProviderHttp(const ProviderHttp&) = delete;
    ProviderHttp& operator=(const ProviderHttp&) = delete;

    // POST of a JSON text. The error is the client's own text when no reply
    // arrived (unusable URL, no connection, TLS, time-out before the status).
    // The key goes into the Authorization header and nowhere else.
    Expected<ProviderReply, std::string> post_json(const std::string& url,
                                                   std::string_view bearer_key,
                                                   const std::string& json_body) const;

    // POST of a multipart/form-data body with the parts in order; libcurl
    // chooses the boundary.
    Expected<ProviderReply, std::string> post_form(const std::string& url,
                                                   std::string_view bearer_key,
                                                   const std::vector<FormPart>& parts) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

    // The idle connections (defined in provider_http.cpp).
    struct HandlePool;

  private:
    explicit ProviderHttp(std::chrono::milliseconds timeout);

    std::chrono::milliseconds timeout_;
    std::unique_ptr<HandlePool> handles_;
};

}  // namespace zorv
