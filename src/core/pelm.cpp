/*
 * Writes TOML trees in one fixed text form and checks whether that text reads back as the same
 * data. append_table and append_value call each other down the tree and append to a single string,
 * with keys in byte order, so the result does not depend on the order in which a table hands out
 * its entries. The public encoders wrap these two, and encode_record_text also puts the marker in
 * front that strip_pelm_marker takes off. The round-trip checks parse the text again and compare
 * the trees with same_toml_data.
 */
#include "core/pelm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/float_text.hpp"

namespace zorv {
namespace {

// Only an array of nothing but tables can be written as [[blocks]].
bool is_array_of_tables(const toml::node& node) {
    const toml::array* array = node.as_array();
    // all_of is true for an empty range, so emptiness is tested first: an empty array written as
    // blocks would leave no line at all and lose its key, whereas now it becomes key = [].
    return array != nullptr && !array->empty() &&
           std::all_of(array->begin(), array->end(),
                       [](const toml::node& element) { return element.is_table(); });
}

// The pairs hold views and pointers into t, so they are good only while the table lives and stays
// unchanged.
std::vector<std::pair<std::string_view, const toml::node*>> sorted_entries(const toml::table& t) {
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    entries.reserve(t.size());
    for (const auto& [key, node] : t) entries.emplace_back(key.str(), &node);
    // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

std::string encode_float(double v) {
    // The sign of a NaN is not written, which same_toml_data allows for by taking all NaNs as
    // equal.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return float_record_text(v);
}

void append_unicode_escape(std::string& out, unsigned code) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    const char escape[] = {'\\',
                           'u',
                           kHex[(code >> 12) & 0xf],
                           kHex[(code >> 8) & 0xf],
                           kHex[(code >> 4) & 0xf],
                           kHex[code & 0xf]};
    out.append(escape, sizeof escape);
}

// Single-line basic string. Runs of characters written unchanged are
// copied whole: a record text may be megabytes.
void append_basic_string(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t unchanged_from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative without the cast and fail the
        // test against 0x20, breaking up UTF-8 text.
        unsigned char c = static_cast<unsigned char>(s[i]);
        // U+0080..U+009F, the C1 controls, arrive as two UTF-8 bytes.
        const bool c1_control = c == 0xc2 && i + 1 < s.size() &&
                                static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                                static_cast<unsigned char>(s[i + 1]) <= 0x9f;
        if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\' && !c1_control) continue;
        out.append(s, unchanged_from, i - unchanged_from);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c1_control) {
                    append_unicode_escape(out, static_cast<unsigned char>(s[i + 1]));
                    ++i;
                } else {
                    append_unicode_escape(out, c);
                }
        }
        // i stands on the last byte handled, so the next run to be copied starts one further on.
        unchanged_from = i + 1;
    }
    out.append(s, unchanged_from);
    out += '"';
}

// Multi-line basic string. Characters are written unchanged, except those a
// TOML reader would not give back as they were: backslashes, carriage returns
// (readers may normalise CRLF), other control characters, a line feed right
// after the opening quotes (readers drop it), runs of three or more double
// quotes and quotes just before the closing ones. Runs of characters written
// unchanged are copied whole.
void append_multiline_string(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 6);
    out += "\"\"\"";
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t unchanged_from = i;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            const bool unchanged = (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') || c == '\t' ||
                                   (c == '\n' && i != 0);
            if (!unchanged) break;
            ++i;
        }
        out.append(s, unchanged_from, i - unchanged_from);
        if (i == s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            std::size_t run = 0;
            while (i + run < s.size() && s[i + run] == '"') ++run;
            // Readers end the string only at three quotes, so one or two inside the text can stay
            // bare. A longer run is escaped quote by quote, and so is a run at the very end, which
            // would otherwise merge with the closing quotes.
            bool escape = run >= 3 || i + run == s.size();
            for (std::size_t k = 0; k < run; ++k) out += escape ? "\\\"" : "\"";
            i += run;
            continue;
        }
        // The scan above stops at a line feed only when i is 0, so later ones never get here.
        if (c == '\n') {
            out += "\\n";  // right after the opening quotes
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            append_unicode_escape(out, c);
        }
        ++i;
    }
    out += "\"\"\"";
}

std::string two(unsigned v) {
    return fmt::format("{:02}", v);
}

std::string toml_date_text(const toml::date& d) {
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string toml_time_text(const toml::time& t) {
    std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
    if (t.nanosecond != 0) {
        std::string frac = fmt::format("{:09}", t.nanosecond);
        // Drops trailing zeros: 120000000 nanoseconds print as 120000000 and end up as .12. The
        // value is not 0, so a digit to stop at is always found.
        frac.erase(frac.find_last_not_of('0') + 1);
        out += "." + frac;
    }
    return out;
}

// The date-time's standard TOML text, separated by "T".
std::string toml_datetime_text(const toml::node& node) {
    if (const auto* d = node.as_date()) return toml_date_text(d->get());
    if (const auto* t = node.as_time()) return toml_time_text(t->get());
    const toml::date_time& dt = node.as_date_time()->get();
    std::string out = toml_date_text(dt.date) + "T" + toml_time_text(dt.time);
    if (dt.offset) {
        int minutes = dt.offset->minutes;
        if (minutes == 0) {
            out += "Z";
        } else {
            // The sign is taken before abs, since dividing a negative number would give negative
            // parts: -330 minutes become -05:30.
            char sign = minutes < 0 ? '-' : '+';
            minutes = std::abs(minutes);
            out += fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Dates travel as "YYYY-MM-DD HH:MM:SS" texts, quoted so readers keep them as text.
std::string encode_datetime(const toml::node& node) {
    // 2024-05-01T07:30:15.25Z loses its Z here, then its fraction, and comes out as "2024-05-01
    // 07:30:15" with the quotes.
    std::string text = std::string(trim_blanks(toml_datetime_text(node)));
    while (!text.empty() && text.back() == 'Z') text.pop_back();
    auto t = text.find('T');
    // A date or a time on its own has no "T" and is quoted as it stands, a time keeping its
    // fraction.
    if (t == std::string::npos) return "\"" + text + "\"";
    std::string date = text.substr(0, t);
    std::string time = text.substr(t + 1);
    time = time.substr(0, time.find('.'));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        auto colon = time.find(':', start);
        // For the last piece colon is npos; the count is then far too large and substr stops at
        // the end of the text.
        pieces.push_back(time.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (pieces.size() >= 3) {
        time = pieces[0] + ":" + pieces[1] + ":" + pieces[2];
    } else if (pieces.size() == 2) {
        time += ":00";
    } else {
        time = "00:00:00";
    }
    return "\"" + date + " " + time + "\"";
}

bool is_bare_key(std::string_view key) {
    // An empty key has to be quoted, and all_of alone would accept it as bare.
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// A key as TOML text: bare when it can be, else a quoted basic string, so a
// key holding a dot, a space or a line break stays one key.
void append_key(std::string& out, std::string_view key) {
    if (is_bare_key(key))
        out += key;
    else
        append_basic_string(out, key);
}

std::string encode_key(std::string_view key) {
    std::string out;
    append_key(out, key);
    return out;
}

// Declared ahead because the two table writers call it and it calls them in turn.
void append_value(std::string& out, const toml::node& value, bool inline_table);

void append_inline_table(std::string& out, const toml::table& table) {
    if (table.empty()) {
        out += "{  }";
        return;
    }
    out += "{ ";
    bool first = true;
    // Blocks cannot occur inside an inline table, so an array of tables is written here in
    // brackets like other arrays, without the split that append_table makes.
    for (const auto& [key, node] : sorted_entries(table)) {
        if (!first) out += ", ";
        first = false;
        append_key(out, key);
        out += " = ";
        append_value(out, *node, node->is_table());
    }
    out += " }";
}

// The lines of a table, appended (see canonical_encode_table).
void append_table(std::string& out, const toml::table& table, std::span<const std::string> path) {
    // Whether a line was written yet: blocks are set apart from what comes before.
    const std::size_t start = out.size();
    auto entries = sorted_entries(table);
    // Plain values go first. A key written after a [[block]] header would be read as belonging to
    // that block and not to this table.
    for (const auto& [key, node] : entries) {
        if (is_array_of_tables(*node)) continue;
        append_key(out, key);
        out += " = ";
        // A table is written as key = { ... }, so no [table] headers arise. For other kinds of
        // node the flag has no effect.
        append_value(out, *node, node->is_table());
        out += '\n';
    }
    for (const auto& [key, node] : entries) {
        if (!is_array_of_tables(*node)) continue;
        // TOML headers give the whole path from the root, so a block list b inside a block of a
        // needs [[a.b]]. Readers attach it to the latest [[a]], which is why the sub-blocks are
        // written before the next element of a.
        std::vector<std::string> block_path(path.begin(), path.end());
        block_path.emplace_back(key);
        std::string header;
        for (const auto& part : block_path)
            header += (header.empty() ? "" : ".") + encode_key(part);
        for (const toml::node& element : *node->as_array()) {
            // Only text written by this call counts. A table with no plain values gets no blank
            // line before its first block, so [[a.b]] can follow directly on [[a]].
            if (out.size() > start && !std::string_view(out).substr(start).ends_with("\n\n"))
                out += '\n';
            out += "[[" + header + "]]\n";
            if (const auto* sub = element.as_table()) append_table(out, *sub, block_path);
        }
    }
}

void append_value(std::string& out, const toml::node& value, bool inline_table) {
    switch (value.type()) {
        case toml::node_type::integer:
            out += std::to_string(value.as_integer()->get());
            return;
        case toml::node_type::floating_point:
            out += encode_float(value.as_floating_point()->get());
            return;
        case toml::node_type::boolean:
            out += value.as_boolean()->get() ? "true" : "false";
            return;
        case toml::node_type::string: {
            const std::string& s = value.as_string()->get();
            if (s.find('\n') == std::string::npos)
                append_basic_string(out, s);
            else
                append_multiline_string(out, s);
            return;
        }
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            out += encode_datetime(value);
            return;
        case toml::node_type::array: {
            out += '[';
            bool first = true;
            for (const toml::node& element : *value.as_array()) {
                if (!first) out += ", ";
                first = false;
                // A table among the elements has to be inline, since key lines and headers cannot
                // stand between brackets.
                append_value(out, element, true);
            }
            out += ']';
            return;
        }
        case toml::node_type::table:
            // Within the tree, tables are passed with the flag set. The other branch serves
            // canonical_encode when its top value is a table, and the empty path makes that table
            // the root.
            if (inline_table)
                append_inline_table(out, *value.as_table());
            else
                append_table(out, *value.as_table(), {});
            return;
        case toml::node_type::none:
            return;
    }
}

}  // namespace

std::string pelm_error_text(const PelmError& error) {
    switch (error.kind) {
        case PelmError::Kind::TomlParse:
            return "TOML parse error: " + error.text;
        case PelmError::Kind::TomlSerialization:
            return "TOML serialization error: " + error.text;
        case PelmError::Kind::InvalidFormat:
            return "Invalid PELM format: " + error.text;
    }
    return error.text;
}

// The marker must start at the first byte; no blanks are skipped before it. The result is a view
// into record_text, so the caller has to keep that text alive while using it.
Expected<std::string_view, PelmError> strip_pelm_marker(std::string_view record_text) {
    if (record_text.size() < kPelmMarker.size() || !record_text.starts_with(kPelmMarker))
        return unexpected(PelmError::missing_marker());
    return record_text.substr(kPelmMarker.size());
}

// The path goes only into block headers, never into plain keys: with path {"a"}, a value x is
// still written as x = 1, while a block list b gets the header [[a.b]].
std::string canonical_encode_table(const toml::table& table, std::span<const std::string> path) {
    std::string out;
    append_table(out, table, path);
    return out;
}

std::string canonical_encode(const toml::node& value, bool inline_table) {
    std::string out;
    append_value(out, value, inline_table);
    return out;
}

// The lines after the marker are the same as those of canonical_encode_table with an empty path.
std::string encode_record_text(const toml::table& root) {
    std::string out(kPelmMarker);
    append_table(out, root, {});
    return out;
}

// A strict comparison: types must match, so the integer 1 and the float 1.0 differ. Array elements
// are compared in order, table entries by key.
bool same_toml_data(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type()) return false;
    // The switch has checked the type, so ref<T> reads each value directly.
    switch (a.type()) {
        case toml::node_type::floating_point: {
            double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
            // NaN is not equal to itself under ==, so a tree holding one would never match its own
            // copy. The sign test below tells 0.0 from -0.0, which == takes as equal.
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case toml::node_type::array: {
            const toml::array &x = *a.as_array(), &y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same_toml_data(x[i], y[i])) return false;
            return true;
        }
        case toml::node_type::table: {
            const toml::table &x = *a.as_table(), &y = *b.as_table();
            // With equal sizes and unique keys, finding each key of x in y also shows that y has
            // no further keys.
            if (x.size() != y.size()) return false;
            for (const auto& [key, node] : x) {
                const toml::node* other = y.get(key.str());
                if (other == nullptr || !same_toml_data(node, *other)) return false;
            }
            return true;
        }
        case toml::node_type::integer:
            return a.ref<std::int64_t>() == b.ref<std::int64_t>();
        case toml::node_type::boolean:
            return a.ref<bool>() == b.ref<bool>();
        case toml::node_type::string:
            return a.ref<std::string>() == b.ref<std::string>();
        case toml::node_type::date:
            return a.ref<toml::date>() == b.ref<toml::date>();
        case toml::node_type::time:
            return a.ref<toml::time>() == b.ref<toml::time>();
        case toml::node_type::date_time:
            return a.ref<toml::date_time>() == b.ref<toml::date_time>();
        case toml::node_type::none:
            return true;
    }
    return false;
}

namespace {

bool reads_back_as(const toml::table& root, std::string_view canonical) {
    try {
        // The parser throws on malformed text. That counts as a failed round trip and gives false;
        // other exceptions, such as running out of memory, pass through to the caller.
        toml::table back = toml::parse(canonical);
        return same_toml_data(root, back);
    } catch (const toml::parse_error&) {
        return false;
    }
}

}  // namespace

// A tree holding a date, time or date-time gives false: encode_datetime writes these as quoted
// text, which reads back as a string, and the types then differ.
bool record_text_round_trips(const toml::table& root) {
    return reads_back_as(root, canonical_encode_table(root));
}

// Expects root to be the tree parsed from document and canonical to be its encoding. If both texts
// are the same bytes, parsing again could only give root once more, so the second parse is spared.
bool canonical_lines_round_trip(const toml::table& root, std::string_view canonical,
                                std::string_view document) {
    return canonical == document || reads_back_as(root, canonical);
}

}  // namespace zorv
