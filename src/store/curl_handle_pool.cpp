/*
 * Runs the libcurl side of a pooled call. take() lends a handle whose options setup_ has set,
 * start() clears what the last transfer left and points curl at the new body, and the callbacks
 * then fill the handle's Transfer as the exchange goes on. give_back() keeps the handle for the
 * next call with its options intact. The pool's mutex guards its idle list, while SharedCache
 * gives libcurl the locks for data used across threads.
 */
#include "store/curl_handle_pool.hpp"

#include <string_view>

namespace zorv {

std::size_t collect_transfer_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->body.append(data, size * count);
    curl_off_t length = -1;
    // The length stays -1 for a reply that states none, such as a chunked one, and `reply` is left
    // empty for finish() to read the body. With 120 bytes stated and pieces of 100 and 20, the
    // first call skips this and the second reads the whole.
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0 && static_cast<std::uint64_t>(length) == transfer->body.size()) {
        RpcRequest call;
        call.id = transfer->call_id;
        transfer->reply = read_call_reply(transfer->body, call);
        if (!keeps_connection(*transfer->reply)) return 0;  // aborts with CURLE_WRITE_ERROR
    }
    return size * count;
}

// Called for each header line; the end of a header block is where the
// status is known.
std::size_t check_transfer_status(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (transfer->stop_on_bad_status && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        // A 100 Continue block is followed by another header block, so it must not end the
        // transfer; a 302 or 500 does.
        bool interim = status >= 100 && status < 200;
        bool success = status >= 200 && status < 300;
        if (!interim && !success) {
            transfer->rejected_status = status;
            return 0;  // aborts with CURLE_WRITE_ERROR
        }
    }
    return size * count;
}

int count_transfer_send(void* user, char* /*primary_ip*/, char* /*local_ip*/, int /*primary_port*/,
                        int /*local_port*/) {
    ++static_cast<Transfer*>(user)->sends;
    return CURL_PREREQFUNC_OK;
}

void PooledEasy::start(const RpcRequest& request) {
    const std::string& body = request.body;
    transfer.body.clear();
    transfer.rejected_status = 0;
    transfer.sent_size = body.size();
    transfer.call_id = request.id;
    transfer.reply.reset();
    transfer.sends = 0;
    // libcurl may fail without writing a text, and one left from an earlier call would then be
    // reported as this call's.
    error_buffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

std::unique_ptr<PooledEasy> EasyHandlePool::take() {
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

void EasyHandlePool::give_back(std::unique_ptr<PooledEasy> handle) {
    if (!handle) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
}

void EasyHandlePool::clear() {
    std::lock_guard lock(mutex_);
    idle_.clear();
}

SharedCache::SharedCache() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // CURL_LOCK_DATA_CONNECT stays out: libcurl does not support one
    // connection cache used by concurrent threads.
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        // Both caches are shared or neither: get() then answers null.
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
}

SharedCache::~SharedCache() {
    curl_share_cleanup(share_);
}

void SharedCache::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->mutex_of(data).lock();
}

void SharedCache::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCache*>(self)->mutex_of(data).unlock();
}

std::mutex& SharedCache::mutex_of(curl_lock_data data) {
    auto index = static_cast<std::size_t>(data);
    // Each kind of data has its own mutex, so DNS and TLS session use do not wait for each other.
    // Lock and unlock must map a kind to the same one.
    return mutexes_[index < std::size(mutexes_) ? index : 0];
}

}  // namespace zorv
