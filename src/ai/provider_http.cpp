#include "ai/provider_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "store/curl_common.hpp"

namespace zorv {

namespace {

// Where a reply's body goes while it arrives, up to its limit.
struct BodySink {
    CURL* easy;
    std::string* body;
    std::size_t success_limit;
    // Set when the body went beyond the limit of its status.
    std::optional<std::size_t> exceeded;

    std::size_t limit() const {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        bool success = status >= 200 && status <= 299;
        return success ? success_limit : std::min(success_limit, kMaxJsonReplyBytes);
    }
};

// Stops the transfer (by taking less than it was given) at the limit, so a
// long reply is never held whole.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    const std::size_t limit = sink.limit();
    if (sink.body->size() + n > limit) {
        sink.exceeded = limit;
        return 0;
    }
    sink.body->append(data, n);
    return n;
}

struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// One POST on a handle and a connection of its own; `set_body` adds the body
// options. A connection that served one call never serves another: a
// provider that sends more than its reply declares (a forged second
// response, even one that comes later) would otherwise have those bytes read
// as the reply to the next request, and no check before reuse can rule out
// bytes that are still on their way.
template <class SetBody>
Expected<ProviderReply, std::string> perform_post(
    std::chrono::milliseconds timeout, const std::string& url, std::string_view bearer_key,
    std::size_t max_reply_bytes, std::vector<std::string> header_lines, SetBody&& set_body) {
    // The key itself never goes into an error text.
    if (!is_header_safe(bearer_key))
        return unexpected(std::string("the API key holds characters a header cannot carry"));
    header_lines.push_back(fmt::format("Authorization: Bearer {}", bearer_key));
    // No "Expect: 100-continue" pause before larger bodies.
    header_lines.emplace_back("Expect:");
    CurlHeaderList headers = curl_header_list(header_lines);
    if (!headers) return unexpected(std::string("failed to allocate request headers"));

    ProviderReply reply;
    char error_buffer[CURL_ERROR_SIZE] = {};
    EasyHandle handle(curl_easy_init());
    if (!handle) return unexpected(std::string("failed to create an HTTP handle"));
    CURL* easy = handle.get();

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // No cached connection taken, and none left behind when the transfer ends.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Verbose output would print the Authorization header.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    BodySink sink{easy, &reply.body, max_reply_bytes, std::nullopt};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    // A reply that announces a longer body is refused before it is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_bytes));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    if (auto refused = set_body(easy)) return unexpected(std::move(*refused));

    CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string failure;
    if (sink.exceeded || rc == CURLE_FILESIZE_EXCEEDED) {
        failure = fmt::format("reply from {} is longer than {} bytes", url,
                              sink.exceeded.value_or(max_reply_bytes));
    } else if (rc != CURLE_OK) {
        failure = fmt::format("request to {} failed: {}", url,
                              error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc));
    }
    if (status == 0) return unexpected(failure.empty() ? "no reply from " + url : failure);
    reply.status = static_cast<unsigned>(status);
    if (rc != CURLE_OK) reply.body_error = std::move(failure);
    return reply;
}

}  // namespace

Expected<std::shared_ptr<const ProviderHttp>, std::string> ProviderHttp::create(
    std::chrono::milliseconds timeout) {
    const std::string failed = "Failed to create HTTP client";
    if (curl_global_status() != CURLE_OK) return unexpected(failed);
    // One handle up front proves that handles can be made at all.
    if (!EasyHandle(curl_easy_init())) return unexpected(failed);
    return std::shared_ptr<const ProviderHttp>(new ProviderHttp(timeout));
}

Expected<ProviderReply, std::string> ProviderHttp::post_json(const std::string& url,
                                                             std::string_view bearer_key,
                                                             const std::string& json_body,
                                                             std::size_t max_reply_bytes) const {
    return perform_post(timeout_, url, bearer_key, max_reply_bytes,
                        {"Content-Type: application/json"},
                        [&](CURL* easy) -> std::optional<std::string> {
                            curl_easy_setopt(easy, CURLOPT_POST, 1L);
                            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json_body.data());
                            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                             static_cast<curl_off_t>(json_body.size()));
                            return std::nullopt;
                        });
}

Expected<ProviderReply, std::string> ProviderHttp::post_form(const std::string& url,
                                                             std::string_view bearer_key,
                                                             const std::vector<FormPart>& parts,
                                                             std::size_t max_reply_bytes) const {
    // Freed after the transfer: the handle reads it while sending.
    std::unique_ptr<curl_mime, MimeFree> mime;
    auto build = [&](CURL* easy) -> std::optional<std::string> {
        const std::string failed = "failed to build the multipart body";
        mime.reset(curl_mime_init(easy));
        if (!mime) return failed;
        for (const FormPart& part : parts) {
            curl_mimepart* added = curl_mime_addpart(mime.get());
            if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
                curl_mime_data(added, part.data.data(), part.data.size()) != CURLE_OK ||
                (!part.filename.empty() &&
                 curl_mime_filename(added, part.filename.c_str()) != CURLE_OK) ||
                (!part.content_type.empty() &&
                 curl_mime_type(added, part.content_type.c_str()) != CURLE_OK))
                return failed;
        }
        // curl writes "Content-Type: multipart/form-data; boundary=..." itself.
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
        return std::nullopt;
    };
    return perform_post(timeout_, url, bearer_key, max_reply_bytes, {}, build);
}

}  // namespace zorv
