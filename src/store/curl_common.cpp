/*
 * Independent helpers that keep no state but the result of the global set-up, which the first
 * caller computes and later callers, concurrent ones included, get unchanged, even when it is a
 * failure.
 */
#include "store/curl_common.hpp"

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

CurlHeaderList curl_header_list(const std::vector<std::string>& lines) {
    CurlHeaderList list;
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return {};
        (void)list.release();
        // An append to a non-empty list returns the same head, so without the release before it
        // this reset would free the list just extended.
        list.reset(next);
    }
    return list;
}

bool is_header_safe(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace zorv
