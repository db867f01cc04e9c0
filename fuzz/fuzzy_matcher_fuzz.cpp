// The fuzzy matcher on any bytes: no crash, and the results keep their
// promises. Input: the pattern, a NUL byte, the text.
//
// Whether a text matches is checked against a plain reference: the pattern's
// first kPatternLimit characters, in order, in the text, under the case rule.
// The text is also matched repeated past the full alignment's budget, so the
// greedy match of long texts is held to the same answer.

#include <unicode/uchar.h>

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

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    zorv::for_each_code_point(text, [&](std::int32_t, std::string_view) { ++count; });
    return count;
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
