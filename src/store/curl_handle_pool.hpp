#pragma once
// The libcurl pieces of the record store's HTTP connection: easy handles that
// keep their options between calls, a pool of idle ones, and the DNS and TLS
// session caches they all share. Internal to the store library.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/call_outcome.hpp"
#include "store/curl_common.hpp"
#include "store/rpc_connection.hpp"

namespace zorv {

// What one transfer collects. With `stop_on_bad_status` a final status
// outside 2xx ends the transfer before any byte of the body is read, the
// status kept in `rejected_status`.
//
// A body of a stated length is read as the call's reply (read_call_reply,
// against `call_id`) as its last byte comes, while libcurl still holds the
// connection for this transfer: a reply out of step ends the transfer there
// with an error, so libcurl closes the connection instead of handing it to
// the next transfer of its cache (which a later close could come too late
// for). `reply` keeps what was read, so the body is read once.
struct Transfer {
    CURL* easy = nullptr;
    bool stop_on_bad_status = false;
    long rejected_status = 0;
    std::string body;
    std::size_t sent_size = 0;  // of the request body
    std::uint64_t call_id = 0;
    std::optional<CallReply> reply;
    // How many times libcurl set out to send the request in this transfer:
    // twice when a reused connection broke before any byte of the answer
    // and it sent the request again on a new one.
    unsigned sends = 0;
};

// The write and header callbacks for a Transfer given as their user data.
std::size_t collect_transfer_body(char* data, std::size_t size, std::size_t count, void* user);
std::size_t check_transfer_status(char* data, std::size_t size, std::size_t count, void* user);
// The callback libcurl calls just before it sends a request
// (CURLOPT_PREREQFUNCTION), counting the transfer's sends.
int count_transfer_send(void* user, char* primary_ip, char* local_ip, int primary_port,
                        int local_port);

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
    void start(const RpcRequest& request);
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
    std::unique_ptr<PooledEasy> take();
    void give_back(std::unique_ptr<PooledEasy> handle);
    void clear();

  private:
    Setup setup_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledEasy>> idle_;
};

// The caches every handle of one HTTP connection shares across threads: the
// resolved host names and the TLS sessions, so a new connection of any handle
// skips the lookup and the full handshake. Open connections are not shared:
// libcurl does not support sharing its connection cache between threads that
// run transfers at once. Each pooled handle keeps its own connection instead,
// so the handle taken for the next call brings a connection that is already
// open.
class SharedCache {
  public:
    SharedCache();
    SharedCache(const SharedCache&) = delete;
    SharedCache& operator=(const SharedCache&) = delete;
    ~SharedCache();

    // Null when libcurl could not build it.
    CURLSH* get() const { return share_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
    std::mutex& mutex_of(curl_lock_data data);

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

}  // namespace zorv
