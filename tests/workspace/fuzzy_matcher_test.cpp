// The fuzzy matcher: which texts a pattern matches under the smart-case
// rule, and how the scores rank matches.

#include "workspace/fuzzy_matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorv {
namespace {

const FuzzyMatcher& matcher() {
    return application_fuzzy_matcher();
}

bool matches(std::string_view text, std::string_view pattern) {
    return matcher().score(text, pattern).has_value();
}

std::int64_t score_of(std::string_view text, std::string_view pattern) {
    auto score = matcher().score(text, pattern);
    EXPECT_TRUE(score) << pattern << " in " << text;
    return score.value_or(INT64_MIN);
}

TEST(FuzzyMatcher, MatchesOrderedSubsequencesUnderSmartCase) {
    struct Case {
        std::string_view text, pattern;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Alice", "ali", true},
        {"ALICE", "ali", true},  // lower-case pattern: case ignored
        {"Alice", "Ali", true},
        {"ALICE", "Ali", false},            // an ASCII capital: case respected
        {"a common market", "acm", true},   // letters in order, apart
        {"a common market", "mca", false},  // another order
        {"abc", "abcd", false},
        {"", "a", false},
        {"Ürgüp Çay", "ürgüp", true},  // non-ASCII letters fold too
        {"ürgüp", "Ürg", true},        // a non-ASCII capital keeps case ignored
        {"Straße", "strasse", false},  // one code point never stands for two
        {"naïve", "nai", false},       // nor does an accented letter for a plain one
        {"\xff\xfe broken bytes", "broken", true},
        {"x\xffy", "x\xefy", true},  // both invalid bytes read as U+FFFD
    };
    for (const Case& c : cases)
        EXPECT_EQ(matches(c.text, c.pattern), c.matches) << c.pattern << " in " << c.text;
}

TEST(FuzzyMatcher, EmptyPatternScoresZeroAgainstAnyText) {
    EXPECT_EQ(matcher().score("", ""), 0);
    EXPECT_EQ(matcher().score("anything at all", ""), 0);
}

TEST(FuzzyMatcher, ScoresRankBetterMatchesHigher) {
    // A contiguous match at the head of a word beats letters scattered over words.
    EXPECT_GT(score_of("Ali Baba", "ali"), score_of("Bart Lewis Irwin", "ali"));
    // ... and one inside a word.
    EXPECT_GT(score_of("Ali", "ali"), score_of("Kali", "ali"));
    // A run beats the same letters with gaps, and a short gap beats a long one.
    EXPECT_GT(score_of("xx abcd", "abcd"), score_of("xx abxcd", "abcd"));
    EXPECT_GT(score_of("xx abxcd", "abcd"), score_of("xx abxxxxcd", "abcd"));
    // With case ignored, letters of the other case cost a little.
    EXPECT_GT(score_of("alice", "ali"), score_of("ALICE", "ali"));
    // Camel-case steps and breaks count as word starts.
    EXPECT_GT(score_of("openFile", "f"), score_of("openfile", "f"));
    EXPECT_GT(score_of("open_file", "f"), score_of("openfile", "f"));
}

TEST(FuzzyMatcher, FindsTheBestAlignmentNotTheFirst) {
    // The greedy first "a" and "b" are apart; the best pair is the later run.
    EXPECT_EQ(score_of("a x b ab", "ab"), score_of("ab", "ab"));
}

// A long, varied text: words, separators, camel case, digits and a few
// non-ASCII letters, so that every bonus and gap rule takes part.
std::string sample_text(std::size_t words) {
    static const char* const kWords[] = {"Acme",  "holding", "met",    "at",   "the",      "Spring",
                                         "fair",  "Berlin;", "round",  "3",    "openFile", "x_ray",
                                         "Ürgüp", "ÇAY",     "follow", "up-to"};
    std::string text;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0) text += (i % 7 == 0) ? "  " : " ";
        state = state * 1103515245u + 12345u;
        text += kWords[(state >> 16) % std::size(kWords)];
    }
    return text;
}

TEST(FuzzyMatcher, ScoresOfSampleTextsStayAsTheyAre) {
    // Exact scores, so that a change in how the best alignment is found or
    // scored shows up here; the texts are all small enough for the full
    // alignment.
    const std::string long_text = sample_text(120);    // about 700 characters
    const std::string longer_text = sample_text(300);  // about 1800 characters
    std::string long_pattern;                          // 256 characters, all in the text
    for (std::size_t i = 0; i < long_text.size() && long_pattern.size() < 256; i += 2)
        if (static_cast<unsigned char>(long_text[i]) < 0x80) long_pattern += long_text[i];
    struct Case {
        std::string_view text, pattern;
        std::int64_t score;
    };
    const std::vector<Case> cases = {
        {"Alice", "ali", 78},
        {"ALICE", "ali", 74},
        {"Alice", "Ali", 80},
        {"a common market", "acm", 69},
        {"Bart Lewis Irwin", "ali", 48},
        {"Kali", "ali", 56},
        {"xx abxxxxcd", "abcd", 86},
        {"a x b ab", "ab", 56},
        {"openFile", "f", 26},
        {"open_file", "of", 49},
        {"file2go", "e2", 38},
        {"Ürgüp Çay", "üç", 45},
        {"k3x9 Acme Holding Met at the spring fair in Berlin; follow up.", "acme hold", 220},
        {long_text, "spring fair berlin", 306},
        {longer_text, "acme openfile xray urgup cay follow up to the round 3 berlin", 724},
        {long_text, long_pattern, 4225},
    };
    for (const Case& c : cases) EXPECT_EQ(score_of(c.text, c.pattern), c.score) << c.pattern;
}

TEST(FuzzyMatcher, ASearchWithinItsBudgetScoresEveryTextAsAlone) {
    const std::string long_text = sample_text(120);
    const std::vector<std::string_view> texts = {
        "Alice", "ALICE", "Bart Lewis Irwin", "Kali", "nothing here", long_text, "", "lai"};
    for (std::string_view pattern : {"ali", "Ali", "spring fair berlin", ""}) {
        std::vector<std::optional<std::int64_t>> alone;
        for (std::string_view text : texts) alone.push_back(matcher().score(text, pattern));
        EXPECT_EQ(matcher().score_all(texts, pattern), alone) << pattern;
    }
}

TEST(FuzzyMatcher, PastItsBudgetASearchScoresEveryTextTheSameWayWhereverItComes) {
    // The best alignment of "ab" in "a x b ab" is the later run (56); the
    // greedy match takes the first "a" and the first "b" after it (51).
    const std::int64_t best = score_of("a x b ab", "ab");
    const std::int64_t greedy = matcher().greedy_score("a x b ab", "ab").value_or(0);
    ASSERT_LT(greedy, best);
    // The texts that match may visit 4 x 2, 2 x 2 and 4 x 2 cells (their
    // characters "a" and "b", times the query's two): 20 together.
    const std::vector<std::string_view> texts = {"a x b ab", "no match", "ab", "a x b ab"};
    const std::vector<std::string_view> reversed(texts.rbegin(), texts.rend());
    using Scores = std::vector<std::optional<std::int64_t>>;
    struct Case {
        std::size_t budget;
        Scores scores;  // of `texts`, in order
    };
    const std::vector<Case> cases = {
        {20, {best, std::nullopt, 56, best}},
        {19, {greedy, std::nullopt, 56, greedy}},  // not the first best and the last greedy
        {10, {greedy, std::nullopt, 56, greedy}},
        {0, {greedy, std::nullopt, 56, greedy}},
    };
    for (const Case& c : cases) {
        const FuzzyMatcher bounded({}, c.budget);
        EXPECT_EQ(bounded.score_all(texts, "ab"), c.scores) << c.budget;
        Scores backwards = bounded.score_all(reversed, "ab");
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, c.scores) << c.budget;
    }
    // A text beyond the alignment's own limits is matched greedily whatever the budget.
    const std::string padded = "a x b ab" + std::string(FuzzyMatcher::kAlignmentTextLimit, '.');
    EXPECT_EQ(matcher().score_all(std::vector<std::string_view>{padded}, "ab"), Scores{greedy});
}

TEST(FuzzyMatcher, ScoresTextsOfAnyLength) {
    std::string text = "start";
    text.append(200000, 'x');
    text += " end";
    EXPECT_TRUE(matcher().score(text, "send").has_value());
    EXPECT_FALSE(matcher().score(text, "sendz").has_value());
    EXPECT_TRUE(matcher().score(text + "Ü\xff", "sü\xef").has_value());  // folded; U+FFFD
    EXPECT_FALSE(matcher().score(text + "Ü\xff", "Sü").has_value());     // case respected
}

TEST(FuzzyMatcher, LongTextsScoreTheirMatchByTheSameRules) {
    // Beyond the alignment's budget the match is greedy: the earliest end,
    // then the latest start before it. Where that is the best alignment of
    // the text's head, padding the text changes nothing.
    const std::string padding(FuzzyMatcher::kAlignmentTextLimit + 10, '.');
    struct Case {
        std::string_view head, pattern;
    };
    const std::vector<Case> cases = {
        {"Acme Holding GmbH", "acme"},
        {"Acme Holding GmbH", "AcHo"},
        {"a x b ab", "xb"},  // the latest start: "x" of "x b", not a scattered one
        {"openFile x_ray 2go", "ofxr2"},
        {"Ürgüp ÇAY", "güp çay"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.head) + padding;
        EXPECT_EQ(score_of(text, c.pattern), score_of(c.head, c.pattern)) << c.pattern;
        // Behind the padding the head starts after a break, as it does behind one dot.
        EXPECT_EQ(score_of(padding + std::string(c.head), c.pattern),
                  score_of("." + std::string(c.head), c.pattern))
            << c.pattern;
    }
}

TEST(FuzzyMatcher, MatchesOnlyThePatternsHead) {
    // A query is matched on its first 256 characters; the case rule is
    // decided on those too.
    const std::string head(FuzzyMatcher::kPatternLimit, 'a');
    const std::string text(300, 'A');
    struct Case {
        std::string pattern;
        bool matches;
    };
    const std::vector<Case> cases = {
        {head, true},
        {head + "zzz", true},        // the rest is not matched
        {head + "B", true},          // nor does its capital turn the case rule
        {"B" + head, false},         // a capital within the head does
        {head + head + head, true},  // any length
        {std::string(255, 'a') + "z", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(text, c.pattern), c.matches) << c.pattern.size();
    EXPECT_EQ(matcher().score(text, head + "zzz"), matcher().score(text, head));
}

// Characters beyond ASCII find their places in a pattern of many distinct
// ones, and a character that merely resembles one of them in the lookup
// (the same low bits of its code point) is not taken for it.
TEST(FuzzyMatcher, CharactersBeyondAsciiFindTheirPlacesInAnyPattern) {
    auto ideographs = [](char32_t from, std::size_t count, std::size_t step) {
        std::string text;
        for (std::size_t k = 0; k < count; ++k) {
            const char32_t c = from + static_cast<char32_t>(k * step);
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
        return text;
    };
    // 200 distinct ideographs, every second one of the text's 400: the
    // first at the start (twice the head bonus), each other after a gap of one.
    const std::string text = ideographs(U'\u4E00', 400, 1);
    const std::string pattern = ideographs(U'\u4E00', 200, 2);
    EXPECT_EQ(matcher().score(text, pattern), 32 + 199 * 13);
    using Scores = std::vector<std::optional<std::int64_t>>;
    EXPECT_EQ(matcher().score_all(std::vector<std::string_view>{text}, pattern),
              Scores{32 + 199 * 13});
    EXPECT_FALSE(matches(ideographs(U'\u4E00', 398, 1), pattern));

    // U+2430 and U+2431 share their low 13 bits with the Cyrillic a and b;
    // they are symbols, delimiters as "#" is.
    EXPECT_FALSE(matches("\u2430\u2431", "\u0430\u0431"));
    EXPECT_EQ(score_of("\u2430\u0430\u2431\u0431", "\u0430\u0431"),
              score_of("#\u0430#\u0431", "\u0430\u0431"));
}

TEST(FuzzyMatcher, ThreadBuffersStayBounded) {
    std::thread([] {
        std::string text(2'000'000, 'q');
        text += "end";
        EXPECT_TRUE(matches(text, "qend"));
        EXPECT_TRUE(matches(std::string(FuzzyMatcher::kAlignmentTextLimit, 'q'), "q"));
        EXPECT_LE(FuzzyMatcher::thread_buffer_bytes(), std::size_t{1} << 20);
    }).join();
}

TEST(FuzzyMatcher, ThreadsShareOneMatcher) {
    const std::int64_t expected = score_of("Augusta Ada King", "adaking");
    std::vector<std::thread> threads;
    std::vector<std::int64_t> seen(4);
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            std::string filler(100 + 50 * t, 'q');  // buffers of other sizes in between
            for (int i = 0; i < 200; ++i) {
                (void)matcher().score(filler, "qq");
                seen[t] = matcher().score("Augusta Ada King", "adaking").value_or(-1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::int64_t s : seen) EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace zorv
