#pragma once
// Pieces every libcurl client of the program shares: the one-time global
// set-up, the header list and the header-value check.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// curl_global_init, once, before the first handle; also ignores SIGPIPE
// unless the program handles it (with CURLOPT_NOSIGNAL curl leaves it alone,
// and a write to a closed connection must not end the process).
CURLcode curl_global_status();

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
