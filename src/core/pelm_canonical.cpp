#include "core/pelm_canonical.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace zorv {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr std::string_view kMultiLineQuotes = "\"\"\"";

bool is_bare_key_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Walks one document; every reader stops at the first byte the writer would
// not have written there (the text is then not read here at all).
class CanonicalScan {
  public:
    explicit CanonicalScan(std::string_view text) : text_(text) {}

    std::optional<CanonicalRecord> read() {
        std::optional<CanonicalRecord> record;
        std::string_view previous_key;
        while (at_ < text_.size()) {
            const std::size_t key_at = at_;
            while (at_ < text_.size() && is_bare_key_byte(byte(at_))) ++at_;
            std::string_view key = text_.substr(key_at, at_ - key_at);
            // Keys are written in strictly increasing order: none twice.
            if (key.empty() || key <= previous_key) return std::nullopt;
            previous_key = key;
            if (text_.substr(at_, 3) != " = ") return std::nullopt;
            at_ += 3;
            const std::size_t value_at = at_;
            if (!value()) return std::nullopt;
            if (key == "sid") {
                // The writer's single-line text without escapes: the value
                // is the bytes between the quotes.
                std::string_view written = text_.substr(value_at, at_ - value_at);
                if (written.size() < 2 || written.front() != '"' ||
                    written.find('\\') != std::string_view::npos ||
                    written.starts_with(kMultiLineQuotes))
                    return std::nullopt;
                record = CanonicalRecord{written.substr(1, written.size() - 2), value_at + 1};
            }
            if (at_ >= text_.size() || text_[at_] != '\n') return std::nullopt;
            ++at_;
        }
        return record;
    }

  private:
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }

    bool value() {
        if (at_ >= text_.size()) return false;
        if (text_.substr(at_).starts_with(kMultiLineQuotes)) return multi_line_string();
        if (text_[at_] == '"') return single_line_string();
        if (text_.substr(at_).starts_with("true")) return skip(4);
        if (text_.substr(at_).starts_with("false")) return skip(5);
        return integer();
    }

    bool skip(std::size_t n) {
        at_ += n;
        return true;
    }

    // std::to_string's form, short enough to hold in 64 bits whatever it is.
    bool integer() {
        const bool negative = text_[at_] == '-';
        if (negative) ++at_;
        const std::size_t digits_at = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const std::size_t digits = at_ - digits_at;
        if (digits == 0 || digits > 18) return false;
        // No leading zero, and no "-0".
        return text_[digits_at] != '0' || (digits == 1 && !negative);
    }

    // "\u00XY" at at_ (the backslash), the writer's spelling of the code
    // `code`; false when it is not one.
    bool unicode_escape(unsigned& code) const {
        if (text_.size() - at_ < 6 || text_.substr(at_ + 2, 2) != "00") return false;
        const auto high = kHex.find(text_[at_ + 4]), low = kHex.find(text_[at_ + 5]);
        if (high == std::string_view::npos || low == std::string_view::npos) return false;
        code = static_cast<unsigned>(high * 16 + low);
        return true;
    }

    // One valid UTF-8 character of more than one byte at at_.
    bool multi_byte_character() {
        const std::size_t length = valid_sequence_length(text_, at_);
        at_ += length;
        return length != 0;
    }

    // A text without line feeds: the writer escapes the quote, the
    // backslash, tab and carriage return by letter, the other controls and
    // U+0080..U+009F as \u00XY, and writes every other character as it is.
    bool single_line_string() {
        ++at_;
        while (at_ < text_.size()) {
            const unsigned char c = byte(at_);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (at_ + 1 >= text_.size()) return false;
                const char e = text_[at_ + 1];
                if (e == 't' || e == 'r' || e == '"' || e == '\\') {
                    at_ += 2;
                    continue;
                }
                unsigned code = 0;
                if (e != 'u' || !unicode_escape(code)) return false;
                const bool written_so =
                    (code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7f ||
                    (code >= 0x80 && code <= 0x9f);
                if (!written_so) return false;
                at_ += 6;
                continue;
            }
            if (c < 0x20 || c == 0x7f) return false;
            if (c < 0x80) {
                ++at_;
                continue;
            }
            // U+0080..U+009F, written escaped.
            if (c == 0xc2 && at_ + 1 < text_.size() && byte(at_ + 1) <= 0x9f) return false;
            if (!multi_byte_character()) return false;
        }
        return false;
    }

    // The raw double quotes starting at `at`.
    std::size_t quotes_at(std::size_t at) const {
        std::size_t n = 0;
        while (at + n < text_.size() && text_[at + n] == '"') ++n;
        return n;
    }

    // A text holding a line feed: the writer writes its characters as they
    // are, except a backslash (\\), a carriage return (\r), the other
    // controls but tab and line feed (\u00XY), a line feed first (\n), and
    // runs of double quotes of three or more or at the end (each \"); the
    // closing quotes follow at once.
    bool multi_line_string() {
        at_ += kMultiLineQuotes.size();
        const std::size_t content_at = at_;
        bool line_feed = false;
        bool after_raw_quote = false;  // a run of quotes is written whole one way
        while (at_ < text_.size()) {
            const bool first = at_ == content_at;
            const unsigned char c = byte(at_);
            if (c == '"') {
                const std::size_t run = quotes_at(at_);
                if (run == 3) {
                    at_ += 3;
                    return line_feed && !first;
                }
                if (run > 3) return false;
                at_ += run;
                after_raw_quote = true;
                continue;
            }
            const bool after_quote = std::exchange(after_raw_quote, false);
            if (c == '\\') {
                if (at_ + 1 >= text_.size()) return false;
                const char e = text_[at_ + 1];
                if (e == '"') {
                    if (after_quote) return false;
                    std::size_t run = 0;
                    while (text_.substr(at_, 2) == "\\\"") {
                        at_ += 2;
                        ++run;
                    }
                    // Escaped: three or more, or the last characters.
                    const std::size_t raw_after = quotes_at(at_);
                    if (raw_after != 3 && (raw_after != 0 || run < 3)) return false;
                    continue;
                }
                if (e == 'n') {
                    if (!first) return false;
                    line_feed = true;
                    at_ += 2;
                    continue;
                }
                if (e == '\\' || e == 'r') {
                    at_ += 2;
                    continue;
                }
                unsigned code = 0;
                if (e != 'u' || !unicode_escape(code)) return false;
                const bool written_so =
                    (code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7f;
                if (!written_so) return false;
                at_ += 6;
                continue;
            }
            if (c == '\n') {
                if (first) return false;
                line_feed = true;
                ++at_;
                continue;
            }
            if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
            if (c < 0x80) {
                ++at_;
                continue;
            }
            if (!multi_byte_character()) return false;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<CanonicalRecord> read_canonical_record(std::string_view document) {
    return CanonicalScan(document).read();
}

}  // namespace zorv
