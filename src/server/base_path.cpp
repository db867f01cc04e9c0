/*
 * Finds the path prefix for a request's links: a usable forwarded header wins over the configured
 * one. The header's value is stripped of trailing slashes first and then checked segment by
 * segment, so a malformed prefix falls back to the setting as a whole and is never repaired.
 */
#include "server/base_path.hpp"

#include "server/app_state.hpp"
#include "server/url_codec.hpp"

namespace zorv {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// "." or "..", also spelt with escapes ("%2e%2E").
bool is_dot_segment(std::string_view s) {
    std::string decoded = percent_decode(s);
    return decoded == "." || decoded == "..";
}

// "a%20b" passes, the escape being skipped as one unit; "a%2" fails because two hex digits must
// follow the percent sign.
bool is_segment(std::string_view s) {
    if (s.empty() || is_dot_segment(s)) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (is_unreserved(s[i])) continue;
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// "/a/b" is checked as "a" and then "b". "//host" and "/a//b" fail on their empty segment; a link
// starting with "//" would lead to another host.
bool is_path_shaped_prefix(std::string_view prefix) {
    if (prefix.empty() || prefix.front() != '/') return false;
    prefix.remove_prefix(1);
    while (true) {
        auto slash = prefix.find('/');
        if (!is_segment(prefix.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        prefix.remove_prefix(slash + 1);
    }
}

std::optional<std::string> forwarded_prefix(const Headers& headers) {
    const std::string* value = headers.find("x-forwarded-prefix");
    if (value == nullptr || value->empty()) return std::nullopt;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    std::string prefix = strip_trailing_slashes(*value);
    // A header of just "/" is empty by now and is returned as an empty prefix, not nullopt, so it
    // overrides BASE_PATH with no prefix at all.
    if (!prefix.empty() && !is_path_shaped_prefix(prefix)) return std::nullopt;
    return prefix;
}

std::string request_base_path(const Request& request, const AppState& state) {
    if (auto prefix = forwarded_prefix(request.headers)) return *std::move(prefix);
    return state.base_path;
}

}  // namespace zorv
