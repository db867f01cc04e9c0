/*
 * Parses the store's URL once, in the constructor, and keeps a text that may be shown and the
 * strings that must not be written. The shown text starts as the placeholder and is replaced only
 * on the last line, so every early return leaves the placeholder standing. clean() later searches
 * a message for those strings.
 */
#include "store/store_address.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace zorv {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value = text;
    curl_free(text);
    return value;
}

}  // namespace

StoreAddress::StoreAddress(std::string_view url) : shown_(kAddressNotShown) {
    if (!url.empty()) secrets_.emplace_back(url);
    UrlHandle parsed(curl_url(), &curl_url_cleanup);
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return;
    for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        // Both spellings are kept because a message may hold either: the password `p%40ss` is
        // stored as written and as `p@ss`.
        for (unsigned flags : {0u, static_cast<unsigned>(CURLU_URLDECODE)}) {
            if (auto part = url_part(parsed.get(), which, flags); part && !part->empty())
                secrets_.push_back(std::move(*part));
        }
    }
    const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME, 0);
    const auto host = url_part(parsed.get(), CURLUPART_HOST, 0);
    const auto port = url_part(parsed.get(), CURLUPART_PORT, 0);
    const std::string path = url_part(parsed.get(), CURLUPART_PATH, 0).value_or("/");
    for (CURLUPart which : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        if (url_part(parsed.get(), which, 0).value_or("").find('@') != std::string::npos) {
            if (host && !host->empty()) secrets_.push_back(*host);
            return;
        }
    }
    if (!scheme || !host) return;
    shown_ = *scheme + "://" + *host + (port ? ":" + *port : "") + path;
}

std::string_view StoreAddress::clean(std::string_view text, std::string_view fallback) const {
    for (const std::string& secret : secrets_)
        if (text.find(secret) != std::string_view::npos) return fallback;
    return text;
}

}  // namespace zorv
