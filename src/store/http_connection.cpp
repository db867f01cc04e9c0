#include "store/http_connection.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include "core/request_deadline.hpp"
#include "store/call_outcome.hpp"
#include "store/kept_alive_call.hpp"
#include "store/kept_alive_reads.hpp"
#include "store/reply_body.hpp"
#include "store/services_log.hpp"
#include "store/store_address.hpp"

namespace zorv {

namespace {

// A header line for curl; "Name;" sends the header with an empty value
// ("Name:" alone would remove it).
std::string header_line(std::string_view name, std::string_view value) {
    if (value.empty()) return fmt::format("{};", name);
    return fmt::format("{}: {}", name, value);
}

// libcurl's own text of a failure, unless it quotes any part of the URL's
// user information: then its fixed text for the code.
std::string curl_failure_text(CURLcode code, const char* error_buffer,
                              const StoreAddress& address) {
    if (error_buffer == nullptr || error_buffer[0] == '\0') return curl_easy_strerror(code);
    return std::string(address.clean(error_buffer, curl_easy_strerror(code)));
}

}  // namespace

HttpConnection::HttpConnection(const std::string& endpoint, std::chrono::milliseconds total_timeout,
                               PoolClock pool_clock)
    : address_(endpoint),
      endpoint_(address_.shown()),
      total_timeout_(total_timeout),
      pool_clock_(pool_clock),
      url_(curl_url(), &curl_url_cleanup),
      pool_([this](PooledEasy& handle) { return set_up(handle); }) {
    url_error_ = parse_endpoint(endpoint);
}

HttpConnection::~HttpConnection() {
    pool_.clear();  // every handle before the cache they share
}

Expected<nlohmann::json, RpcError> HttpConnection::send(const std::string& context,
                                                        const RpcRequest& request,
                                                        Resend resend) const {
    return call(context, request, resend, {});
}

Expected<nlohmann::json, RpcError> HttpConnection::read(const std::string& context,
                                                        const RpcRequest& request,
                                                        const AnswerCheck& check) const {
    return call(context, request, Resend::IfUnanswered, check);
}

// libcurl sends a request again, on a new connection, whenever the kept-alive
// connection it went out on breaks before any byte of the answer, whatever
// the method; it has no setting against that. So a call that may change the
// store never goes out on a connection libcurl reuses: over plain http it
// goes through the kept-alive client, which sends it at most once; over https
// on a new connection, which libcurl never sends again.
Expected<nlohmann::json, RpcError> HttpConnection::call(const std::string& context,
                                                        const RpcRequest& request, Resend resend,
                                                        const AnswerCheck& check) const {
    if (auto refused = refusal(context)) return unexpected(std::move(*refused));
    auto limit = RequestDeadline::next_call_limit(total_timeout_);
    if (!limit) return unexpected(out_of_time());
    auto reply = resend == Resend::IfUnsent && plain_
                     ? send_call_kept_alive(*plain_, endpoint_, context, request)
                     : perform(context, request, resend, *limit, check);
    note_if_timed_out(reply);
    return reply;
}

Expected<nlohmann::json, RpcError> HttpConnection::perform(const std::string& context,
                                                           const RpcRequest& request, Resend resend,
                                                           std::chrono::milliseconds limit,
                                                           const AnswerCheck& check) const {
    // A call that may change the store never goes out on a connection
    // libcurl reuses (see call).
    Exchanged first = exchange(context, request, resend, resend == Resend::IfUnsent, limit);
    return call_course(resend, check, 0, std::move(first),
                       [&](const Exchanged&) { return exchange_again(context, request, resend); });
}

Expected<nlohmann::json, RpcError> HttpConnection::go_on(const ReadCall& read,
                                                         const std::string& context,
                                                         const RpcRequest& request,
                                                         const AnswerCheck& check,
                                                         std::size_t index, Exchanged first) const {
    bool handed_on = false;
    return call_course(
        Resend::IfUnanswered, check, index, std::move(first), [&](const Exchanged& previous) {
            if (!handed_on) {
                handed_on = true;
                log_services_event(
                    spdlog::level::debug,
                    fmt::format("{} #{} to {}: {}; sent again as a single call", read.method(),
                                index, endpoint_, rpc_error_text(previous.answer.error())));
            }
            return exchange_again(context, request, Resend::IfUnanswered);
        });
}

Exchanged HttpConnection::exchange_again(const std::string& context, const RpcRequest& request,
                                         Resend resend) const {
    auto limit = RequestDeadline::next_call_limit(total_timeout_);
    if (!limit) return Exchanged{unexpected(out_of_time()), ExchangeEnding::Settled, false, 0};
    return exchange(context, request, resend, true, *limit);
}

void HttpConnection::close_connection(PooledEasy& handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle.easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
        socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

Exchanged HttpConnection::exchange(const std::string& context, const RpcRequest& request,
                                   Resend resend, bool fresh,
                                   std::chrono::milliseconds limit) const {
    auto unsent = [](const char* why) {
        return Exchanged{unexpected(RpcError::network(why)), ExchangeEnding::Settled, false, 0};
    };
    auto handle = pool_.take();
    if (!handle) return unsent("failed to create an HTTP handle");
    if (!use_context(*handle, context)) return unsent("failed to allocate request headers");
    handle->start(request);
    curl_easy_setopt(handle->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle->easy, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    CURLcode rc = curl_easy_perform(handle->easy);
    if (fresh) curl_easy_setopt(handle->easy, CURLOPT_FRESH_CONNECT, 0L);
    Exchanged ended = finish(*handle, rc, request, resend);
    if (ended.ending != ExchangeEnding::OutOfStep) {
        pool_.give_back(std::move(handle));
    } else {
        close_connection(*handle);  // and the handle goes with it
    }
    return ended;
}

void HttpConnection::send_reads(const ReadCall& read, const std::string& context, std::size_t count,
                                const BodyAt& body_at, std::size_t max_in_flight,
                                const OnReply& on_reply, const AnswerCheck& check) const {
    if (count == 0) return;
    const OnReply noting = [&](std::size_t index, Expected<nlohmann::json, RpcError> reply) {
        note_if_timed_out(reply);
        on_reply(index, std::move(reply));
    };
    if (plain_ && max_in_flight > 1) {
        send_reads_kept_alive(
            *plain_, endpoint_, context, count,
            [&](std::size_t index) -> Expected<RpcRequest, RpcError> {
                auto call = sendable_call(context, body_at, index);
                if (!call) return unexpected(std::move(call).error());
                return std::move(call->request);
            },
            max_in_flight, noting,
            [&](std::size_t index, const RpcRequest& request, Exchanged ended) {
                return go_on(read, context, request, check, index, std::move(ended));
            });
        return;
    }
    send_reads_multi(read, context, count, body_at, max_in_flight, noting, check);
}

Expected<HttpConnection::SendableCall, RpcError> HttpConnection::sendable_call(
    const std::string& context, const BodyAt& body_at, std::size_t index) const {
    auto request = body_at(index);
    if (!request) return unexpected(std::move(request).error());
    if (auto refused = refusal(context)) return unexpected(std::move(*refused));
    auto limit = RequestDeadline::next_call_limit(total_timeout_);
    if (!limit) return unexpected(out_of_time());
    return SendableCall{std::move(*request), *limit};
}

RpcError HttpConnection::out_of_time() const {
    return RpcError::timeout(fmt::format(
        "request to {} not sent: the request's time for the record store has run out", endpoint_));
}

void HttpConnection::note_if_timed_out(const Expected<nlohmann::json, RpcError>& reply) {
    if (!reply && reply.error().timed_out) RequestDeadline::note_timed_out();
}

std::optional<RpcError> HttpConnection::refusal(const std::string& context) const {
    if (url_error_) return url_error_;
    if (!is_header_safe(context)) {
        return RpcError::network(
            "failed to build the request: invalid value for header X-Zorv-Context");
    }
    return std::nullopt;
}

// The endpoint is parsed once; anything but an absolute http(s) URL with a
// host fails every call, before a byte is sent.
std::optional<RpcError> HttpConnection::parse_endpoint(const std::string& url) {
    if (!url_) return RpcError::network("failed to allocate a URL handle");
    if (CURLUcode rc = curl_url_set(url_.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        // Not even its parts can be told safely: none of it is written.
        return RpcError::network(
            fmt::format("invalid record store URL: {}", curl_url_strerror(rc)));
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
        return RpcError::network(fmt::format("invalid URL '{}': scheme '{}' is not http or https",
                                             endpoint_, scheme_text));
    }
    if (!has_host) {
        return RpcError::network(fmt::format("invalid URL '{}': no host", endpoint_));
    }
    if (scheme_text == "http") plain_ = plain_endpoint();
    return std::nullopt;
}

// The parts the kept-alive client needs, or none for a URL it leaves to
// libcurl (one with a user name).
std::unique_ptr<KeptAliveConnections> HttpConnection::plain_endpoint() const {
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
    return std::make_unique<KeptAliveConnections>(std::move(plain), total_timeout_, pool_clock_);
}

// The options every call of a handle shares: an HTTP/1.1 POST to the
// endpoint, the reply body collected into the handle's transfer and curl's
// failure text into its error buffer; the body comes per call.
bool HttpConnection::set_up(PooledEasy& handle) const {
    static const std::string kNoBody;
    CURL* easy = handle.easy;
    handle.transfer.easy = easy;
    handle.transfer.stop_on_bad_status = true;
    curl_easy_setopt(easy, CURLOPT_CURLU, url_.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when a call ends (its time ran out) is
    // left to finish on its own thread instead of being waited for.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kNoBody.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_transfer_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &handle.transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle.error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &check_transfer_status);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &handle.transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &count_transfer_send);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &handle.transfer);
    // A handle talks to one endpoint, one transfer at a time: one open
    // connection is all it keeps, and never past the kept-alive client's age.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(KeptAliveConnections::kMaxIdleAge.count()));
    return curl_easy_setopt(easy, CURLOPT_SHARE, cache_.get()) == CURLE_OK;
}

// Points the handle at the headers of `context`, building them only when its
// last call had another.
bool HttpConnection::use_context(PooledEasy& handle, const std::string& context) {
    if (handle.context == context) return true;
    CurlHeaderList headers = curl_header_list(
        {"Content-Type: application/json", header_line("X-Zorv-Context", context), "Expect:"});
    if (!headers) return false;
    curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, headers.get());
    handle.headers = std::move(headers);
    handle.context = context;
    return true;
}

Exchanged HttpConnection::finish(PooledEasy& handle, CURLcode rc, const RpcRequest& request,
                                 Resend resend) const {
    CallEnd ended;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    ended.request_sent =
        uploaded > 0 && static_cast<std::size_t>(uploaded) == handle.transfer.sent_size;
    bool out_of_step = false;
    if (long rejected = handle.transfer.rejected_status; rejected != 0) {
        ended.status = static_cast<unsigned>(rejected);
        ended.answer = unexpected(RpcError::network(
            fmt::format("HTTP error: {} {}", rejected, http_reason_phrase(ended.status))));
    } else {
        long status = 0;
        curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &status);
        ended.status = static_cast<unsigned>(status);
        // A reply read whole was read as its last byte came; one out of
        // step ended the transfer there (with CURLE_WRITE_ERROR).
        std::optional<CallReply> read = std::move(handle.transfer.reply);
        handle.transfer.reply.reset();
        if (read && (rc == CURLE_OK || read->out_of_step)) {
            ended.answer = std::move(read->answer);
            out_of_step = read->out_of_step;
        } else if (rc != CURLE_OK) {
            std::string text = fmt::format("request to {} failed: {}", endpoint_,
                                           curl_failure_text(rc, handle.error_buffer, address_));
            ended.answer =
                unexpected(rc == CURLE_OPERATION_TIMEDOUT ? RpcError::timeout(std::move(text))
                                                          : RpcError::network(std::move(text)));
        } else {
            CallReply reply = read_call_reply(handle.transfer.body, request);
            ended.answer = std::move(reply.answer);
            out_of_step = reply.out_of_step;
        }
    }
    return Exchanged{call_outcome(std::move(ended), resend),
                     out_of_step ? ExchangeEnding::OutOfStep : ExchangeEnding::Settled,
                     handle.transfer.sends != 0, handle.transfer.sends};
}

Expected<std::shared_ptr<RpcConnection>, RpcError> make_http_connection(
    std::string endpoint, std::chrono::milliseconds total_timeout) {
    if (CURLcode rc = curl_global_status(); rc != CURLE_OK) {
        return unexpected(RpcError::network(
            fmt::format("failed to initialise the HTTP client: {}", curl_easy_strerror(rc))));
    }
    auto connection = std::make_shared<HttpConnection>(
        endpoint, total_timeout, [] { return std::chrono::steady_clock::now(); });
    // One handle up front proves the client can be built at all.
    auto first = connection->usable() ? connection->pool().take() : nullptr;
    if (!first) return unexpected(RpcError::network("failed to create the HTTP client"));
    connection->pool().give_back(std::move(first));
    return std::shared_ptr<RpcConnection>(std::move(connection));
}

}  // namespace zorv
