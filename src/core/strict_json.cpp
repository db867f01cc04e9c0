/*
 * Reads one JSON text as a record with a fixed list of fields and gives back one value per field,
 * in the order of that list. A reader walks the bytes from left to right, checking the grammar and
 * building the values together. A problem in the text is thrown as a Failure from where it is
 * found, gathers the member's path on its way out, and becomes the returned error at the entry
 * function. Members that are not in the list are checked as JSON and dropped.
 */
#include "core/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/debug_text.hpp"
#include "core/float_text.hpp"
#include "core/utf8.hpp"

namespace zorv {

std::string JsonReadError::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string JsonReadError::text_with_path() const {
    return path.empty() ? text() : fmt::format("{}: {}", path, text());
}

namespace {

using Category = JsonReadError::Category;

// The container that brings the count down to zero is refused, so 127 nested containers are read,
// the record's own included, and the 128th fails. This bounds the recursion of value() and the
// stack it takes.
constexpr int kDepthLimit = 128;

struct Failure {
    JsonReadError error;
    // Shape errors found after a whole member list are placed where the
    // record's reading ends; every other error knows its place.
    bool positioned = true;
};

// The only white space JSON allows; a form feed between values is an unexpected byte like any
// other.
bool is_json_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a JSON number text is 1 or more in magnitude, by its digits and
// exponent (for texts beyond the range of a double either way).
bool magnitude_above_one(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.starts_with('-')) mantissa.remove_prefix(1);
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    long long magnitude;  // the power of ten of the leading digit, plus one
    // For "123.4" the magnitude is 3. For "0.001" the whole part is all zeros and two zeros open
    // the fraction, so it is -2; with the exponent 2 the sum is 0, and 0.1 is rightly not 1 or
    // more.
    if (std::size_t lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
        magnitude = static_cast<long long>(whole.size() - lead);
    } else if (lead = fraction.find_first_not_of('0'); lead != std::string_view::npos) {
        magnitude = -static_cast<long long>(lead);
    } else {
        // Every digit is zero, so the value is zero whatever the exponent says.
        return false;
    }
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        // Held at a billion, so that an exponent of any length cannot overflow the sum.
        for (char d : digits) exponent = std::min(exponent * 10 + (d - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// A JSON number as read: an unsigned or negative integer, or a double.
struct Number {
    // Only the member that the kind names is meaningful. The reader uses Signed for values below
    // zero only: "-0" becomes a Float, since an integer cannot keep its sign.
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    // Each kind becomes the matching JSON number type, which invalid_type later relies on to tell
    // integers from floating point values.
    nlohmann::json to_json() const {
        switch (kind) {
            case Kind::Unsigned:
                return u;
            case Kind::Signed:
                return i;
            case Kind::Float:
                break;
        }
        return f;
    }
    std::string unexpected() const {
        switch (kind) {
            case Kind::Unsigned:
                return fmt::format("integer `{}`", u);
            case Kind::Signed:
                return fmt::format("integer `{}`", i);
            case Kind::Float:
                break;
        }
        std::string text = shortest_fixed(f);
        // A whole value gets ".0", so that the message does not show it like an integer.
        if (text.find('.') == std::string::npos) text += ".0";
        return fmt::format("floating point `{}`", text);
    }
};

// The cursor i_ counts the bytes taken and peeking leaves it in place. string_body starts just
// past the opening quote, and number just past a minus sign if there is one; both leave the cursor
// after the last byte they used. A reader serves one text: a throw skips leave(), so the depth
// count is not restored.
class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::vector<nlohmann::json> record(std::string_view name, std::span<const JsonField> fields);

  private:
    // --- positions and errors ---
    std::optional<unsigned char> peek() const {
        if (i_ >= s_.size()) return std::nullopt;
        return static_cast<unsigned char>(s_[i_]);
    }
    std::optional<unsigned char> peek_after_space() {
        while (i_ < s_.size() && is_json_space(static_cast<unsigned char>(s_[i_]))) ++i_;
        return peek();
    }
    [[noreturn]] void fail_at(std::size_t index, Category category, std::string message) const {
        const std::string_view before = s_.substr(0, index);
        const std::size_t newline = before.rfind('\n');
        const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        JsonReadError error{category,
                            std::move(message),
                            1 + static_cast<std::size_t>(
                                    std::count(before.begin(), before.begin() + line_start, '\n')),
                            index - line_start,
                            {}};
        throw Failure{std::move(error)};
    }
    // At the last byte taken.
    [[noreturn]] void error(Category category, std::string message) const {
        fail_at(i_, category, std::move(message));
    }
    // At the byte looked at but not taken.
    [[noreturn]] void peek_error(Category category, std::string message) const {
        fail_at(std::min(s_.size(), i_ + 1), category, std::move(message));
    }
    [[noreturn]] void eof_in_value() const {
        peek_error(Category::Eof, "EOF while parsing a value");
    }
    [[noreturn]] static void shape_error(std::string message) {
        // The zeros only fill the place: record() catches this failure and throws its message
        // again with the position reached by then.
        throw Failure{{Category::Data, std::move(message), 0, 0, {}}, false};
    }

    void enter() {
        // Callers enter before taking the bracket, so the error points at the bracket that went
        // too deep.
        if (--depth_left_ == 0) peek_error(Category::Syntax, "recursion limit exceeded");
    }
    void leave() { ++depth_left_; }

    // --- JSON grammar ---
    void ident(std::string_view rest);
    std::string string_body();
    void escape(std::string& out);
    std::uint16_t hex_escape();
    Number number(bool positive, bool check_range);
    nlohmann::json value(bool keep);
    [[noreturn]] void invalid_type(std::string_view expected);

    // The first byte of the next member of an object or array (after its
    // comma), or none at `close`.
    std::optional<unsigned char> next_member(bool& first, char close);
    // Member-list steps shared by objects and records: the next key, or none at "}".
    std::optional<std::string> next_key(bool& first);
    void colon();
    // The next array element's first byte is ready, or false at "]".
    bool next_element(bool& first);

    nlohmann::json field(JsonFieldKind kind);

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_left_ = kDepthLimit;
};

void Reader::ident(std::string_view rest) {
    for (char expected : rest) {
        // The caller has taken the first letter. Text that ends early is an Eof error, while a
        // wrong letter is a Syntax error placed on that letter: "nuxl" fails at column 3.
        if (i_ >= s_.size()) error(Category::Eof, "EOF while parsing a value");
        if (s_[i_++] != expected) error(Category::Syntax, "expected ident");
    }
}

std::uint16_t Reader::hex_escape() {
    if (s_.size() - i_ < 4) {
        // Moving to the end places the error after the last byte of the text, not at the start of
        // the short escape.
        i_ = s_.size();
        error(Category::Eof, "EOF while parsing a string");
    }
    int value = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(static_cast<unsigned char>(s_[i_ + k]));
        ok = ok && digit >= 0;
        // A bad digit counts as 0 and is reported only once all four bytes are taken, so the error
        // is placed on the fourth.
        value = value * 16 + std::max(digit, 0);
    }
    i_ += 4;
    if (!ok) error(Category::Syntax, "invalid escape");
    return static_cast<std::uint16_t>(value);
}

void Reader::escape(std::string& out) {
    if (i_ >= s_.size()) error(Category::Eof, "EOF while parsing a string");
    const char c = s_[i_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            error(Category::Syntax, "invalid escape");
    }
    const std::uint16_t first = hex_escape();
    // Surrogates, U+D800 to U+DFFF, have no valid UTF-8 form, so a low half may only come second,
    // as part of a pair.
    if (first >= 0xDC00 && first <= 0xDFFF)
        error(Category::Syntax, "lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return;
    }
    // A high half must be followed at once by the escape of its low half.
    for (char expected : std::string_view("\\u")) {
        if (i_ >= s_.size()) error(Category::Eof, "EOF while parsing a string");
        if (s_[i_++] != expected) error(Category::Syntax, "unexpected end of hex escape");
    }
    const std::uint16_t second = hex_escape();
    if (second < 0xDC00 || second > 0xDFFF)
        error(Category::Syntax, "lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((std::uint32_t{first} - 0xD800) << 10) + (second - 0xDC00));
}

// After the opening quote.
std::string Reader::string_body() {
    std::string out;
    for (;;) {
        if (i_ >= s_.size()) error(Category::Eof, "EOF while parsing a string");
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            return out;
        }
        if (c == '\\') {
            ++i_;
            escape(out);
        } else if (c < 0x20) {
            ++i_;
            error(Category::Syntax,
                  "control character (\\u0000-\\u001F) found while parsing a string");
        } else {
            // Characters are checked and copied whole, so the result is valid UTF-8. A length of 0
            // marks a bad sequence, and the error is placed on its first byte.
            const std::size_t n = valid_sequence_length(s_, i_);
            if (n == 0) {
                ++i_;
                error(Category::Syntax, "invalid unicode code point");
            }
            out.append(s_.substr(i_, n));
            i_ += n;
        }
    }
}

// After the minus sign of a negative number.
Number Reader::number(bool positive, bool check_range) {
    // Includes the minus sign the caller took, since the conversion below needs the signed text.
    const std::size_t start = positive ? i_ : i_ - 1;
    if (i_ >= s_.size()) error(Category::Eof, "EOF while parsing a value");
    const auto first = static_cast<unsigned char>(s_[i_++]);
    std::uint64_t significand = first - '0';
    bool overflow = false;
    if (first == '0') {
        // A zero may not be followed by another digit: "01" is refused at the 1, while "0", "0.5"
        // and "0e1" go on.
        if (peek() && is_digit(*peek())) peek_error(Category::Syntax, "invalid number");
    } else if (is_digit(first)) {
        while (peek() && is_digit(*peek())) {
            const unsigned digit = *peek() - '0';
            // Tested before multiplying. With 1844674407370955161 read so far, a digit 5 still
            // fits and gives the largest 64-bit value, while a 6 does not. After an overflow the
            // wrapped significand is not used: the number is read again as a double.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                overflow = true;
            significand = significand * 10 + digit;
            ++i_;
        }
    } else {
        error(Category::Syntax, "invalid number");
    }
    bool is_float = overflow;
    if (peek() == '.') {
        ++i_;
        if (!peek()) eof_in_value();
        if (!is_digit(*peek())) peek_error(Category::Syntax, "invalid number");
        while (peek() && is_digit(*peek())) ++i_;
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++i_;
        if (peek() == '+' || peek() == '-') ++i_;
        if (i_ >= s_.size()) error(Category::Eof, "EOF while parsing a value");
        if (!is_digit(static_cast<unsigned char>(s_[i_++])))
            error(Category::Syntax, "invalid number");
        while (peek() && is_digit(*peek())) ++i_;
        is_float = true;
    }
    Number n{Number::Kind::Float};
    if (!is_float) {
        if (positive) return Number{Number::Kind::Unsigned, significand};
        // The lowest signed value, -9223372036854775808, still fits; one less becomes a double.
        // Subtracting from 0 while unsigned avoids negating a signed number that has no positive
        // counterpart.
        if (significand != 0 && significand <= std::uint64_t{1} << 63) {
            n.kind = Number::Kind::Signed;
            n.i = static_cast<std::int64_t>(0 - significand);
            return n;
        }
    }
    const std::string_view text = s_.substr(start, i_ - start);
    // The grammar is already checked, so the only failure left is the range. from_chars then
    // leaves n.f unchanged without telling overflow from underflow, so the digits decide: 1e400 is
    // too large, 1e-400 becomes zero with its sign kept.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.f);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused.
        if (magnitude_above_one(text)) {
            // Values that are only checked and dropped are not held to the range of a double; the
            // infinity stands in for them.
            if (check_range) error(Category::Syntax, "number out of range");
            n.f = positive ? std::numeric_limits<double>::infinity()
                           : -std::numeric_limits<double>::infinity();
        } else {
            n.f = positive ? 0.0 : -0.0;
        }
    }
    return n;
}

std::optional<unsigned char> Reader::next_member(bool& first, char close) {
    const bool object = close == '}';
    auto c = peek_after_space();
    if (!c)
        peek_error(Category::Eof,
                   object ? "EOF while parsing an object" : "EOF while parsing a list");
    // The closing byte is left for the caller to take. This test comes before the comma, so an
    // empty container passes, while the same byte after a comma is a trailing comma.
    if (*c == close) return std::nullopt;
    if (*c == ',' && !first) {
        ++i_;
        c = peek_after_space();
    } else if (!first) {
        peek_error(Category::Syntax, object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    // A comma right after the opening bracket is returned as if it began a member, so "[,1]" fails
    // in the caller with "expected value" and "{,}" with "key must be a string".
    first = false;
    if (!c) eof_in_value();
    if (*c == close) peek_error(Category::Syntax, "trailing comma");
    return c;
}

std::optional<std::string> Reader::next_key(bool& first) {
    auto c = next_member(first, '}');
    if (!c) return std::nullopt;
    if (*c != '"') peek_error(Category::Syntax, "key must be a string");
    ++i_;
    return string_body();
}

void Reader::colon() {
    auto c = peek_after_space();
    if (!c) peek_error(Category::Eof, "EOF while parsing an object");
    if (*c != ':') peek_error(Category::Syntax, "expected `:`");
    ++i_;
}

bool Reader::next_element(bool& first) {
    // The byte itself is not needed: the cursor stays on it and the element's reader looks again.
    return next_member(first, ']').has_value();
}

// Any JSON value; `keep` false only checks it (numbers are then never out of range).
nlohmann::json Reader::value(bool keep) {
    auto c = peek_after_space();
    if (!c) eof_in_value();
    switch (*c) {
        case 'n':
            ++i_;
            ident("ull");
            return nullptr;
        case 't':
            ++i_;
            ident("rue");
            return true;
        case 'f':
            ++i_;
            ident("alse");
            return false;
        case '-':
            ++i_;
            return number(false, keep).to_json();
        case '"': {
            ++i_;
            std::string text = string_body();
            // A dropped string has still been read in full, so bad escapes and bad UTF-8 are
            // refused in ignored members too.
            return keep ? nlohmann::json(std::move(text)) : nlohmann::json();
        }
        case '[': {
            enter();
            ++i_;
            nlohmann::json array = nlohmann::json::array();
            bool first = true;
            while (next_element(first)) {
                nlohmann::json element = value(keep);
                if (keep) array.push_back(std::move(element));
            }
            ++i_;
            leave();
            return array;
        }
        case '{': {
            enter();
            ++i_;
            nlohmann::json object = nlohmann::json::object();
            bool first = true;
            while (auto key = next_key(first)) {
                colon();
                nlohmann::json member = value(keep);
                // Inside a nested object a repeated key keeps its last value; only the record's
                // own listed fields are refused when they come twice.
                if (keep) object[*key] = std::move(member);
            }
            ++i_;
            leave();
            return object;
        }
        default:
            if (is_digit(*c)) return number(true, keep).to_json();
            peek_error(Category::Syntax, "expected value");
    }
}

// A value of the wrong JSON type where `expected` was wanted; the value is
// read first so that the error names it.
void Reader::invalid_type(std::string_view expected) {
    std::string unexpected;
    // A scalar is read whole, so the error is placed after it, and a malformed one reports its own
    // syntax error instead. Arrays and objects are named by their first byte and not read, so the
    // error is placed before the bracket.
    const unsigned char c = peek().value_or(0);
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || is_digit(c) || c == '"') {
        nlohmann::json v = value(true);
        if (v.is_null()) {
            unexpected = "null";
        } else if (v.is_boolean()) {
            unexpected = fmt::format("boolean `{}`", v.get<bool>());
        } else if (v.is_string()) {
            unexpected = "string " + debug_quoted(v.get_ref<const std::string&>());
        } else if (v.is_number_unsigned()) {
            // is_number_integer is true for unsigned values as well, so the unsigned test has to
            // come first.
            unexpected = Number{Number::Kind::Unsigned, v.get<std::uint64_t>()}.unexpected();
        } else if (v.is_number_integer()) {
            unexpected = Number{Number::Kind::Signed, 0, v.get<std::int64_t>()}.unexpected();
        } else {
            unexpected = Number{Number::Kind::Float, 0, 0, v.get<double>()}.unexpected();
        }
    } else if (c == '[') {
        unexpected = "sequence";
    } else if (c == '{') {
        unexpected = "map";
    } else {
        peek_error(Category::Syntax, "expected value");
    }
    error(Category::Data, fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

// The two kinds that may be absent differ on null: OptionalString takes it, while OmittableString
// reports it as a wrong type. The result is null, a string, an object or a double.
nlohmann::json Reader::field(JsonFieldKind kind) {
    auto c = peek_after_space();
    if (kind == JsonFieldKind::OptionalString && c == 'n') {
        ++i_;
        ident("ull");
        return nullptr;
    }
    if (!c) eof_in_value();
    switch (kind) {
        case JsonFieldKind::String:
        case JsonFieldKind::OptionalString:
        case JsonFieldKind::OmittableString:
            if (*c != '"') invalid_type("a string");
            ++i_;
            return string_body();
        case JsonFieldKind::Object:
            if (*c != '{') invalid_type("a map");
            return value(true);
        case JsonFieldKind::Float32:
            break;
    }
    if (*c != '-' && !is_digit(*c)) invalid_type("f32");
    if (*c == '-') ++i_;
    // c is a copy of the first byte, so it still tells the sign after the cursor has moved past
    // the minus.
    const Number n = number(*c != '-', true);
    float f = 0;
    switch (n.kind) {
        case Number::Kind::Unsigned:
            f = static_cast<float>(n.u);
            break;
        case Number::Kind::Signed:
            f = static_cast<float>(n.i);
            break;
        case Number::Kind::Float:
            f = static_cast<float>(n.f);
            break;
    }
    // Stored as a double but rounded to float first: 0.1 comes out as 0.10000000149011612, and an
    // integer such as 2 as 2.0.
    return static_cast<double>(f);
}

// Takes the record either as an object, with members in any order, or as an array holding the
// fields in list order. values[k] belongs to fields[k] throughout. The name is used only in error
// messages.
std::vector<nlohmann::json> Reader::record(std::string_view name,
                                           std::span<const JsonField> fields) {
    auto c = peek_after_space();
    if (!c) eof_in_value();
    std::vector<nlohmann::json> values(fields.size());
    // Names the member in which a step failed. Errors in the key itself or in the commas between
    // members are thrown outside it and carry no path.
    auto member_path = [&](auto&& read, std::string path) {
        try {
            read();
        } catch (Failure& failure) {
            if (failure.error.path.empty()) failure.error.path = std::move(path);
            throw;
        }
    };
    if (*c == '{') {
        enter();
        ++i_;
        try {
            std::vector<bool> seen(fields.size(), false);
            bool first = true;
            while (auto key = next_key(first)) {
                auto it = std::find_if(fields.begin(), fields.end(),
                                       [&](const JsonField& f) { return f.name == *key; });
                if (it == fields.end()) {
                    // A name that is not in the list is no error, nor is repeating it, but its
                    // value must still be valid JSON within the depth limit.
                    member_path(
                        [&] {
                            colon();
                            value(false);
                        },
                        *key);
                    continue;
                }
                const auto k = static_cast<std::size_t>(it - fields.begin());
                // Thrown before the second value is read, so the error is placed near the repeated
                // key and not at the end of the record.
                if (seen[k]) shape_error(fmt::format("duplicate field `{}`", it->name));
                member_path(
                    [&] {
                        colon();
                        values[k] = field(it->kind);
                    },
                    *key);
                seen[k] = true;
            }
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (seen[k]) continue;
                // Checked once the whole object has been read, so a syntax error anywhere in it is
                // reported before a missing field. Both kinds that may be absent give null.
                if (fields[k].kind != JsonFieldKind::OptionalString &&
                    fields[k].kind != JsonFieldKind::OmittableString)
                    shape_error(fmt::format("missing field `{}`", fields[k].name));
                values[k] = nullptr;
            }
            ++i_;
        } catch (Failure& failure) {
            // A failure with a place passes through. For a missing field the cursor stands on the
            // closing brace, which is taken so that the error points at it; for a duplicate it
            // stands after the key.
            if (failure.positioned) throw;
            if (peek_after_space() == '}') ++i_;
            error(Category::Data, std::move(failure.error.message));
        }
        leave();
    } else if (*c == '[') {
        enter();
        ++i_;
        bool first = true;
        // Every field needs an element here, including those an object may leave out. With three
        // fields, ["a"] fails with "invalid length 1", the count of elements read.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!next_element(first)) {
                ++i_;
                error(Category::Data,
                      fmt::format("invalid length {}, expected struct {} with {} elements", k, name,
                                  fields.size()));
            }
            member_path([&] { values[k] = field(fields[k].kind); }, fmt::format("[{}]", k));
        }
        c = peek_after_space();
        if (!c) peek_error(Category::Eof, "EOF while parsing a list");
        // All fields are filled, so whatever follows a comma is too much; only a closing bracket
        // there is named as a trailing comma.
        if (*c == ',') {
            ++i_;
            if (peek_after_space() == ']') peek_error(Category::Syntax, "trailing comma");
            peek_error(Category::Syntax, "trailing characters");
        }
        if (*c != ']') peek_error(Category::Syntax, "trailing characters");
        ++i_;
        leave();
    } else {
        invalid_type(fmt::format("struct {}", name));
    }
    // White space may follow the record, but a second value or any other byte is an error.
    if (peek_after_space()) peek_error(Category::Syntax, "trailing characters");
    return values;
}

}  // namespace

Expected<std::vector<nlohmann::json>, JsonReadError> read_json_record(
    std::string_view text, std::string_view record_name, std::span<const JsonField> fields) {
    try {
        return Reader(text).record(record_name, fields);
    } catch (Failure& failure) {
        return unexpected(std::move(failure.error));
    }
}

}  // namespace zorv
