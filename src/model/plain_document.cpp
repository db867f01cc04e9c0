/*
 * Scans a document with one forward cursor, `at_`, over text that it does not own. An entry is
 * read as a key, one value and then `end_entry`; an array as `open_array`, then `more_elements`
 * before each value until it reports none. Nothing is rewound after a refusal, and the cursor may
 * then stand in the middle of a value, so the caller must drop the reader and start again with
 * another one. Being too strict costs a second read, while being too lax would accept a document
 * that the full reader refuses.
 */
#include "model/plain_document.hpp"

#include <charconv>
#include <system_error>

#include "core/utf8.hpp"

namespace zorv {
namespace {

// TOML readers refuse very long numbers; such a number goes to the full reader.
constexpr std::size_t kLongestNumber = 100;
// Arrays inside arrays of unknown keys; deeper ones go to the full reader.
constexpr int kDeepestArray = 8;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A 64-bit integer token; false beyond that range.
bool whole_number(std::string_view token, std::int64_t& out) {
    // `from_chars` stops quietly at the first character that does not fit, so the end must be
    // compared as well. A number beyond 64 bits comes back as an error.
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
    return error == std::errc{} && end == token.data() + token.size();
}

// The length of the multi-byte UTF-8 character at `s[i]`, or 0 when it is
// not one. The C1 controls count as none: the writer escapes them, and the
// full reader decides on them as they stand.
std::size_t multibyte_length(std::string_view s, std::size_t i) {
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the lead byte and an upper bound on the
    // second byte are enough to find them.
    if (s[i] == '\xC2' && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F)
        return 0;
    return valid_sequence_length(s, i);
}

}  // namespace

bool PlainDocument::read_key(std::string_view& key) {
    std::size_t start = at_;
    while (at_ < text_.size() && is_bare_key_char(text_[at_])) ++at_;
    // The spacing must match exactly: `a=1`, a quoted key, a dotted key, a comment and a blank
    // line all end here.
    if (at_ == start || text_.substr(at_, 3) != " = ") return false;
    key = text_.substr(start, at_ - start);
    at_ += 3;
    return true;
}

bool PlainDocument::end_entry() {
    // The last entry may lack its line feed.
    if (at_ == text_.size()) return true;
    if (text_[at_] != '\n') return false;
    ++at_;
    return true;
}

bool PlainDocument::read_string(std::string& out) {
    if (!peek('"')) return false;
    ++at_;
    // Two more quotes open a multi-line string (or close an empty one just
    // before a third): the full reader's business.
    if (text_.substr(at_, 2) == "\"\"") return false;
    out.clear();
    for (;;) {
        // Ordinary ASCII is gathered as a run and appended in one go; the loop stops at a quote, a
        // backslash, a control character other than tab, or any byte from 0x7f up.
        std::size_t run = at_;
        while (at_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"' || c == '\\' || c >= 0x7f || (c < 0x20 && c != '\t')) break;
            ++at_;
        }
        out.append(text_.data() + run, at_ - run);
        if (at_ == text_.size()) return false;
        unsigned char c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c >= 0x80) {
            std::size_t len = multibyte_length(text_, at_);
            if (len == 0) return false;
            out.append(text_.data() + at_, len);
            at_ += len;
            continue;
        }
        // What is left here is a control character, 0x7f, or a backslash. Only a backslash with a
        // character after it goes on.
        if (c != '\\' || at_ + 1 >= text_.size()) return false;
        char escape = text_[at_ + 1];
        at_ += 2;
        switch (escape) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case 'b':
                out += '\b';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 'u':
            case 'U': {
                std::size_t digits = escape == 'u' ? 4 : 8;
                // The digits must all lie within the text before any is read, since the loop below
                // indexes without a check.
                if (at_ + digits > text_.size()) return false;
                char32_t code = 0;
                for (std::size_t k = 0; k < digits; ++k) {
                    int v = hex_value(text_[at_ + k]);
                    if (v < 0) return false;
                    code = code * 16 + static_cast<char32_t>(v);
                }
                // Surrogates and values above 0x10FFFF are not Unicode characters and have no
                // valid UTF-8 form.
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
                append_utf8(out, code);
                at_ += digits;
                continue;
            }
            default:
                return false;
        }
    }
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[1-9][0-9]*)? and not longer than
// kLongestNumber; a float has a fraction or an exponent.
bool PlainDocument::number_token(std::string_view& token, NumberKind& kind) {
    // Works on a local index and moves `at_` only once the token is complete. `-12.5e3` is one
    // float token; `01`, `1.`, `1e05` and `+1` are refused. What follows the token is not examined
    // here, so `1_000` yields `1` and the underscore makes the next step fail.
    std::size_t start = at_;
    std::size_t i = at_;
    auto digits = [&] {
        std::size_t first = i;
        while (i < text_.size() && is_digit(text_[i])) ++i;
        return i - first;
    };
    if (i < text_.size() && text_[i] == '-') ++i;
    if (i >= text_.size() || !is_digit(text_[i])) return false;
    bool leading_zero = text_[i] == '0';
    std::size_t whole = digits();
    if (leading_zero && whole > 1) return false;
    kind = NumberKind::Integer;
    if (i < text_.size() && text_[i] == '.') {
        ++i;
        if (digits() == 0) return false;
        kind = NumberKind::Float;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        ++i;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
        if (i >= text_.size() || text_[i] == '0' || digits() == 0) return false;
        kind = NumberKind::Float;
    }
    if (i - start > kLongestNumber) return false;
    token = text_.substr(start, i - start);
    at_ = i;
    return true;
}

bool PlainDocument::read_integer(std::int64_t& out) {
    std::string_view token;
    NumberKind kind;
    // A float is refused after its token has been passed, so a caller cannot try `read_number` at
    // the same place afterwards.
    return number_token(token, kind) && kind == NumberKind::Integer && whole_number(token, out);
}

bool PlainDocument::read_number(double& out) {
    std::string_view token;
    NumberKind kind;
    if (!number_token(token, kind)) return false;
    // Whole numbers go through the 64-bit integer first, so one beyond that range is refused even
    // though a double could hold it roughly.
    if (kind == NumberKind::Integer) {
        std::int64_t whole = 0;
        if (!whole_number(token, whole)) return false;
        out = static_cast<double>(whole);
        return true;
    }
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
    return error == std::errc{} && end == token.data() + token.size();
}

bool PlainDocument::read_boolean(bool& out) {
    if (text_.substr(at_, 4) == "true") {
        out = true;
        at_ += 4;
        return true;
    }
    if (text_.substr(at_, 5) == "false") {
        out = false;
        at_ += 5;
        return true;
    }
    return false;
}

bool PlainDocument::open_array() {
    if (!peek('[')) return false;
    ++at_;
    return true;
}

bool PlainDocument::more_elements(bool& more) {
    if (peek(']')) {
        ++at_;
        more = false;
        return true;
    }
    // Right after the "[" comes the first element; a value ends in no "[".
    if (text_[at_ - 1] != '[') {
        if (text_.substr(at_, 2) != ", ") return false;
        at_ += 2;
    }
    more = true;
    return true;
}

bool PlainDocument::skip_value() {
    return skip_value_at_depth(0);
}

// Skipped values are read in full, because a malformed one must still send the document to the
// full reader. The outermost array is at depth 0, so eight nested arrays pass and a ninth is
// refused.
bool PlainDocument::skip_value_at_depth(int depth) {
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '"') {
        std::string ignored;
        return read_string(ignored);
    }
    if (c == 't' || c == 'f') {
        bool ignored;
        return read_boolean(ignored);
    }
    if (c == '[') {
        if (depth >= kDeepestArray || !open_array()) return false;
        for (;;) {
            bool more = false;
            if (!more_elements(more)) return false;
            if (!more) return true;
            if (!skip_value_at_depth(depth + 1)) return false;
        }
    }
    // A number: integers beyond 64 bits and floats beyond double range are
    // the full reader's too.
    double ignored;
    return read_number(ignored);
}

}  // namespace zorv
