/*
 * Scans a TOML text once, without parsing it, and counts the dots that join key segments. A chain
 * of segments grows across bare characters, quoted strings, dots and blanks; other characters, a
 * comment or the end of the text close it and add its dots to a running total. A chain or a total
 * over its limit refuses the text.
 */
#include "core/toml_limits.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zorv {

namespace {

bool is_bare_key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+';
}

bool is_number_char(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' ||
           c == 'e' || c == 'E';
}

// The index just past the string that starts at `i` (a quote character).
std::size_t skip_string(std::string_view text, std::size_t i) {
    char quote = text[i];
    bool multi_line = text.substr(i, 3) == std::string(3, quote);
    bool escapes = quote == '"';
    std::size_t j = i + (multi_line ? 3 : 1);
    while (j < text.size()) {
        // Stepping over two bytes keeps an escaped quote from ending the string. j may then pass
        // the end, which the final return covers.
        if (escapes && text[j] == '\\') {
            j += 2;
            continue;
        }
        if (multi_line) {
            if (text.substr(j, 3) == std::string(3, quote)) return j + 3;
        } else if (text[j] == quote || text[j] == '\n') {
            return j + 1;
        }
        ++j;
    }
    return text.size();
}

}  // namespace

bool key_nesting_within_bounds(std::string_view text) {
    int total = 0;
    int dots = 0;         // dots of the current chain of segments
    bool numeric = true;  // every segment so far looks like part of a number
    auto end_chain = [&] {
        // "1.5", "00.999" (the fraction of a time) are values, not keys.
        if (dots >= 2 || (dots == 1 && !numeric)) total += dots;
        bool ok = dots <= kMaxDotsInOneKey;
        dots = 0;
        numeric = true;
        return ok;
    };

    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            numeric = false;
            i = skip_string(text, i);
        } else if (c == '#') {
            if (!end_chain()) return false;
            std::size_t eol = text.find('\n', i);
            i = eol == std::string_view::npos ? text.size() : eol;
        } else if (c == '.') {
            ++dots;
            ++i;
        } else if (is_bare_key_char(c)) {
            numeric = numeric && is_number_char(c);
            ++i;
        } else if (c == ' ' || c == '\t') {
            ++i;
        } else {
            if (!end_chain()) return false;
            ++i;
        }
        if (total > kMaxDotsInAllKeys) return false;
    }
    // The last chain may have no newline after it, so it is closed first, bringing its dots into
    // total before the comparison.
    return end_chain() && total <= kMaxDotsInAllKeys;
}

}  // namespace zorv
