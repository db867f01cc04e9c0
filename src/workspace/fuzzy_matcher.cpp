#include "workspace/fuzzy_matcher.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/unicode_text.hpp"

namespace zorv {

namespace {

// Far below any reachable score, yet safe to add a few penalties to.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min() / 4;

enum class CharClass : std::uint8_t { White, Delimiter, Lower, Upper, Letter, Number };

CharClass class_of(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') return CharClass::Lower;
        if (c >= 'A' && c <= 'Z') return CharClass::Upper;
        if (c >= '0' && c <= '9') return CharClass::Number;
        if (c == ' ' || (c >= '\t' && c <= '\r')) return CharClass::White;
        return CharClass::Delimiter;
    }
    if (u_isUWhiteSpace(code)) return CharClass::White;
    if (u_isULowercase(code)) return CharClass::Lower;
    if (u_isUUppercase(code)) return CharClass::Upper;
    if (u_isdigit(code)) return CharClass::Number;
    if (u_isUAlphabetic(code)) return CharClass::Letter;
    return CharClass::Delimiter;
}

bool is_word(CharClass c) {
    return c != CharClass::White && c != CharClass::Delimiter;
}

// The bonus of matching a character of class `current` that follows one of
// class `previous` (the start of the text counts as white space).
std::int64_t bonus_for(const FuzzyScoring& s, CharClass previous, CharClass current) {
    if (!is_word(current)) return current == CharClass::White ? s.bonus_head : s.bonus_break;
    if (previous == CharClass::White) return s.bonus_head;
    if (previous == CharClass::Delimiter) return s.bonus_break;
    if (previous == CharClass::Lower && current == CharClass::Upper) return s.bonus_camel;
    if (previous != CharClass::Number && current == CharClass::Number) return s.bonus_camel;
    return 0;
}

void decode(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    for_each_code_point(text, [&](std::int32_t c, std::string_view) {
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    });
}

char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Reused by every call on the same thread, so a search over many records
// allocates only while its texts grow.
struct Buffers {
    std::vector<char32_t> text, pattern, text_key, pattern_key;
    std::vector<std::int64_t> bonus;
    std::vector<std::int64_t> row, previous_row, run, previous_run;
};

Buffers& thread_buffers() {
    thread_local Buffers buffers;
    return buffers;
}

bool is_subsequence(const std::vector<char32_t>& text, const std::vector<char32_t>& pattern) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < text.size() && j < pattern.size(); ++i)
        if (text[i] == pattern[j]) ++j;
    return j == pattern.size();
}

}  // namespace

std::optional<std::int64_t> FuzzyMatcher::score(std::string_view text,
                                                std::string_view pattern) const {
    if (pattern.empty()) return 0;
    const FuzzyScoring& s = scoring_;
    Buffers& b = thread_buffers();
    decode(text, b.text);
    decode(pattern, b.pattern);
    const bool exact_case =
        std::any_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    b.text_key = b.text;
    b.pattern_key = b.pattern;
    if (!exact_case) {
        for (char32_t& c : b.text_key) c = fold(c);
        for (char32_t& c : b.pattern_key) c = fold(c);
    }
    if (!is_subsequence(b.text_key, b.pattern_key)) return std::nullopt;

    const std::size_t n = b.text.size();
    const std::size_t m = b.pattern.size();
    b.bonus.resize(n);
    CharClass previous = CharClass::White;
    for (std::size_t i = 0; i < n; ++i) {
        const CharClass current = class_of(b.text[i]);
        b.bonus[i] = bonus_for(s, previous, current);
        previous = current;
    }
    auto points = [&](std::size_t i, std::size_t j) {
        const bool case_differs = !exact_case && b.text[i] != b.pattern[j];
        return s.match + (case_differs ? s.case_mismatch : 0);
    };

    // row[i]: the best score of the pattern's first j+1 characters with the
    // last one on text[i]; run[i]: the bonus that the run ending there
    // carries on to its next character.
    b.row.assign(n, kNone);
    b.run.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (b.text_key[i] != b.pattern_key[0]) continue;
        b.row[i] = points(i, 0) + b.bonus[i] * s.first_char_multiplier;
        b.run[i] = b.bonus[i];
    }
    for (std::size_t j = 1; j < m; ++j) {
        std::swap(b.row, b.previous_row);
        std::swap(b.run, b.previous_run);
        b.row.assign(n, kNone);
        b.run.assign(n, 0);
        // The best previous-row score ending at least two characters back,
        // with the gap up to here already charged.
        std::int64_t gapped = kNone;
        for (std::size_t i = 1; i < n; ++i) {
            if (i >= 2) {
                const std::int64_t opened =
                    b.previous_row[i - 2] == kNone ? kNone : b.previous_row[i - 2] + s.gap_start;
                gapped = std::max(gapped == kNone ? kNone : gapped + s.gap_extension, opened);
            }
            if (b.text_key[i] != b.pattern_key[j]) continue;
            std::int64_t best = kNone;
            std::int64_t best_run = 0;
            if (b.previous_row[i - 1] != kNone) {
                const std::int64_t carried = std::max(b.previous_run[i - 1], b.bonus[i]);
                best =
                    b.previous_row[i - 1] + points(i, j) + std::max(carried, s.bonus_consecutive);
                best_run = carried;
            }
            if (gapped != kNone) {
                const std::int64_t after_gap = gapped + points(i, j) + b.bonus[i];
                if (after_gap > best) {
                    best = after_gap;
                    best_run = b.bonus[i];
                }
            }
            b.row[i] = best;
            b.run[i] = best_run;
        }
    }
    const std::int64_t best = *std::max_element(b.row.begin(), b.row.end());
    if (best == kNone) return std::nullopt;
    return best;
}

const FuzzyMatcher& application_fuzzy_matcher() {
    static const FuzzyMatcher matcher;
    return matcher;
}

}  // namespace zorv
