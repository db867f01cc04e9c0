#include "store/rpc_connection.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/app_error.hpp"
#include "core/utf8.hpp"

namespace zorv {

namespace {

// curl_global_init is not thread-safe: run it once, before the first handle.
// With CURLOPT_NOSIGNAL (needed with many threads) curl leaves SIGPIPE alone,
// so a write to a connection the peer closed would end the process: ignore
// SIGPIPE unless the program has its own handler.
CURLcode curl_global_status() {
    static const CURLcode status = [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
    return status;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

HeaderList make_headers(std::initializer_list<std::string> lines) {
    HeaderList list(nullptr, &curl_slist_free_all);
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return HeaderList(nullptr, &curl_slist_free_all);
        (void)list.release();
        list.reset(next);
    }
    return list;
}

// Tab and every byte from 0x20 except DEL; anything else could split the
// header block and inject lines into the request.
bool is_valid_header_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// A header line for curl; "Name;" sends the header with an empty value
// ("Name:" alone would remove it).
std::string header_line(std::string_view name, std::string_view value) {
    if (value.empty()) return fmt::format("{};", name);
    return fmt::format("{}: {}", name, value);
}

struct Transfer {
    CURL* easy = nullptr;
    bool stop_on_bad_status = false;
    long rejected_status = 0;
    std::string body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->body.append(data, size * count);
    return size * count;
}

// At the end of each header block: a final status outside 2xx stops the
// transfer before any byte of the body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (transfer->stop_on_bad_status && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        bool interim = status >= 100 && status < 200;
        bool success = status >= 200 && status < 300;
        if (!interim && !success) {
            transfer->rejected_status = status;
            return 0;  // aborts with CURLE_WRITE_ERROR
        }
    }
    return size * count;
}

std::string curl_failure_text(CURLcode code, const char* error_buffer) {
    if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

std::string status_with_reason(long status) {
    return fmt::format("{} {}", status, http_reason_phrase(static_cast<unsigned>(status)));
}

// The options both connection kinds share: an HTTP/1.1 POST of `body` with
// `headers` to `url`, the reply body collected into `transfer`, curl's
// failure text into `error_buffer`. Everything handed over must outlive the
// transfer.
void set_post_options(CURL* easy, CURLU* url, const char* protocols, const std::string& body,
                      curl_slist* headers, Transfer& transfer, char* error_buffer) {
    curl_easy_setopt(easy, CURLOPT_CURLU, url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
}

// Idle easy handles of one transport. A handle keeps its connection cache
// across curl_easy_reset, so reusing handles reuses connections.
class EasyHandlePool {
  public:
    static constexpr std::size_t kMaxIdle = 16;

    EasyHandlePool() = default;
    EasyHandlePool(const EasyHandlePool&) = delete;
    EasyHandlePool& operator=(const EasyHandlePool&) = delete;
    ~EasyHandlePool() {
        for (CURL* easy : idle_) curl_easy_cleanup(easy);
    }

    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* easy = idle_.back();
                idle_.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* easy) {
        curl_easy_reset(easy);
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

  private:
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

class HttpConnection final : public RpcConnection {
  public:
    HttpConnection(std::string endpoint, std::chrono::milliseconds total_timeout)
        : endpoint_(std::move(endpoint)), total_timeout_(total_timeout) {}

    EasyHandlePool& pool() { return pool_; }

    Expected<nlohmann::json, RpcError> send(const std::string& context,
                                            const std::string& body) const override {
        // The endpoint is parsed on every call; anything but an absolute
        // http(s) URL with a host fails here, before a byte is sent.
        UrlHandle url(curl_url(), &curl_url_cleanup);
        if (!url) return unexpected(RpcError::network("failed to allocate a URL handle"));
        if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, endpoint_.c_str(), 0);
            rc != CURLUE_OK) {
            return unexpected(RpcError::network(
                fmt::format("invalid URL '{}': {}", endpoint_, curl_url_strerror(rc))));
        }
        if (auto refused = check_scheme_and_host(url.get())) return unexpected(*refused);
        if (!is_valid_header_value(context)) {
            return unexpected(RpcError::network(
                "failed to build the request: invalid value for header X-Zorv-Context"));
        }
        HeaderList headers = make_headers(
            {"Content-Type: application/json", header_line("X-Zorv-Context", context), "Expect:"});
        if (!headers) return unexpected(RpcError::network("failed to allocate request headers"));

        // Declared before the handle is taken: the handle points at them
        // until it is reset on its way back to the pool.
        Transfer transfer;
        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* easy = pool_.take();
        if (easy == nullptr)
            return unexpected(RpcError::network("failed to create an HTTP handle"));
        struct GiveBack {
            EasyHandlePool& pool;
            CURL* easy;
            ~GiveBack() { pool.give_back(easy); }
        } give_back{pool_, easy};

        transfer.easy = easy;
        transfer.stop_on_bad_status = true;
        set_post_options(easy, url.get(), "http,https", body, headers.get(), transfer,
                         error_buffer);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);

        CURLcode rc = curl_easy_perform(easy);
        if (transfer.rejected_status != 0) {
            return unexpected(
                RpcError::network("HTTP error: " + status_with_reason(transfer.rejected_status)));
        }
        if (rc != CURLE_OK) {
            return unexpected(RpcError::network(fmt::format("request to {} failed: {}", endpoint_,
                                                            curl_failure_text(rc, error_buffer))));
        }
        return parse_reply_body(transfer.body);
    }

  private:
    std::optional<RpcError> check_scheme_and_host(CURLU* url) const {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(url, CURLUPART_HOST, &host, 0);
        std::string scheme_text = scheme ? scheme : "";
        bool has_host = host != nullptr && host[0] != '\0';
        curl_free(scheme);
        curl_free(host);
        if (scheme_text != "http" && scheme_text != "https") {
            return RpcError::network(fmt::format(
                "invalid URL '{}': scheme '{}' is not http or https", endpoint_, scheme_text));
        }
        if (!has_host) {
            return RpcError::network(fmt::format("invalid URL '{}': no host", endpoint_));
        }
        return std::nullopt;
    }

    std::string endpoint_;
    std::chrono::milliseconds total_timeout_;
    mutable EasyHandlePool pool_;
};

// One connection a call, no time-out; the socket path replaces host and port.
class UnixSocketConnection final : public RpcConnection {
  public:
    UnixSocketConnection(std::string socket_path, std::string request_path)
        : socket_path_(std::move(socket_path)), request_path_(std::move(request_path)) {}

    Expected<nlohmann::json, RpcError> send(const std::string& /*context*/,
                                            const std::string& body) const override {
        if (curl_global_status() != CURLE_OK) {
            return unexpected(RpcError::network(fmt::format(
                "Failed to build request: {}", curl_easy_strerror(curl_global_status()))));
        }
        UrlHandle url(curl_url(), &curl_url_cleanup);
        std::string url_text = "http://localhost" + request_path_;
        if (!url || request_path_.empty() || request_path_.front() != '/' ||
            curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
            return unexpected(RpcError::network(fmt::format(
                "Failed to build request: invalid request target '{}'", request_path_)));
        }
        HeaderList headers =
            make_headers({"Content-Type: application/json", "Host: localhost", "Expect:"});
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        if (!headers || !easy) {
            return unexpected(
                RpcError::network("Failed to build request: failed to allocate the request"));
        }

        Transfer transfer;
        transfer.easy = easy.get();
        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket_path_.c_str());
        set_post_options(h, url.get(), "http", body, headers.get(), transfer, error_buffer);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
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
        if (status < 200 || status > 299) {
            return unexpected(
                RpcError::network(fmt::format("HTTP {} from {}: {}", status_with_reason(status),
                                              request_path_, utf8_lossy(transfer.body))));
        }
        return parse_reply_body(transfer.body);
    }

  private:
    std::string socket_path_;
    std::string request_path_;
};

}  // namespace

Expected<std::shared_ptr<RpcConnection>, RpcError> make_http_connection(
    std::string endpoint, std::chrono::milliseconds total_timeout) {
    if (CURLcode rc = curl_global_status(); rc != CURLE_OK) {
        return unexpected(RpcError::network(
            fmt::format("failed to initialise the HTTP client: {}", curl_easy_strerror(rc))));
    }
    auto connection = std::make_shared<HttpConnection>(std::move(endpoint), total_timeout);
    // One handle up front proves the client can be built at all.
    CURL* first = connection->pool().take();
    if (first == nullptr) {
        return unexpected(RpcError::network("failed to create the HTTP client"));
    }
    connection->pool().give_back(first);
    return std::shared_ptr<RpcConnection>(std::move(connection));
}

std::shared_ptr<RpcConnection> make_unix_socket_connection(std::string socket_path,
                                                           std::string request_path) {
    return std::make_shared<UnixSocketConnection>(std::move(socket_path), std::move(request_path));
}

std::string json_exception_message(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

Expected<nlohmann::json, RpcError> parse_reply_body(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& error) {
        // "parse error at line L, column C: <what>" becomes "<what> at line L column C".
        std::string message = json_exception_message(error);
        unsigned line = 0, column = 0;
        int consumed = 0;
        if (std::sscanf(message.c_str(), "parse error at line %u, column %u: %n", &line, &column,
                        &consumed) == 2 &&
            consumed > 0) {
            message =
                fmt::format("{} at line {} column {}", message.substr(consumed), line, column);
        }
        return unexpected(RpcError::deserialization("Failed to parse response: " + message));
    } catch (const nlohmann::json::exception& error) {
        // out_of_range: a number beyond double range; the reply is as unusable.
        return unexpected(RpcError::deserialization("Failed to parse response: " +
                                                    json_exception_message(error)));
    }
}

}  // namespace zorv
