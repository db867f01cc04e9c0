// The fuzzy matcher on any bytes: no crash, and the results keep their
// promises. Input: the pattern, a NUL byte, the text.
//
// Whether a text matches is checked against a plain reference: the pattern's
// first kPatternLimit characters, in order, in the text, under the case rule.
// The text is also matched repeated past the full alignment's budget, so the
// greedy match of long texts is held to the same answer.
//
// The score of a text within the alignment's limits is checked against the
// full scoring matrix, computed cell by cell (the reference below), and is
// never below the greedy match's; the greedy match reads texts of ASCII bytes
// and other texts alike. The text's lines are also scored as one
// search (`score_all`): with room in the request's budget (the lines'
// characters whose keys are the pattern's, times its length, a count the
// reference below makes) each line scores as alone, with one cell less every
// line scores by the greedy match, and with a budget in between the lines
// score the same in any order, all one way or all the other.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_text.hpp"
#include "fuzz_check.hpp"
#include "workspace/fuzzy_matcher.hpp"

namespace {

using zorv::FuzzyMatcher;

std::vector<char32_t> code_points(std::string_view text, std::size_t limit) {
    std::vector<char32_t> out;
    zorv::for_each_code_point(text, [&](std::int32_t c, std::string_view) {
        if (out.size() < limit) out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    });
    return out;
}

char32_t folded(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// The reference: whether the pattern's head occurs in order in the text.
bool reference_matches(std::string_view text, std::string_view pattern) {
    std::vector<char32_t> head = code_points(pattern, FuzzyMatcher::kPatternLimit);
    bool exact = false;
    for (char32_t c : head) exact = exact || (c >= 'A' && c <= 'Z');
    if (!exact)
        for (char32_t& c : head) c = folded(c);
    std::size_t j = 0;
    zorv::for_each_code_point(text, [&](std::int32_t code, std::string_view) {
        const char32_t c = code < 0 ? U'\uFFFD' : static_cast<char32_t>(code);
        if (j < head.size() && (exact ? c : folded(c)) == head[j]) ++j;
    });
    return j == head.size();
}

// The reference count of the cells a text's alignment may visit: its
// characters whose keys are among the pattern head's, times the head's length.
std::size_t reference_cells(std::string_view text, std::string_view pattern) {
    std::vector<char32_t> head = code_points(pattern, FuzzyMatcher::kPatternLimit);
    bool exact = false;
    for (char32_t c : head) exact = exact || (c >= 'A' && c <= 'Z');
    if (!exact)
        for (char32_t& c : head) c = folded(c);
    const std::size_t length = head.size();
    std::sort(head.begin(), head.end());
    std::size_t occurrences = 0;
    zorv::for_each_code_point(text, [&](std::int32_t code, std::string_view) {
        const char32_t c = code < 0 ? U'\uFFFD' : static_cast<char32_t>(code);
        occurrences += std::binary_search(head.begin(), head.end(), exact ? c : folded(c));
    });
    return occurrences * length;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    zorv::for_each_code_point(text, [&](std::int32_t, std::string_view) { ++count; });
    return count;
}

// The reference scorer: the full matrix, every cell, as the alignment's rules say.
enum class Class { White, Delimiter, Lower, Upper, Letter, Number };

Class class_of(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') return Class::Lower;
        if (c >= 'A' && c <= 'Z') return Class::Upper;
        if (c >= '0' && c <= '9') return Class::Number;
        if (c == ' ' || (c >= '\t' && c <= '\r')) return Class::White;
        return Class::Delimiter;
    }
    if (u_isUWhiteSpace(code)) return Class::White;
    if (u_isULowercase(code)) return Class::Lower;
    if (u_isUUppercase(code)) return Class::Upper;
    if (u_isdigit(code)) return Class::Number;
    if (u_isUAlphabetic(code)) return Class::Letter;
    return Class::Delimiter;
}

std::int64_t bonus_for(const zorv::FuzzyScoring& s, Class previous, Class current) {
    const bool word = current != Class::White && current != Class::Delimiter;
    if (!word) return current == Class::White ? s.bonus_head : s.bonus_break;
    if (previous == Class::White) return s.bonus_head;
    if (previous == Class::Delimiter) return s.bonus_break;
    if (previous == Class::Lower && current == Class::Upper) return s.bonus_camel;
    if (previous != Class::Number && current == Class::Number) return s.bonus_camel;
    return 0;
}

std::optional<std::int64_t> full_matrix_score(std::string_view text_bytes,
                                              std::string_view pattern_bytes) {
    const zorv::FuzzyScoring s;
    constexpr std::int64_t kNone = INT64_MIN / 4;
    const std::vector<char32_t> pattern = code_points(pattern_bytes, FuzzyMatcher::kPatternLimit);
    const std::vector<char32_t> text = code_points(text_bytes, SIZE_MAX);
    bool exact = false;
    for (char32_t c : pattern) exact = exact || (c >= 'A' && c <= 'Z');
    auto key = [&](char32_t c) { return exact ? c : folded(c); };
    auto points = [&](char32_t t, std::size_t j) {
        return s.match + (!exact && t != pattern[j] ? s.case_mismatch : 0);
    };
    const std::size_t n = text.size();
    std::vector<std::int64_t> bonus(n);
    for (std::size_t i = 0; i < n; ++i)
        bonus[i] = bonus_for(s, i == 0 ? Class::White : class_of(text[i - 1]), class_of(text[i]));
    std::vector<std::int64_t> row(n, kNone), run(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (key(text[i]) == key(pattern[0])) {
            row[i] = points(text[i], 0) + bonus[i] * s.first_char_multiplier;
            run[i] = bonus[i];
        }
    for (std::size_t j = 1; j < pattern.size(); ++j) {
        std::vector<std::int64_t> next(n, kNone), next_run(n, 0);
        // The best score at least two characters back, the gap up to here charged.
        std::int64_t gapped = kNone;
        for (std::size_t i = 1; i < n; ++i) {
            if (i >= 2) {
                const std::int64_t opened = row[i - 2] == kNone ? kNone : row[i - 2] + s.gap_start;
                gapped = std::max(gapped == kNone ? kNone : gapped + s.gap_extension, opened);
            }
            if (key(text[i]) != key(pattern[j])) continue;
            std::int64_t best = kNone, best_run = 0;
            if (row[i - 1] != kNone) {
                const std::int64_t carried = std::max(run[i - 1], bonus[i]);
                best = row[i - 1] + points(text[i], j) + std::max(carried, s.bonus_consecutive);
                best_run = carried;
            }
            if (gapped != kNone && gapped + points(text[i], j) + bonus[i] > best) {
                best = gapped + points(text[i], j) + bonus[i];
                best_run = bonus[i];
            }
            next[i] = best;
            next_run[i] = best_run;
        }
        row.swap(next);
        run.swap(next_run);
    }
    const std::int64_t best = n == 0 ? kNone : *std::max_element(row.begin(), row.end());
    if (best == kNone) return std::nullopt;
    return best;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        if (end == std::string_view::npos) return lines;
        from = end + 1;
    }
}

// The lines scored as one search with the budget `cells`.
std::vector<std::optional<std::int64_t>> search_scores(const std::vector<std::string_view>& lines,
                                                       std::string_view pattern,
                                                       std::size_t cells) {
    return FuzzyMatcher({}, cells).score_all(lines, pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view pattern = input.substr(0, split);
    const std::string_view text =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto& matcher = zorv::application_fuzzy_matcher();
    const auto score = matcher.score(text, pattern);
    if (pattern.empty()) FUZZ_CHECK(score == 0);
    FUZZ_CHECK(score.has_value() == reference_matches(text, pattern));
    // A text always holds itself.
    FUZZ_CHECK(matcher.score(text, text).has_value());
    // The same call gives the same answer (the per-thread buffers carry nothing over).
    FUZZ_CHECK(matcher.score(text, pattern) == score);

    // Within the alignment's limits: the full matrix's score, at least the greedy match's.
    const std::size_t text_length = count_code_points(text);
    const std::size_t pattern_length = code_points(pattern, FuzzyMatcher::kPatternLimit).size();
    const auto greedy = matcher.greedy_score(text, pattern);
    FUZZ_CHECK(greedy.has_value() == score.has_value());
    // A character after the end moves neither end of the greedy match; one
    // beyond ASCII sends the text down the general path instead of the byte path.
    if (greedy) FUZZ_CHECK(matcher.greedy_score(std::string(text) + "\u00e9", pattern) == greedy);
    if (!pattern.empty() && text_length * pattern_length <= FuzzyMatcher::kAlignmentCells &&
        text_length <= FuzzyMatcher::kAlignmentTextLimit && text_length <= 2048) {
        FUZZ_CHECK(score == full_matrix_score(text, pattern));
        FUZZ_CHECK(!score || *greedy <= *score);
    }

    // The lines as one search.
    if (text.size() <= 8192) {
        const std::vector<std::string_view> lines = lines_of(text);
        std::vector<std::optional<std::int64_t>> alone, greedy_alone;
        std::size_t cells = 0;
        for (std::string_view line : lines) {
            alone.push_back(matcher.score(line, pattern));
            greedy_alone.push_back(matcher.greedy_score(line, pattern));
            const std::size_t length = count_code_points(line);
            if (alone.back() && length <= FuzzyMatcher::kAlignmentTextLimit &&
                length * pattern_length <= FuzzyMatcher::kAlignmentCells)
                cells += reference_cells(line, pattern);
        }
        FUZZ_CHECK(matcher.score_all(lines, pattern) == alone);
        FUZZ_CHECK(search_scores(lines, pattern, cells) == alone);
        if (cells > 0) FUZZ_CHECK(search_scores(lines, pattern, cells - 1) == greedy_alone);
        // A budget in between: one way for every line, in any order.
        const std::size_t some = cells / 2;
        const auto in_order = search_scores(lines, pattern, some);
        FUZZ_CHECK(in_order == alone || in_order == greedy_alone);
        std::vector<std::string_view> reversed(lines.rbegin(), lines.rend());
        auto backwards = search_scores(reversed, pattern, some);
        std::reverse(backwards.begin(), backwards.end());
        FUZZ_CHECK(backwards == in_order);
    }

    // The text repeated past the full alignment's limits: the greedy match.
    if (!text.empty() && text.size() <= 4096) {
        // Copies of the text until it has more characters than the limit
        // (where copies meet, bytes may join into one character).
        const std::size_t limit = FuzzyMatcher::kAlignmentTextLimit;
        const std::size_t copies = limit / count_code_points(text) + 1;
        std::string long_text;
        long_text.reserve((copies + 1) * text.size());
        for (std::size_t i = 0; i < copies; ++i) long_text += text;
        while (count_code_points(long_text) <= limit) long_text += std::string(long_text);
        const auto long_score = matcher.score(long_text, pattern);
        FUZZ_CHECK(long_score.has_value() == reference_matches(long_text, pattern));
        FUZZ_CHECK(matcher.score(long_text, long_text).has_value());
    }
    // A pattern longer than the matched head is matched on the head alone.
    const std::string long_pattern = std::string(pattern) + std::string(pattern) + "\x01";
    if (code_points(pattern, FuzzyMatcher::kPatternLimit).size() == FuzzyMatcher::kPatternLimit)
        FUZZ_CHECK(matcher.score(text, long_pattern) == score);
    FUZZ_CHECK(matcher.thread_buffer_bytes() <= (std::size_t{1} << 20));

    return 0;
}
