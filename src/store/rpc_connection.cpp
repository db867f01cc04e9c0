#include "store/rpc_connection.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/app_error.hpp"
#include "core/utf8.hpp"
#include "store/curl_easy_pool.hpp"
#include "store/kept_alive_http.hpp"

namespace zorv {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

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

// One easy handle of the HTTP connection with everything a transfer points
// at. Its options are set once; a call only sets the body (and the headers
// when the context differs from the last one), so the handle keeps its
// buffers and its place in the connection cache between calls.
struct PooledEasy {
    PooledEasy() = default;
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;
    ~PooledEasy() { curl_easy_cleanup(easy); }

    CURL* easy = nullptr;
    Transfer transfer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::optional<std::string> context;  // the one `headers` carries
    CurlHeaderList headers;

    // Ready for a POST of `body` (which must outlive the transfer).
    void start(const std::string& body) {
        transfer.body.clear();
        transfer.rejected_status = 0;
        error_buffer[0] = '\0';
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
};

// Idle handles of one HTTP connection, kept without being reset. The cap is
// above the handler threads (32 by default) times the reads a page keeps in
// flight, so a busy server does not throw handles away and build new ones.
class EasyHandlePool {
  public:
    static constexpr std::size_t kMaxIdle = 256;

    using Setup = std::function<bool(PooledEasy&)>;

    explicit EasyHandlePool(Setup setup) : setup_(std::move(setup)) {}
    EasyHandlePool(const EasyHandlePool&) = delete;
    EasyHandlePool& operator=(const EasyHandlePool&) = delete;

    // A handle with the connection's options, or null when none can be made.
    std::unique_ptr<PooledEasy> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        auto handle = std::make_unique<PooledEasy>();
        handle->easy = curl_easy_init();
        if (handle->easy == nullptr || !setup_(*handle)) return nullptr;
        return handle;
    }

    void give_back(std::unique_ptr<PooledEasy> handle) {
        if (!handle) return;
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
    }

    void clear() {
        std::lock_guard lock(mutex_);
        idle_.clear();
    }

  private:
    Setup setup_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledEasy>> idle_;
};

// The connection cache every handle (and every multi transfer) of one HTTP
// connection shares, so a connection opened by one handle serves the next
// call whichever handle makes it.
class SharedCache {
  public:
    SharedCache() : share_(curl_share_init()) {
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
            curl_share_cleanup(share_);
            share_ = nullptr;
        }
    }
    SharedCache(const SharedCache&) = delete;
    SharedCache& operator=(const SharedCache&) = delete;
    ~SharedCache() { curl_share_cleanup(share_); }

    CURLSH* get() const { return share_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedCache*>(self)->mutex_of(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedCache*>(self)->mutex_of(data).unlock();
    }
    std::mutex& mutex_of(curl_lock_data data) {
        auto index = static_cast<std::size_t>(data);
        return mutexes_[index < std::size(mutexes_) ? index : 0];
    }

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

class HttpConnection final : public RpcConnection {
  public:
    HttpConnection(std::string endpoint, std::chrono::milliseconds total_timeout)
        : endpoint_(std::move(endpoint)),
          total_timeout_(total_timeout),
          url_(curl_url(), &curl_url_cleanup),
          pool_([this](PooledEasy& handle) { return set_up(handle); }) {
        url_error_ = parse_endpoint();
    }
    ~HttpConnection() override {
        pool_.clear();  // every handle before the cache they share
    }

    bool usable() const { return cache_.get() != nullptr; }
    EasyHandlePool& pool() { return pool_; }

    Expected<nlohmann::json, RpcError> send(const std::string& context,
                                            const std::string& body) const override {
        if (auto refused = refusal(context)) return unexpected(std::move(*refused));
        auto handle = pool_.take();
        if (!handle) return unexpected(RpcError::network("failed to create an HTTP handle"));
        if (!use_context(*handle, context))
            return unexpected(RpcError::network("failed to allocate request headers"));
        handle->start(body);
        CURLcode rc = curl_easy_perform(handle->easy);
        auto reply = finish(*handle, rc);
        pool_.give_back(std::move(handle));
        return reply;
    }

    void send_each(const std::string& context, std::size_t count, const BodyAt& body_at,
                   std::size_t max_in_flight, const OnReply& on_reply) const override;

  private:
    // The request text of call `index` of a batch, or why it cannot be sent.
    Expected<std::string, RpcError> sendable_body(const std::string& context, const BodyAt& body_at,
                                                  std::size_t index) const {
        auto body = body_at(index);
        if (!body) return body;
        if (auto refused = refusal(context)) return unexpected(std::move(*refused));
        return body;
    }

    // Why no call can be sent with `context`, checked before a byte is sent.
    std::optional<RpcError> refusal(const std::string& context) const {
        if (url_error_) return url_error_;
        if (!is_header_safe(context)) {
            return RpcError::network(
                "failed to build the request: invalid value for header X-Zorv-Context");
        }
        return std::nullopt;
    }

    // The endpoint is parsed once; anything but an absolute http(s) URL with
    // a host fails every call, before a byte is sent.
    std::optional<RpcError> parse_endpoint() {
        if (!url_) return RpcError::network("failed to allocate a URL handle");
        if (CURLUcode rc = curl_url_set(url_.get(), CURLUPART_URL, endpoint_.c_str(), 0);
            rc != CURLUE_OK) {
            return RpcError::network(
                fmt::format("invalid URL '{}': {}", endpoint_, curl_url_strerror(rc)));
        }
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(url_.get(), CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(url_.get(), CURLUPART_HOST, &host, 0);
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
        if (scheme_text == "http") plain_ = plain_endpoint();
        return std::nullopt;
    }

    // The parts the kept-alive client needs, or none for a URL it leaves to
    // libcurl (one with a user name).
    std::unique_ptr<KeptAliveConnections> plain_endpoint() const {
        auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
            char* text = nullptr;
            if (curl_url_get(url_.get(), which, &text, flags) != CURLUE_OK || text == nullptr)
                return std::nullopt;
            std::string value = text;
            curl_free(text);
            return value;
        };
        if (part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0)) return nullptr;
        PlainHttpEndpoint plain;
        plain.host = part(CURLUPART_HOST, 0).value_or("");
        auto named_port = part(CURLUPART_PORT, 0);
        plain.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("80");
        plain.target = part(CURLUPART_PATH, 0).value_or("/");
        if (auto query = part(CURLUPART_QUERY, 0)) plain.target += "?" + *query;
        plain.host_header = plain.host;
        if (named_port) plain.host_header += ":" + *named_port;
        if (plain.host.size() > 2 && plain.host.front() == '[')
            plain.host = plain.host.substr(1, plain.host.size() - 2);
        return std::make_unique<KeptAliveConnections>(std::move(plain), total_timeout_);
    }

    // The options every call of a handle shares; the body comes per call.
    bool set_up(PooledEasy& handle) const {
        static const std::string kNoBody;
        CURL* easy = handle.easy;
        handle.transfer.easy = easy;
        handle.transfer.stop_on_bad_status = true;
        set_post_options(easy, url_.get(), "http,https", kNoBody, nullptr, handle.transfer,
                         handle.error_buffer);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &handle.transfer);
        curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, static_cast<long>(EasyHandlePool::kMaxIdle));
        return curl_easy_setopt(easy, CURLOPT_SHARE, cache_.get()) == CURLE_OK;
    }

    // Points the handle at the headers of `context`, building them only
    // when its last call had another.
    static bool use_context(PooledEasy& handle, const std::string& context) {
        if (handle.context == context) return true;
        CurlHeaderList headers = curl_header_list(
            {"Content-Type: application/json", header_line("X-Zorv-Context", context), "Expect:"});
        if (!headers) return false;
        curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, headers.get());
        handle.headers = std::move(headers);
        handle.context = context;
        return true;
    }

    Expected<nlohmann::json, RpcError> finish(PooledEasy& handle, CURLcode rc) const {
        if (handle.transfer.rejected_status != 0) {
            return unexpected(RpcError::network(
                "HTTP error: " + status_with_reason(handle.transfer.rejected_status)));
        }
        if (rc != CURLE_OK) {
            return unexpected(
                RpcError::network(fmt::format("request to {} failed: {}", endpoint_,
                                              curl_failure_text(rc, handle.error_buffer))));
        }
        return parse_reply_body(handle.transfer.body);
    }

    std::string endpoint_;
    std::chrono::milliseconds total_timeout_;
    UrlHandle url_;
    std::optional<RpcError> url_error_;
    SharedCache cache_;
    mutable EasyHandlePool pool_;
    // Plain http only: the overlapping reads' own kept-alive connections.
    std::unique_ptr<KeptAliveConnections> plain_;

    void send_each_kept_alive(const std::string& context, std::size_t count, const BodyAt& body_at,
                              std::size_t max_in_flight, const OnReply& on_reply) const;
};

// The calls of one send_each: up to `max_in_flight` transfers on one multi
// handle driven from the calling thread, and the replies not yet handed on,
// in index order.
class Batch {
  public:
    Batch() : multi_(curl_multi_init()) {
        if (multi_ != nullptr) {
            curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                              static_cast<long>(EasyHandlePool::kMaxIdle));
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        for (auto& slot : slots_) detach(slot);
        curl_multi_cleanup(multi_);
    }

    struct Slot {
        std::unique_ptr<PooledEasy> handle;  // while the request is in flight
        std::string body;
        std::optional<Expected<nlohmann::json, RpcError>> reply;
    };

    CURLM* multi() const { return multi_; }
    std::deque<Slot>& slots() { return slots_; }
    std::size_t in_flight = 0;

    // The slot whose transfer runs on `easy`.
    Slot* slot_of(CURL* easy) {
        for (auto& slot : slots_)
            if (slot.handle && slot.handle->easy == easy) return &slot;
        return nullptr;
    }

    // Takes the slot's handle off the multi handle and answers it.
    std::unique_ptr<PooledEasy> detach(Slot& slot) {
        if (slot.handle) {
            curl_multi_remove_handle(multi_, slot.handle->easy);
            --in_flight;
        }
        return std::move(slot.handle);
    }

  private:
    CURLM* multi_;
    std::deque<Slot> slots_;
};

void HttpConnection::send_each(const std::string& context, std::size_t count, const BodyAt& body_at,
                               std::size_t max_in_flight, const OnReply& on_reply) const {
    if (count == 0) return;
    if (plain_ && max_in_flight > 1) {
        send_each_kept_alive(context, count, body_at, max_in_flight, on_reply);
        return;
    }
    Batch batch;
    if (max_in_flight <= 1 || batch.multi() == nullptr) {
        RpcConnection::send_each(context, count, body_at, max_in_flight, on_reply);
        return;
    }
    // Replies that came early wait for the ones before them; this bounds how
    // many may wait.
    const std::size_t window = max_in_flight * 4;
    std::size_t issued = 0;     // requests started (or failed before sending)
    std::size_t delivered = 0;  // replies handed to on_reply
    auto& slots = batch.slots();
    while (delivered < count) {
        while (issued < count && batch.in_flight < max_in_flight && issued - delivered < window) {
            Batch::Slot& slot = slots.emplace_back();
            ++issued;
            auto body = sendable_body(context, body_at, issued - 1);
            if (!body) {
                slot.reply = unexpected(std::move(body).error());
                continue;
            }
            auto handle = pool_.take();
            if (!handle) {
                slot.reply = unexpected(RpcError::network("failed to create an HTTP handle"));
                continue;
            }
            if (!use_context(*handle, context)) {
                slot.reply = unexpected(RpcError::network("failed to allocate request headers"));
                pool_.give_back(std::move(handle));
                continue;
            }
            slot.body = std::move(*body);
            handle->start(slot.body);
            if (CURLMcode rc = curl_multi_add_handle(batch.multi(), handle->easy); rc != CURLM_OK) {
                slot.reply = unexpected(RpcError::network(
                    fmt::format("request to {} failed: {}", endpoint_, curl_multi_strerror(rc))));
                pool_.give_back(std::move(handle));
                continue;
            }
            slot.handle = std::move(handle);
            ++batch.in_flight;
        }

        while (!slots.empty() && slots.front().reply) {
            Batch::Slot slot = std::move(slots.front());
            slots.pop_front();
            on_reply(delivered++, std::move(*slot.reply));
        }
        if (delivered == count || batch.in_flight == 0) continue;

        int running = 0;
        if (CURLMcode rc = curl_multi_perform(batch.multi(), &running); rc != CURLM_OK) {
            // The multi handle broke: every call in flight fails with it.
            for (auto& slot : slots) {
                if (!slot.handle) continue;
                pool_.give_back(batch.detach(slot));
                slot.reply = unexpected(RpcError::network(
                    fmt::format("request to {} failed: {}", endpoint_, curl_multi_strerror(rc))));
            }
            continue;
        }
        bool finished_any = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(batch.multi(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Batch::Slot* slot = batch.slot_of(message->easy_handle);
            if (slot == nullptr) continue;
            CURLcode rc = message->data.result;
            auto handle = batch.detach(*slot);
            slot->reply = finish(*handle, rc);
            slot->body.clear();
            slot->body.shrink_to_fit();
            pool_.give_back(std::move(handle));
            finished_any = true;
        }
        if (!finished_any && running > 0) curl_multi_poll(batch.multi(), nullptr, 0, 1000, nullptr);
    }
}

// The overlapping reads over plain http, without libcurl: the same issue
// order, bound and reply order as the multi-handle form above. An exchange
// whose connection fails is made again through libcurl, so its failure reads
// exactly as a single call's would.
void HttpConnection::send_each_kept_alive(const std::string& context, std::size_t count,
                                          const BodyAt& body_at, std::size_t max_in_flight,
                                          const OnReply& on_reply) const {
    struct Slot {
        std::string body;  // kept for a retry through libcurl
        std::optional<Expected<nlohmann::json, RpcError>> reply;
    };
    KeptAliveBatch batch(*plain_);
    const std::size_t window = max_in_flight * 4;
    std::deque<Slot> slots;  // from index `delivered` on
    std::size_t issued = 0;
    std::size_t delivered = 0;
    auto on_end = [&](std::size_t index, KeptAliveResult result) {
        Slot& slot = slots[index - delivered];
        using End = KeptAliveResult::End;
        switch (result.end) {
            case End::Reply:
                slot.reply = parse_reply_body(result.body);
                break;
            case End::BadStatus:
                slot.reply = unexpected(
                    RpcError::network("HTTP error: " + status_with_reason(result.status)));
                break;
            case End::TimedOut:
                slot.reply = unexpected(RpcError::network(fmt::format(
                    "request to {} failed: Operation timed out after {} milliseconds with {} "
                    "bytes received",
                    endpoint_, result.elapsed_ms, result.bytes_received)));
                break;
            case End::Failed:
                slot.reply = send(context, slot.body);
                break;
        }
        slot.body = std::string();
    };
    while (delivered < count) {
        while (issued < count && batch.in_flight() < max_in_flight && issued - delivered < window) {
            Slot& slot = slots.emplace_back();
            std::size_t index = issued++;
            auto body = sendable_body(context, body_at, index);
            if (!body) {
                slot.reply = unexpected(std::move(body).error());
                continue;
            }
            if (!batch.start(index, batch.request_text(context, *body))) {
                slot.reply = send(context, *body);  // libcurl says why it cannot connect
                continue;
            }
            slot.body = std::move(*body);
        }
        while (!slots.empty() && slots.front().reply) {
            Slot slot = std::move(slots.front());
            slots.pop_front();
            on_reply(delivered++, std::move(*slot.reply));
        }
        if (delivered == count || batch.in_flight() == 0) continue;
        batch.wait(on_end);
    }
}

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
        CurlHeaderList headers =
            curl_header_list({"Content-Type: application/json", "Host: localhost", "Expect:"});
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
    auto first = connection->usable() ? connection->pool().take() : nullptr;
    if (!first) return unexpected(RpcError::network("failed to create the HTTP client"));
    connection->pool().give_back(std::move(first));
    return std::shared_ptr<RpcConnection>(std::move(connection));
}

void RpcConnection::send_each(const std::string& context, std::size_t count, const BodyAt& body_at,
                              std::size_t /*max_in_flight*/, const OnReply& on_reply) const {
    for (std::size_t i = 0; i < count; ++i) {
        auto body = body_at(i);
        if (!body) {
            on_reply(i, unexpected(std::move(body).error()));
            continue;
        }
        on_reply(i, send(context, *body));
    }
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

namespace {

// The string at the start of `text` (after its opening quote) without the
// JSON parser's byte-by-byte copy; none when it holds anything the full
// parser must judge (a \u escape, a control character, invalid UTF-8).
std::optional<std::string> quick_string(std::string_view& text) {
    std::string value;
    bool ascii = true;
    std::size_t i = 0;
    for (;;) {
        std::size_t start = i;
        while (i < text.size()) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ascii = ascii && c < 0x80;
            ++i;
        }
        value.append(text.data() + start, i - start);
        if (i == text.size() || static_cast<unsigned char>(text[i]) < 0x20) return std::nullopt;
        if (text[i++] == '"') break;
        if (i == text.size()) return std::nullopt;
        switch (text[i++]) {
            case '"':
                value += '"';
                break;
            case '\\':
                value += '\\';
                break;
            case '/':
                value += '/';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    text.remove_prefix(i);
    if (!ascii && !is_valid_utf8(value)) return std::nullopt;
    return value;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t'))
        text.remove_prefix(1);
}

// The record store's usual reply, an object of string members and small
// whole numbers with distinct plain names, read without the general parser
// (which copies every byte of a record's text one at a time); none for
// anything else, which the general parser reads as before.
std::optional<nlohmann::json> quick_reply(std::string_view text) {
    auto reply = nlohmann::json::object();
    skip_blanks(text);
    if (text.empty() || text.front() != '{') return std::nullopt;
    text.remove_prefix(1);
    for (;;) {
        skip_blanks(text);
        if (text.empty() || text.front() != '"') return std::nullopt;
        text.remove_prefix(1);
        auto name = quick_string(text);
        if (!name || reply.contains(*name)) return std::nullopt;
        skip_blanks(text);
        if (text.empty() || text.front() != ':') return std::nullopt;
        text.remove_prefix(1);
        skip_blanks(text);
        if (text.empty()) return std::nullopt;
        if (text.front() == '"') {
            text.remove_prefix(1);
            auto value = quick_string(text);
            if (!value) return std::nullopt;
            reply[*name] = std::move(*value);
        } else {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0 || digits > 18 || (digits > 1 && text.front() == '0'))
                return std::nullopt;
            std::uint64_t number = 0;
            for (std::size_t i = 0; i < digits; ++i)
                number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
            text.remove_prefix(digits);
            if (!text.empty() &&
                (text.front() == '.' || text.front() == 'e' || text.front() == 'E'))
                return std::nullopt;
            reply[*name] = number;
        }
        skip_blanks(text);
        if (text.empty()) return std::nullopt;
        char next = text.front();
        text.remove_prefix(1);
        if (next == '}') break;
        if (next != ',') return std::nullopt;
    }
    skip_blanks(text);
    if (!text.empty()) return std::nullopt;
    return reply;
}

}  // namespace

Expected<nlohmann::json, RpcError> parse_reply_body(std::string_view body) {
    if (auto quick = quick_reply(body)) return std::move(*quick);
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
