#include "store/store_address.hpp"

#include <algorithm>

namespace zorv {

// The authority runs from after "://" (or from the start of a text without
// one) to the path, query or fragment; in a URL it holds no "@" but the one
// that ends the user information. A malformed URL may hold more, and a
// parser may end the user at another one than libcurl does, so everything
// up to the last is cut.
std::string address_without_user(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    std::string shown(url);
    if (at != std::string_view::npos) shown.erase(start, at + 1);
    return shown;
}

}  // namespace zorv
