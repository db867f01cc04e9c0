#pragma once
// The fuzzy subsequence matcher of the search: a pattern matches a text when
// its characters (code points) occur in the text in the same order; the score
// says how well. Matched characters earn points, more at the head of a word,
// after a break, at a camel-case step and in runs; gaps between them cost.
//
// The work is bounded, so that no text or query can tie a thread up: only
// the pattern's first `kPatternLimit` characters are matched, and the best
// alignment over the whole text is found only while text length x pattern
// length stays within `kAlignmentCells` (and the text within
// `kAlignmentTextLimit` characters). Beyond that a linear-time greedy match
// of the same characters is scored by the same rules: the earliest place
// where the pattern ends, then the latest start before it.
//
// A search scores many texts with one pattern (`score_all`), and its work is
// bounded as a whole: when the best alignments of all the texts that match
// could visit more than `request_cells` cells together (a text's cells: its
// characters whose keys are among the pattern's, times the pattern's
// length), every one of them is scored by the greedy match instead. The choice is made once for all
// the texts, so a text scores the same wherever it comes in the list, and a search within the
// budget scores every text exactly as `score` does.
//
// Smart case: the comparison ignores case (Unicode simple case folding)
// unless the pattern's matched part holds an ASCII capital "A" to "Z"; then
// it is exact.
//
// One matcher is shared by every request without a lock: it is immutable,
// and its working buffers are kept per thread, bounded by the limits above.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorv {

struct FuzzyScoring {
    std::int64_t match = 16;                 // each matched character
    std::int64_t gap_start = -3;             // the first unmatched character between two matches
    std::int64_t gap_extension = -1;         // each further one
    std::int64_t first_char_multiplier = 2;  // on the bonus of the pattern's first character
    std::int64_t bonus_head = 8;             // a word character after white space or at the start
    std::int64_t bonus_break = 7;            // a word character after another delimiter
    std::int64_t bonus_camel = 6;            // lower to upper, or a letter to a digit
    std::int64_t bonus_consecutive = 4;      // the least bonus inside a run of matches
    std::int64_t case_mismatch = -2;         // a match whose case differs (case ignored)
};

class FuzzyMatcher {
  public:
    static constexpr std::size_t kPatternLimit = 256;
    static constexpr std::size_t kAlignmentCells = std::size_t{1} << 18;
    static constexpr std::size_t kAlignmentTextLimit = 16384;
    // The cells the best alignments of one search's texts may visit together.
    static constexpr std::size_t kRequestCells = std::size_t{1} << 25;

    explicit FuzzyMatcher(FuzzyScoring scoring = {}, std::size_t request_cells = kRequestCells)
        : scoring_(scoring), request_cells_(request_cells) {}

    // None when the pattern is not an ordered subsequence of the text under
    // the case rule; the empty pattern scores 0 against any text. Bytes that
    // are not valid UTF-8 read as U+FFFD.
    std::optional<std::int64_t> score(std::string_view text, std::string_view pattern) const;

    // The score of each text, as one search: within the request's budget as
    // `score` gives it, beyond it by the greedy match for every text.
    std::vector<std::optional<std::int64_t>> score_all(std::span<const std::string_view> texts,
                                                       std::string_view pattern) const;

    // The greedy match's score, whatever the text's length.
    std::optional<std::int64_t> greedy_score(std::string_view text, std::string_view pattern) const;

    const FuzzyScoring& scoring() const { return scoring_; }

    // The bytes the calling thread's working buffers hold on to.
    static std::size_t thread_buffer_bytes();

  private:
    FuzzyScoring scoring_;
    std::size_t request_cells_;
};

// The application's one matcher, with the default scoring.
const FuzzyMatcher& application_fuzzy_matcher();

}  // namespace zorv
