/*
 * Lends easy handles from a mutex-guarded stack, beside the global set-up and the header helpers.
 * A borrower owns its handle from take() to give_back(); the destructor cleans up only those idle
 * at that time.
 */
#include "store/curl_easy_pool.hpp"

#include <csignal>

namespace zorv {

CURLcode curl_global_status() {
    static const CURLcode status = [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
    return status;
}

CurlEasyPool::~CurlEasyPool() {
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
}

CURL* CurlEasyPool::take() {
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

void CurlEasyPool::give_back(CURL* easy) {
    // Done before the lock, while this thread alone holds the handle, so the next borrower finds
    // no option or pointer of the last call.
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

CurlHeaderList curl_header_list(const std::vector<std::string>& lines) {
    CurlHeaderList list;
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return {};
        (void)list.release();
        list.reset(next);
    }
    return list;
}

bool is_header_safe(std::string_view value) {
    for (char ch : value) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test
        // below 0x20.
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace zorv
