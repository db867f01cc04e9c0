/*
 * Sends record-store calls as HTTP POSTs over a Unix-domain socket. The factory at the end puts a
 * shared connection object into an RpcTransport; each send on it builds a URL and headers, runs
 * one transfer on a fresh libcurl handle and returns parsed JSON or an RpcError. The object holds
 * just the two paths, which no call changes; handle, reply and error buffer are locals of send.
 * Failures are told apart in the order they can occur: building the request, connecting, the
 * transfer, then the HTTP status, so that a body is parsed after a 2xx status alone.
 */
#include "support/unix_socket_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "core/app_error.hpp"
#include "core/utf8.hpp"
#include "store/curl_common.hpp"
#include "store/reply_body.hpp"
#include "store/rpc_connection.hpp"

namespace zorv::testing {

namespace {

// libcurl may hand over the body in several pieces, so each is appended. Returning anything but
// the full byte count would make it abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The buffer holds the more specific message when libcurl wrote one. It must start out zeroed, as
// an empty buffer is what selects the general text for the code.
std::string curl_failure_text(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

// The socket path replaces host and port.
class UnixSocketConnection final : public RpcConnection {
  public:
    UnixSocketConnection(std::string socket_path, std::string request_path)
        : socket_path_(std::move(socket_path)), request_path_(std::move(request_path)) {}

    // Every call goes out on a connection of its own, never sent again.
    Expected<nlohmann::json, RpcError> send(const std::string& /*context*/,
                                            const RpcRequest& request,
                                            Resend /*resend*/) const override {
        const std::string& body = request.body;
        if (curl_global_status() != CURLE_OK) {
            return unexpected(RpcError::network(fmt::format(
                "Failed to build request: {}", curl_easy_strerror(curl_global_status()))));
        }
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
        std::string url_text = "http://localhost" + request_path_;
        if (!url || request_path_.empty() || request_path_.front() != '/' ||
            curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
            return unexpected(RpcError::network(fmt::format(
                "Failed to build request: invalid request target '{}'", request_path_)));
        }
        // "Expect:" without a value removes the header libcurl may add by itself for larger
        // bodies, and with it the wait for a 100 Continue.
        CurlHeaderList headers =
            curl_header_list({"Content-Type: application/json", "Host: localhost", "Expect:"});
        // Declared after the URL and the header list, so it is cleaned up before them, while what
        // it refers to still exists.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        if (!headers || !easy) {
            return unexpected(
                RpcError::network("Failed to build request: failed to allocate the request"));
        }

        std::string reply;
        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket_path_.c_str());
        curl_easy_setopt(h, CURLOPT_CURLU, url.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the bytes, so the request must stay unchanged
        // until the transfer is over. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

        CURLcode rc = curl_easy_perform(h);
        // Stays 0 when no status line arrived, which the error text below relies on.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // The system's error says more than libcurl's code: a missing socket file gives ENOENT, a
        // file nobody listens on ECONNREFUSED.
        if (rc == CURLE_COULDNT_CONNECT) {
            long os_errno = 0;
            curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
            std::string reason = os_errno != 0
                                     ? os_error_text(std::error_code(static_cast<int>(os_errno),
                                                                     std::system_category()))
                                     : curl_failure_text(rc, error_buffer);
            return unexpected(RpcError::network(
                fmt::format("Failed to connect to {}: {}", socket_path_, reason)));
        }
        if (rc != CURLE_OK) {
            // A status line already read means the failure came with the body.
            const char* step = status == 0 ? "Request failed" : "Failed to read response body";
            return unexpected(RpcError::network(
                fmt::format("{}: {}", step, curl_failure_text(rc, error_buffer))));
        }
        // libcurl reports success for a transfer that ends in an HTTP error, so the status is
        // checked here. Redirects are not followed, so a 302 fails too.
        if (status < 200 || status > 299) {
            return unexpected(RpcError::network(fmt::format(
                "HTTP {} {} from {}: {}", status, http_reason_phrase(static_cast<unsigned>(status)),
                request_path_, utf8_lossy(reply))));
        }
        return parse_reply_body(reply);
    }

  private:
    std::string socket_path_;
    std::string request_path_;
};

}  // namespace

RpcTransport unix_socket_transport(std::string socket_path, std::string request_path,
                                   std::string context, std::string domain) {
    RpcTransport transport;
    transport.domain = std::move(domain);
    transport.context = std::move(context);
    transport.connection =
        std::make_shared<UnixSocketConnection>(std::move(socket_path), std::move(request_path));
    return transport;
}

}  // namespace zorv::testing
