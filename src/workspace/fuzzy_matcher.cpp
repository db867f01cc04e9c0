#include "workspace/fuzzy_matcher.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace zorv {

namespace {

// Far below any reachable score, yet safe to add a few penalties to.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min() / 4;
// Below this a sum started from kNone: no alignment reaches the cell.
constexpr std::int64_t kUnreached = kNone / 2;

enum class CharClass : std::uint8_t { White, Delimiter, Lower, Upper, Letter, Number };

constexpr CharClass ascii_class(char32_t c) {
    if (c >= 'a' && c <= 'z') return CharClass::Lower;
    if (c >= 'A' && c <= 'Z') return CharClass::Upper;
    if (c >= '0' && c <= '9') return CharClass::Number;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return CharClass::White;
    return CharClass::Delimiter;
}

constexpr auto kAsciiClasses = [] {
    std::array<CharClass, 128> classes{};
    for (char32_t c = 0; c < 128; ++c) classes[c] = ascii_class(c);
    return classes;
}();

CharClass unicode_class_of(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_isUWhiteSpace(code)) return CharClass::White;
    if (u_isULowercase(code)) return CharClass::Lower;
    if (u_isUUppercase(code)) return CharClass::Upper;
    if (u_isdigit(code)) return CharClass::Number;
    if (u_isUAlphabetic(code)) return CharClass::Letter;
    return CharClass::Delimiter;
}

char32_t unicode_fold(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// The class and simple case folding of each character of the Basic
// Multilingual Plane, where nearly every text character lies, looked up
// once rather than through ICU's properties for every character read.
struct PlaneZero {
    std::array<CharClass, 0x10000> classes;
    std::array<char32_t, 0x10000> folds;
};

const PlaneZero& plane_zero() {
    static const auto table = [] {
        auto built = std::make_unique<PlaneZero>();
        for (char32_t c = 0; c < 0x10000; ++c) {
            built->classes[c] = unicode_class_of(c);
            built->folds[c] = unicode_fold(c);
        }
        return built;
    }();
    return *table;
}

CharClass class_of(char32_t c) {
    if (c < 0x80) return kAsciiClasses[c];
    if (c < 0x10000) return plane_zero().classes[c];
    return unicode_class_of(c);
}

// Which bonus a matched character earns; its value comes from the scoring.
enum class Bonus : std::uint8_t { None, Head, Break, Camel };

// The bonus of matching a character of class `current` that follows one of
// class `previous` (the start of the text counts as white space).
constexpr Bonus bonus_kind(CharClass previous, CharClass current) {
    if (current == CharClass::White) return Bonus::Head;
    if (current == CharClass::Delimiter) return Bonus::Break;
    if (previous == CharClass::White) return Bonus::Head;
    if (previous == CharClass::Delimiter) return Bonus::Break;
    if (previous == CharClass::Lower && current == CharClass::Upper) return Bonus::Camel;
    if (previous != CharClass::Number && current == CharClass::Number) return Bonus::Camel;
    return Bonus::None;
}

constexpr auto kBonusKinds = [] {
    std::array<std::array<Bonus, 6>, 6> kinds{};
    for (std::size_t p = 0; p < 6; ++p)
        for (std::size_t c = 0; c < 6; ++c)
            kinds[p][c] = bonus_kind(static_cast<CharClass>(p), static_cast<CharClass>(c));
    return kinds;
}();

Bonus bonus_between(CharClass previous, CharClass current) {
    return kBonusKinds[static_cast<std::size_t>(previous)][static_cast<std::size_t>(current)];
}

// The bonus values of one scoring, by kind.
struct BonusValues {
    std::array<std::int64_t, 4> value;

    explicit BonusValues(const FuzzyScoring& s)
        : value{0, s.bonus_head, s.bonus_break, s.bonus_camel} {}
    std::int64_t operator[](Bonus kind) const { return value[static_cast<std::size_t>(kind)]; }
    // The larger of two bonuses (either on a tie: the values are equal).
    Bonus larger(Bonus a, Bonus b) const { return (*this)[b] > (*this)[a] ? b : a; }
};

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
        if (bytes_[at_] < 0x80) {
            c = bytes_[at_++];
            return true;
        }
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

// How many code points the text has, counting no further than `limit` + 1.
std::size_t code_points_up_to(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    CodePoints reader(text);
    for (char32_t c; count <= limit && reader.next(c);) ++count;
    return count;
}

char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (c < 0x10000) return plane_zero().folds[c];
    return unicode_fold(c);
}

constexpr std::int16_t kNoSlot = -1;

// The pattern as matched: its first characters only, the case rule decided
// on those. Each distinct key has a slot, so that the alignment groups a
// text's characters by the pattern characters they can match. A text
// character finds its slot in constant time (ASCII by table, most others by
// one bit that says no key beyond ASCII shares its low bits) or else by
// halves in the sorted keys, so its cost never grows with the pattern.
struct Pattern {
    static constexpr std::size_t kFilterBits = 8192;

    std::array<char32_t, FuzzyMatcher::kPatternLimit> chars{}, keys{};
    std::array<std::uint8_t, FuzzyMatcher::kPatternLimit> slot_of{};
    std::size_t size = 0;
    bool exact_case = false;
    std::size_t slots = 0;
    std::array<std::int16_t, 128> ascii_slot;       // by key
    std::array<std::int16_t, 128> ascii_char_slot;  // by text character, under the case rule
    std::array<std::uint64_t, kFilterBits / 64> other_filter{};  // by a key's low bits
    std::vector<std::pair<char32_t, std::uint8_t>> other_slots;  // keys beyond ASCII, sorted

    explicit Pattern(std::string_view text) {
        ascii_slot.fill(kNoSlot);
        CodePoints reader(text);
        for (char32_t c; size < chars.size() && reader.next(c);) {
            if (c >= 'A' && c <= 'Z') exact_case = true;
            chars[size++] = c;
        }
        for (std::size_t j = 0; j < size; ++j) {
            keys[j] = exact_case ? chars[j] : fold(chars[j]);
            std::int16_t slot = slot_for(keys[j]);
            if (slot == kNoSlot) {
                slot = static_cast<std::int16_t>(slots++);
                if (keys[j] < 0x80) {
                    ascii_slot[keys[j]] = slot;
                } else {
                    const auto at = std::lower_bound(other_slots.begin(), other_slots.end(),
                                                     std::pair(keys[j], std::uint8_t{0}));
                    other_slots.insert(at, {keys[j], static_cast<std::uint8_t>(slot)});
                    other_filter[(keys[j] % kFilterBits) / 64] |= std::uint64_t{1}
                                                                  << (keys[j] % 64);
                }
            }
            slot_of[j] = static_cast<std::uint8_t>(slot);
        }
        for (char32_t c = 0; c < 0x80; ++c) ascii_char_slot[c] = slot_for(key_of(c));
    }

    // The slot of a text character's key, kNoSlot when the pattern has none.
    std::int16_t slot_of_char(char32_t c) const {
        return c < 0x80 ? ascii_char_slot[c] : slot_for(key_of(c));
    }

    char32_t key_of(char32_t c) const { return exact_case ? c : fold(c); }

    std::int16_t slot_for(char32_t key) const {
        if (key < 0x80) return ascii_slot[key];
        if (!(other_filter[(key % kFilterBits) / 64] >> (key % 64) & 1)) return kNoSlot;
        const auto at = std::lower_bound(other_slots.begin(), other_slots.end(),
                                         std::pair(key, std::uint8_t{0}));
        return at != other_slots.end() && at->first == key ? at->second : kNoSlot;
    }
};

// What one scan of a text tells: whether the pattern occurs in it in order;
// its length in code points, counted up to the alignment's text limit + 1;
// and, within that limit, how many of its characters have one of the
// pattern's keys: the most places the alignment visits in any one row.
struct Scan {
    bool matches = false;
    std::size_t length = 0;
    std::size_t occurrences = 0;
};

// Whether every byte is ASCII, so that characters are bytes (most record
// texts are; they take quicker paths below with the same results).
bool all_ascii(std::string_view text) {
    unsigned char seen = 0;
    for (char c : text) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

Scan scan(std::string_view text, const Pattern& p) {
    constexpr std::size_t kLimit = FuzzyMatcher::kAlignmentTextLimit;
    Scan out;
    std::size_t j = 0;
    if (all_ascii(text)) {
        const std::uint8_t* bytes = bytes_of(text);
        out.length = std::min(text.size(), kLimit + 1);
        if (text.size() > kLimit) {
            for (std::size_t i = 0; i < text.size() && j < p.size; ++i)
                if (p.ascii_char_slot[bytes[i]] == p.slot_of[j]) ++j;
        } else {
            for (std::size_t i = 0; i < text.size(); ++i) {
                const std::int16_t slot = p.ascii_char_slot[bytes[i]];
                out.occurrences += slot != kNoSlot;
                if (j < p.size && slot == p.slot_of[j]) ++j;
            }
        }
        out.matches = j == p.size;
        return out;
    }
    CodePoints reader(text);
    for (char32_t c; reader.next(c);) {
        // Only the next pattern character counts for the match: one
        // comparison of keys; a key's slot is a look-up by halves at most.
        const char32_t key = p.key_of(c);
        if (j < p.size && key == p.keys[j]) ++j;
        if (out.length <= kLimit) {
            ++out.length;
            if (p.slot_for(key) != kNoSlot) ++out.occurrences;
        } else if (j == p.size) {
            break;
        }
    }
    out.matches = j == p.size;
    return out;
}

bool within_alignment_limits(std::size_t length, const Pattern& p) {
    return length <= FuzzyMatcher::kAlignmentTextLimit &&
           length * p.size <= FuzzyMatcher::kAlignmentCells;
}

// A text character whose key is one of the pattern's.
struct Occurrence {
    char32_t c;
    std::uint16_t position;  // in code points; the text has at most kAlignmentTextLimit
    std::uint8_t slot;
    Bonus bonus;
};
static_assert(FuzzyMatcher::kAlignmentTextLimit <= 65536);

// The best score of the pattern's first j+1 characters with the last one at
// `position`, and the bonus that the run ending there carries on.
struct Cell {
    std::int64_t score;
    std::uint16_t position;
    Bonus run;
};

// Reused by every call on the same thread, so a search over many records
// allocates only while its texts grow, up to the alignment's text limit.
struct Buffers {
    std::vector<Occurrence> in_text_order, by_slot;
    std::vector<Cell> row, previous_row;
};

Buffers& thread_buffers() {
    thread_local Buffers buffers;
    return buffers;
}

// The vector's storage for at least `n` elements; it grows, never shrinks.
template <class T>
T* room_for(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

std::int64_t points(const FuzzyScoring& s, const Pattern& p, char32_t text_char, std::size_t j) {
    const bool case_differs = !p.exact_case && text_char != p.chars[j];
    return s.match + (case_differs ? s.case_mismatch : 0);
}

// The text's characters whose keys are the pattern's, in text order, each
// with the bonus it would earn; answers how many. A character's class is
// only looked up when it or the one after it is such a character.
std::size_t gather_occurrences(std::string_view text, const Pattern& p, Occurrence* out) {
    std::size_t count = 0;
    if (all_ascii(text)) {
        const std::uint8_t* bytes = bytes_of(text);
        CharClass previous = CharClass::White;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const CharClass current = kAsciiClasses[bytes[i]];
            const std::int16_t slot = p.ascii_char_slot[bytes[i]];
            if (slot != kNoSlot)
                out[count++] = {bytes[i], static_cast<std::uint16_t>(i),
                                static_cast<std::uint8_t>(slot), bonus_between(previous, current)};
            previous = current;
        }
        return count;
    }
    CodePoints reader(text);
    char32_t previous = 0;
    std::optional<CharClass> previous_class = CharClass::White;  // the start counts as white space
    std::size_t n = 0;
    for (char32_t c; reader.next(c); ++n) {
        const std::int16_t slot = p.slot_of_char(c);
        if (slot == kNoSlot) {
            previous_class.reset();
        } else {
            const CharClass current = class_of(c);
            out[count++] = {
                c, static_cast<std::uint16_t>(n), static_cast<std::uint8_t>(slot),
                bonus_between(previous_class ? *previous_class : class_of(previous), current)};
            previous_class = current;
        }
        previous = c;
    }
    return count;
}

// The best alignment over the whole text, the text within the alignment's
// limits, of `length` characters. It scores as the full matrix would (one row per pattern
// character, one column per text character), but visits only the cells that can hold a match: in
// row j the text characters equal to the pattern's j-th, between the earliest place the j-th can
// take (the greedy match from the front) and the latest (from the back). A gap's cost grows by the
// same step with every character, so the best gapped predecessor is a running maximum. Every
// visited cell costs a few additions whatever the pattern, so a text of
// `a` against a pattern of `a` (every cell visited) stays cheap.
std::optional<std::int64_t> best_alignment(const FuzzyScoring& s, std::string_view text,
                                           std::size_t length, const Pattern& p) {
    Buffers& b = thread_buffers();
    const BonusValues bonus(s);
    const std::size_t m = p.size;
    std::array<std::uint16_t, FuzzyMatcher::kPatternLimit> earliest{}, latest{};
    std::array<std::uint32_t, FuzzyMatcher::kPatternLimit + 1> slot_start{};

    Occurrence* const occurrences = room_for(b.in_text_order, length);
    const std::size_t count = gather_occurrences(text, p, occurrences);
    {
        std::size_t j = 0;
        for (std::size_t k = 0; k < count && j < m; ++k)
            if (occurrences[k].slot == p.slot_of[j]) earliest[j++] = occurrences[k].position;
        if (j < m) return std::nullopt;
        j = m;
        for (std::size_t k = count; k-- > 0 && j > 0;)
            if (occurrences[k].slot == p.slot_of[j - 1]) latest[--j] = occurrences[k].position;
    }
    // The occurrences grouped by slot, each group in text order (with one
    // slot they are already).
    const Occurrence* grouped = occurrences;
    if (p.slots == 1) {
        slot_start[1] = static_cast<std::uint32_t>(count);
    } else {
        for (std::size_t k = 0; k < count; ++k) ++slot_start[occurrences[k].slot + 1u];
        for (std::size_t slot = 0; slot < p.slots; ++slot) slot_start[slot + 1] += slot_start[slot];
        Occurrence* const by_slot = room_for(b.by_slot, count);
        std::array<std::uint32_t, FuzzyMatcher::kPatternLimit> next{};
        std::copy_n(slot_start.begin(), p.slots, next.begin());
        for (std::size_t k = 0; k < count; ++k)
            by_slot[next[occurrences[k].slot]++] = occurrences[k];
        grouped = by_slot;
    }
    // The occurrences of pattern character j that a whole match can use.
    auto candidates = [&](std::size_t j) {
        const Occurrence* first = grouped + slot_start[p.slot_of[j]];
        const Occurrence* last = grouped + slot_start[p.slot_of[j] + 1u];
        const Occurrence* from = std::partition_point(
            first, last, [&](const Occurrence& o) { return o.position < earliest[j]; });
        const Occurrence* to = std::partition_point(
            from, last, [&](const Occurrence& o) { return o.position <= latest[j]; });
        return std::pair(from, to);
    };

    // The scoring in locals, the cells written below cannot alias them; the
    // bonus arithmetic of a run by table.
    const std::int64_t match = s.match;
    const std::int64_t case_mismatch = p.exact_case ? 0 : s.case_mismatch;
    const std::int64_t gap_start = s.gap_start;
    const std::int64_t gap_extension = s.gap_extension;
    std::array<std::array<Bonus, 4>, 4> carried_of{};  // by the run's kind and the character's
    std::array<std::int64_t, 4> run_points{};          // by the kind a run carries
    for (std::size_t a = 0; a < 4; ++a) {
        run_points[a] = std::max(bonus.value[a], s.bonus_consecutive);
        for (std::size_t c = 0; c < 4; ++c)
            carried_of[a][c] = bonus.larger(static_cast<Bonus>(a), static_cast<Bonus>(c));
    }

    // One more cell than the row can hold: a mark after the previous row's
    // last, past any place, ends the walks below without a bounds check.
    constexpr std::uint16_t kPastEnd = 0xFFFF;
    static_assert(FuzzyMatcher::kAlignmentTextLimit + 2 < kPastEnd);
    Cell* row = room_for(b.row, count + 1);
    Cell* previous = room_for(b.previous_row, count + 1);
    std::size_t row_size = 0;
    {
        const char32_t wanted = p.chars[0];
        const auto [from, to] = candidates(0);
        for (const Occurrence* it = from; it != to; ++it)
            row[row_size++] = {match + (it->c != wanted ? case_mismatch : 0) +
                                   bonus[it->bonus] * s.first_char_multiplier,
                               it->position, it->bonus};
    }
    for (std::size_t j = 1; j < m; ++j) {
        std::swap(row, previous);
        previous[row_size] = {kNone, kPastEnd, Bonus::None};
        row_size = 0;
        const char32_t wanted = p.chars[j];
        // The best previous score at least two characters back, less the
        // gap extension it would pay per character: max(score - ext * position).
        std::int64_t gapped_base = kNone;
        const Cell* before = previous;  // the first previous cell not yet in gapped_base
        const auto [from, to] = candidates(j);
        for (const Occurrence* it = from; it != to; ++it) {
            const std::size_t i = it->position;
            for (; std::size_t{before->position} + 2 <= i; ++before)
                gapped_base =
                    std::max(gapped_base, before->score - gap_extension * before->position);
            // Both ways in are computed and the better taken without a
            // branch; a way that does not exist starts from kNone, so its
            // sum stays far below any score and the cell is not kept.
            const std::int64_t here = match + (it->c != wanted ? case_mismatch : 0);
            const Bonus carried = carried_of[static_cast<std::size_t>(before->run)]
                                            [static_cast<std::size_t>(it->bonus)];
            const std::int64_t in_run =
                std::size_t{before->position} + 1 == i
                    ? before->score + here + run_points[static_cast<std::size_t>(carried)]
                    : kNone;
            const std::int64_t after_gap = gapped_base + gap_start +
                                           gap_extension * static_cast<std::int64_t>(i - 2) + here +
                                           bonus[it->bonus];
            const bool gap_is_better = after_gap > in_run;
            row[row_size] = {gap_is_better ? after_gap : in_run, static_cast<std::uint16_t>(i),
                             gap_is_better ? it->bonus : carried};
            row_size += row[row_size].score > kUnreached;
        }
    }
    if (row_size == 0) return std::nullopt;
    std::int64_t best = row[0].score;
    for (std::size_t k = 1; k < row_size; ++k) best = std::max(best, row[k].score);
    return best;
}

// One matched character of the greedy match.
struct Matched {
    std::size_t position = 0;  // in code points
    char32_t c = 0;
    Bonus bonus = Bonus::None;
};

using MatchedPath = std::array<Matched, FuzzyMatcher::kPatternLimit>;

// The greedy path through a text of ASCII bytes only, where a character's
// place is its byte's; false when the pattern is not in the text.
bool greedy_path_ascii(std::string_view text, const Pattern& p, MatchedPath& matched) {
    const std::uint8_t* bytes = bytes_of(text);
    std::size_t end = 0;  // the character that completes the forward match
    for (std::size_t j = 0;; ++end) {
        if (end == text.size()) return false;
        if (p.ascii_char_slot[bytes[end]] == p.slot_of[j] && ++j == p.size) break;
    }
    std::size_t j = p.size;
    for (std::size_t i = end + 1; i-- > 0 && j > 0;) {
        if (p.ascii_char_slot[bytes[i]] != p.slot_of[j - 1]) continue;
        const CharClass previous = i == 0 ? CharClass::White : kAsciiClasses[bytes[i - 1]];
        matched[--j] = {i, bytes[i], bonus_between(previous, kAsciiClasses[bytes[i]])};
    }
    return true;
}

// The greedy path through any text, without buffers that grow with it: the
// backward pass re-reads the text in blocks from offsets noted on the way
// forward.
bool greedy_path(std::string_view text, const Pattern& p, MatchedPath& matched) {
    constexpr std::size_t kBlock = 1024;
    struct BlockStart {
        std::size_t offset;  // in bytes
        CharClass previous;  // of the character before the block
    };
    std::vector<BlockStart> blocks;

    std::size_t end = 0;  // the code point that completes the forward match
    {
        CodePoints reader(text);
        std::size_t j = 0;
        std::size_t position = 0;
        char32_t previous = 0;
        for (char32_t c;; ++position) {
            const std::size_t offset = reader.offset();
            if (!reader.next(c)) return false;
            // A class is looked up only where a block starts, not for every character.
            if (position % kBlock == 0)
                blocks.push_back({offset, position == 0 ? CharClass::White : class_of(previous)});
            if (p.key_of(c) == p.keys[j] && ++j == p.size) break;
            previous = c;
        }
        end = position;
    }

    std::array<char32_t, kBlock> block;
    std::size_t j = p.size;  // the pattern characters still to place, from the back
    for (std::size_t b = end / kBlock + 1; b-- > 0 && j > 0;) {
        CodePoints reader(text, blocks[b].offset);
        const std::size_t last = std::min(end - b * kBlock, kBlock - 1);
        for (std::size_t i = 0; i <= last; ++i) reader.next(block[i]);
        for (std::size_t i = last + 1; i-- > 0 && j > 0;) {
            if (p.key_of(block[i]) != p.keys[j - 1]) continue;
            const CharClass previous = i == 0 ? blocks[b].previous : class_of(block[i - 1]);
            matched[--j] = {b * kBlock + i, block[i], bonus_between(previous, class_of(block[i]))};
        }
    }
    return true;
}

// The greedy match for texts beyond the alignment's budget, in linear time
// and without buffers that grow with the text: a forward pass finds the
// earliest place where the pattern ends, a backward pass from there the
// latest start, and the matched characters are scored as the alignment
// would score that path.
std::optional<std::int64_t> greedy_match(const FuzzyScoring& s, std::string_view text,
                                         const Pattern& p) {
    MatchedPath matched;
    if (!(all_ascii(text) ? greedy_path_ascii(text, p, matched) : greedy_path(text, p, matched)))
        return std::nullopt;
    const BonusValues bonus(s);
    std::int64_t score =
        points(s, p, matched[0].c, 0) + bonus[matched[0].bonus] * s.first_char_multiplier;
    Bonus run = matched[0].bonus;
    for (std::size_t k = 1; k < p.size; ++k) {
        const Matched& here = matched[k];
        const std::size_t gap = here.position - matched[k - 1].position - 1;
        if (gap == 0) {
            const Bonus carried = bonus.larger(run, here.bonus);
            score += points(s, p, here.c, k) + std::max(bonus[carried], s.bonus_consecutive);
            run = carried;
        } else {
            score += s.gap_start + static_cast<std::int64_t>(gap - 1) * s.gap_extension +
                     points(s, p, here.c, k) + bonus[here.bonus];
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
    if (within_alignment_limits(n, p)) return best_alignment(scoring_, text, n, p);
    return greedy_match(scoring_, text, p);
}

std::optional<std::int64_t> FuzzyMatcher::greedy_score(std::string_view text,
                                                       std::string_view pattern) const {
    if (pattern.empty()) return 0;
    return greedy_match(scoring_, text, Pattern(pattern));
}

std::vector<std::optional<std::int64_t>> FuzzyMatcher::score_all(
    std::span<const std::string_view> texts, std::string_view pattern) const {
    std::vector<std::optional<std::int64_t>> scores(texts.size());
    if (pattern.empty()) {
        std::fill(scores.begin(), scores.end(), std::int64_t{0});
        return scores;
    }
    const Pattern p(pattern);
    // The texts the best alignment would score (with their lengths), and
    // the most cells it would visit.
    std::vector<std::pair<std::size_t, std::size_t>> aligned;
    std::size_t cells = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Scan seen = scan(texts[i], p);
        if (!seen.matches) continue;
        if (within_alignment_limits(seen.length, p)) {
            aligned.emplace_back(i, seen.length);
            cells += seen.occurrences * p.size;
        } else {
            scores[i] = greedy_match(scoring_, texts[i], p);
        }
    }
    // One method for every text, whatever its place.
    const bool exact = cells <= request_cells_;
    for (const auto& [i, length] : aligned)
        scores[i] = exact ? best_alignment(scoring_, texts[i], length, p)
                          : greedy_match(scoring_, texts[i], p);
    return scores;
}

std::size_t FuzzyMatcher::thread_buffer_bytes() {
    const Buffers& b = thread_buffers();
    return (b.in_text_order.capacity() + b.by_slot.capacity()) * sizeof(Occurrence) +
           (b.row.capacity() + b.previous_row.capacity()) * sizeof(Cell);
}

const FuzzyMatcher& application_fuzzy_matcher() {
    static const FuzzyMatcher matcher;
    return matcher;
}

}  // namespace zorv
