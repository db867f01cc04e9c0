#include "store/reply_body.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "core/utf8.hpp"

namespace zorv {

std::string json_exception_message(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

namespace {

// The string at the start of `text` (after its opening quote) without the
// JSON parser's byte-by-byte copy; none when it holds anything the full
// parser must judge (a \u escape, a control character, invalid UTF-8).
std::optional<std::string> quick_string(std::string_view& text) {
    std::string value;
    bool ascii = true;
    std::size_t i = 0;
    for (;;) {
        std::size_t start = i;
        while (i < text.size()) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ascii = ascii && c < 0x80;
            ++i;
        }
        value.append(text.data() + start, i - start);
        if (i == text.size() || static_cast<unsigned char>(text[i]) < 0x20) return std::nullopt;
        if (text[i++] == '"') break;
        if (i == text.size()) return std::nullopt;
        switch (text[i++]) {
            case '"':
                value += '"';
                break;
            case '\\':
                value += '\\';
                break;
            case '/':
                value += '/';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    text.remove_prefix(i);
    if (!ascii && !is_valid_utf8(value)) return std::nullopt;
    return value;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t'))
        text.remove_prefix(1);
}

// The record store's usual reply, an object of string members and small
// whole numbers with distinct plain names, read without the general parser
// (which copies every byte of a record's text one at a time); none for
// anything else, which the general parser reads.
std::optional<nlohmann::json> quick_reply(std::string_view text) {
    auto reply = nlohmann::json::object();
    skip_blanks(text);
    if (text.empty() || text.front() != '{') return std::nullopt;
    text.remove_prefix(1);
    for (;;) {
        skip_blanks(text);
        if (text.empty() || text.front() != '"') return std::nullopt;
        text.remove_prefix(1);
        auto name = quick_string(text);
        if (!name || reply.contains(*name)) return std::nullopt;
        skip_blanks(text);
        if (text.empty() || text.front() != ':') return std::nullopt;
        text.remove_prefix(1);
        skip_blanks(text);
        if (text.empty()) return std::nullopt;
        if (text.front() == '"') {
            text.remove_prefix(1);
            auto value = quick_string(text);
            if (!value) return std::nullopt;
            reply[*name] = std::move(*value);
        } else {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0 || digits > 18 || (digits > 1 && text.front() == '0'))
                return std::nullopt;
            std::uint64_t number = 0;
            for (std::size_t i = 0; i < digits; ++i)
                number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
            text.remove_prefix(digits);
            if (!text.empty() &&
                (text.front() == '.' || text.front() == 'e' || text.front() == 'E'))
                return std::nullopt;
            reply[*name] = number;
        }
        skip_blanks(text);
        if (text.empty()) return std::nullopt;
        char next = text.front();
        text.remove_prefix(1);
        if (next == '}') break;
        if (next != ',') return std::nullopt;
    }
    skip_blanks(text);
    if (!text.empty()) return std::nullopt;
    return reply;
}

}  // namespace

Expected<nlohmann::json, RpcError> parse_reply_body(std::string_view body) {
    if (auto quick = quick_reply(body)) return std::move(*quick);
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& error) {
        // "parse error at line L, column C: <what>" becomes "<what> at line L column C".
        std::string message = json_exception_message(error);
        unsigned line = 0, column = 0;
        int consumed = 0;
        if (std::sscanf(message.c_str(), "parse error at line %u, column %u: %n", &line, &column,
                        &consumed) == 2 &&
            consumed > 0) {
            message =
                fmt::format("{} at line {} column {}", message.substr(consumed), line, column);
        }
        return unexpected(RpcError::deserialization("Failed to parse response: " + message));
    } catch (const nlohmann::json::exception& error) {
        // out_of_range: a number beyond double range; the reply is as unusable.
        return unexpected(RpcError::deserialization("Failed to parse response: " +
                                                    json_exception_message(error)));
    }
}

}  // namespace zorv
