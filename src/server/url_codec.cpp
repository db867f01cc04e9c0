/*
 * Decodes form bodies and cookie headers into ordered name and value pairs, keeping duplicates, of
 * which find_value returns the first. Form parts go through percent_decode and a UTF-8 repair,
 * while cookie parts are only trimmed and stay undecoded.
 */
#include "server/url_codec.hpp"

#include "server/http_blanks.hpp"

namespace zorv {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_form_component(std::string_view text) {
    std::string plus_free(text);
    // Pluses are replaced before the escapes are decoded, so that "%2B" still yields a real plus.
    for (char& c : plus_free)
        if (c == '+') c = ' ';
    // The UTF-8 repair comes last, because one character may be spread over several escapes.
    return utf8_lossy(percent_decode(plus_free));
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%4" at the end is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, the letter A.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

NameValues parse_urlencoded(std::string_view body) {
    NameValues pairs;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view piece = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first "=" splits, so "a=b=c" is "a" with "b=c"; a piece without one gets an
        // empty value.
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        pairs.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    return pairs;
}

NameValues parse_cookie_headers(const std::vector<std::string_view>& headers) {
    NameValues cookies;
    for (std::string_view header : headers) {
        while (!header.empty()) {
            auto semi = header.find(';');
            std::string_view piece = header.substr(0, semi);
            header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
            auto eq = piece.find('=');
            // The header has already moved past this piece, so skipping it cannot loop forever.
            if (eq == std::string_view::npos) continue;
            std::string_view name = trim_http_blanks(piece.substr(0, eq));
            if (name.empty()) continue;
            cookies.emplace_back(std::string(name),
                                 std::string(trim_http_blanks(piece.substr(eq + 1))));
        }
    }
    return cookies;
}

std::optional<std::string> find_value(const NameValues& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return std::nullopt;
}

}  // namespace zorv
