#pragma once
// Pieces every libcurl client of the program shares: the one-time global
// set-up, a pool of idle easy handles (each keeps its open connections
// across uses, so taking a used one reuses them) and the header-value check.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// curl_global_init, once, before the first handle; also ignores SIGPIPE
// unless the program handles it (with CURLOPT_NOSIGNAL curl leaves it alone,
// and a write to a closed connection must not end the process).
CURLcode curl_global_status();

class CurlEasyPool {
  public:
    static constexpr std::size_t kMaxIdle = 16;

    CurlEasyPool() = default;
    CurlEasyPool(const CurlEasyPool&) = delete;
    CurlEasyPool& operator=(const CurlEasyPool&) = delete;
    ~CurlEasyPool();

    // An idle handle, or a new one; null when none can be made.
    CURL* take();
    // Resets the handle's options (not its connections) and keeps it idle.
    void give_back(CURL* easy);

  private:
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;

// The header lines as curl's list; null when it cannot be allocated.
CurlHeaderList curl_header_list(const std::vector<std::string>& lines);

// Tab and every byte from 0x20 except DEL: nothing that could end a header
// line early and inject others.
bool is_header_safe(std::string_view value);

}  // namespace zorv
