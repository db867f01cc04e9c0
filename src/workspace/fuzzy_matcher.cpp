#include "workspace/fuzzy_matcher.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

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

// Reads a text one code point at a time, as for_each_code_point does (an
// invalid sequence reads as U+FFFD), without a 2 GiB limit.
class CodePoints {
  public:
    explicit CodePoints(std::string_view text, std::size_t from = 0)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())),
          length_(static_cast<std::int64_t>(text.size())),
          at_(static_cast<std::int64_t>(from)) {}

    bool next(char32_t& c) {
        if (at_ >= length_) return false;
        UChar32 code;
        U8_NEXT(bytes_, at_, length_, code);
        c = code < 0 ? U'\uFFFD' : static_cast<char32_t>(code);
        return true;
    }
    std::size_t offset() const { return static_cast<std::size_t>(at_); }

  private:
    const std::uint8_t* bytes_;
    std::int64_t length_;
    std::int64_t at_;
};

void decode(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    CodePoints reader(text);
    for (char32_t c; reader.next(c);) out.push_back(c);
}

// How many code points the text has, counting no further than `limit` + 1.
std::size_t code_points_up_to(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    CodePoints reader(text);
    for (char32_t c; count <= limit && reader.next(c);) ++count;
    return count;
}

char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// The pattern as matched: its first characters only, the case rule decided
// on those.
struct Pattern {
    std::array<char32_t, FuzzyMatcher::kPatternLimit> chars{}, keys{};
    std::size_t size = 0;
    bool exact_case = false;

    explicit Pattern(std::string_view text) {
        CodePoints reader(text);
        for (char32_t c; size < chars.size() && reader.next(c);) {
            if (c >= 'A' && c <= 'Z') exact_case = true;
            chars[size++] = c;
        }
        for (std::size_t j = 0; j < size; ++j) keys[j] = exact_case ? chars[j] : fold(chars[j]);
    }
};

// Reused by every call on the same thread, so a search over many records
// allocates only while its texts grow, up to the alignment's text limit.
struct Buffers {
    std::vector<char32_t> text, text_key;
    std::vector<std::int64_t> bonus;
    std::vector<std::int64_t> row, previous_row, run, previous_run;
};

Buffers& thread_buffers() {
    thread_local Buffers buffers;
    return buffers;
}

bool is_subsequence(const std::vector<char32_t>& text, const Pattern& pattern) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < text.size() && j < pattern.size; ++i)
        if (text[i] == pattern.keys[j]) ++j;
    return j == pattern.size;
}

std::int64_t points(const FuzzyScoring& s, const Pattern& p, char32_t text_char, std::size_t j) {
    const bool case_differs = !p.exact_case && text_char != p.chars[j];
    return s.match + (case_differs ? s.case_mismatch : 0);
}

// The best alignment over the whole text: one row of the scoring matrix per
// pattern character. The text has at most kAlignmentTextLimit characters.
std::optional<std::int64_t> best_alignment(const FuzzyScoring& s, std::string_view text,
                                           const Pattern& p) {
    Buffers& b = thread_buffers();
    decode(text, b.text);
    b.text_key = b.text;
    if (!p.exact_case)
        for (char32_t& c : b.text_key) c = fold(c);
    if (!is_subsequence(b.text_key, p)) return std::nullopt;

    const std::size_t n = b.text.size();
    const std::size_t m = p.size;
    b.bonus.resize(n);
    CharClass previous = CharClass::White;
    for (std::size_t i = 0; i < n; ++i) {
        const CharClass current = class_of(b.text[i]);
        b.bonus[i] = bonus_for(s, previous, current);
        previous = current;
    }

    // row[i]: the best score of the pattern's first j+1 characters with the
    // last one on text[i]; run[i]: the bonus that the run ending there
    // carries on to its next character.
    b.row.assign(n, kNone);
    b.run.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (b.text_key[i] != p.keys[0]) continue;
        b.row[i] = points(s, p, b.text[i], 0) + b.bonus[i] * s.first_char_multiplier;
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
            if (b.text_key[i] != p.keys[j]) continue;
            std::int64_t best = kNone;
            std::int64_t best_run = 0;
            if (b.previous_row[i - 1] != kNone) {
                const std::int64_t carried = std::max(b.previous_run[i - 1], b.bonus[i]);
                best = b.previous_row[i - 1] + points(s, p, b.text[i], j) +
                       std::max(carried, s.bonus_consecutive);
                best_run = carried;
            }
            if (gapped != kNone) {
                const std::int64_t after_gap = gapped + points(s, p, b.text[i], j) + b.bonus[i];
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

// One matched character of the greedy match.
struct Matched {
    std::size_t position = 0;  // in code points
    char32_t c = 0;
    std::int64_t bonus = 0;
};

// The greedy match for texts beyond the alignment's budget, in linear time
// and without buffers that grow with the text: a forward pass finds the
// earliest place where the pattern ends, a backward pass from there the
// latest start (re-reading the text in blocks from offsets noted on the way
// forward), and the matched characters are scored as the alignment would
// score that path.
std::optional<std::int64_t> greedy_match(const FuzzyScoring& s, std::string_view text,
                                         const Pattern& p) {
    constexpr std::size_t kBlock = 1024;
    struct BlockStart {
        std::size_t offset;  // in bytes
        CharClass previous;  // of the character before the block
    };
    std::vector<BlockStart> blocks;

    auto key_of = [&](char32_t c) { return p.exact_case ? c : fold(c); };
    std::size_t end = 0;  // the code point that completes the forward match
    {
        CodePoints reader(text);
        std::size_t j = 0;
        std::size_t position = 0;
        CharClass previous = CharClass::White;
        for (char32_t c;; ++position) {
            const std::size_t offset = reader.offset();
            if (!reader.next(c)) return std::nullopt;
            if (position % kBlock == 0) blocks.push_back({offset, previous});
            if (key_of(c) == p.keys[j] && ++j == p.size) break;
            previous = class_of(c);
        }
        end = position;
    }

    std::array<Matched, FuzzyMatcher::kPatternLimit> matched;
    std::array<char32_t, kBlock> block;
    std::size_t j = p.size;  // the pattern characters still to place, from the back
    for (std::size_t b = end / kBlock + 1; b-- > 0 && j > 0;) {
        CodePoints reader(text, blocks[b].offset);
        const std::size_t last = std::min(end - b * kBlock, kBlock - 1);
        for (std::size_t i = 0; i <= last; ++i) reader.next(block[i]);
        for (std::size_t i = last + 1; i-- > 0 && j > 0;) {
            if (key_of(block[i]) != p.keys[j - 1]) continue;
            const CharClass previous = i == 0 ? blocks[b].previous : class_of(block[i - 1]);
            matched[--j] = {b * kBlock + i, block[i], bonus_for(s, previous, class_of(block[i]))};
        }
    }

    std::int64_t score = points(s, p, matched[0].c, 0) + matched[0].bonus * s.first_char_multiplier;
    std::int64_t run = matched[0].bonus;
    for (std::size_t k = 1; k < p.size; ++k) {
        const Matched& here = matched[k];
        const std::size_t gap = here.position - matched[k - 1].position - 1;
        if (gap == 0) {
            const std::int64_t carried = std::max(run, here.bonus);
            score += points(s, p, here.c, k) + std::max(carried, s.bonus_consecutive);
            run = carried;
        } else {
            score += s.gap_start + static_cast<std::int64_t>(gap - 1) * s.gap_extension +
                     points(s, p, here.c, k) + here.bonus;
            run = here.bonus;
        }
    }
    return score;
}

}  // namespace

std::optional<std::int64_t> FuzzyMatcher::score(std::string_view text,
                                                std::string_view pattern) const {
    if (pattern.empty()) return 0;
    const Pattern p(pattern);
    const std::size_t n = code_points_up_to(text, kAlignmentTextLimit);
    if (n <= kAlignmentTextLimit && n * p.size <= kAlignmentCells)
        return best_alignment(scoring_, text, p);
    return greedy_match(scoring_, text, p);
}

std::size_t FuzzyMatcher::thread_buffer_bytes() {
    const Buffers& b = thread_buffers();
    return (b.text.capacity() + b.text_key.capacity()) * sizeof(char32_t) +
           (b.bonus.capacity() + b.row.capacity() + b.previous_row.capacity() + b.run.capacity() +
            b.previous_run.capacity()) *
               sizeof(std::int64_t);
}

const FuzzyMatcher& application_fuzzy_matcher() {
    static const FuzzyMatcher matcher;
    return matcher;
}

}  // namespace zorv
