/*
 * Builds decoder failures and renders them for a reader. Decoders fill in the message and, while
 * returning outwards, the key path; text() then picks one of two layouts. With a place it quotes
 * the line from the document and marks the value, otherwise it prints the message and the joined
 * keys.
 */
#include "model/decode_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorv {
namespace {

// Line `number` (from 1) of `document`, without its line break.
std::string_view nth_line(std::string_view document, std::uint32_t number) {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < number; ++line) {
        std::size_t feed = document.find('\n', start);
        if (feed == std::string_view::npos) return {};
        start = feed + 1;
    }
    // A document ending in a line break has an empty last line, where start equals the size.
    std::string_view line = document.substr(std::min(start, document.size()));
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::size_t count_characters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

DecodeError DecodeError::missing_field(std::string_view key) {
    return DecodeError{fmt::format("missing field `{}`", key), {}, std::nullopt};
}

void DecodeError::prepend_key(std::string_view key) {
    // Inserted at the front because callers add keys from the inside out: "order", then
    // "swimlanes", gives swimlanes.order.
    key_path.insert(key_path.begin(), std::string(key));
}

std::string DecodeError::text(std::string_view document) const {
    if (!place) {
        std::string out = message + "\n";
        if (!key_path.empty()) {
            std::string joined;
            for (const auto& key : key_path) joined += (joined.empty() ? "" : ".") + key;
            out += fmt::format("in `{}`\n", joined);
        }
        return out;
    }
    std::string number = std::to_string(place->line);
    std::string gutter(number.size() + 1, ' ');
    std::string_view line = nth_line(document, place->line);
    std::size_t column0 = place->column > 0 ? place->column - 1 : 0;
    std::size_t room = count_characters(line) > column0 ? count_characters(line) - column0 : 0;
    // At least one caret, even past the line's end. For "reporter_id = -1" (16 characters), column
    // 15 and length 2: column0 is 14, room 2, so two carets.
    std::size_t carets = std::max<std::size_t>(1, std::min<std::size_t>(place->length, room));

    std::string out =
        fmt::format("TOML parse error at line {}, column {}\n", place->line, place->column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", number, line);
    out += gutter + "|" + std::string(column0 + 1, ' ') + std::string(carets, '^') + "\n";
    out += message + "\n";
    return out;
}

}  // namespace zorv
