#include "store/store_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace zorv {

namespace {

// Cuts up to the last "@" of the authority of a text that is no URL with
// one: after "://" (or from the start) up to the path, query or fragment.
std::string cut_user_by_text(std::string_view text) {
    const std::size_t scheme_end = text.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const std::size_t at = text.substr(start, end - start).rfind('@');
    std::string shown(text);
    if (at != std::string_view::npos) shown.erase(start, at + 1);
    return shown;
}

}  // namespace

std::string address_without_user(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    // "user:password@host/..." parses as a URL of scheme "user" with no
    // authority; curl refuses it and names it in the error.
    if (!parsed || !parsed->has_authority()) return cut_user_by_text(url);
    if (!parsed->has_userinfo()) return std::string(url);
    boost::urls::url shown(*parsed);
    shown.remove_userinfo();
    return std::string(shown.buffer());
}

}  // namespace zorv
