/*
 * Walks the value recursively and appends to one string. Containers and floating-point numbers are
 * written here, while texts, integers, booleans, null and member names go through the library's
 * dump.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>

namespace zorv {

namespace {

void append_scalar(std::string& out, const nlohmann::json& value) {
    // The replace handler matters: with the default one, dump throws on invalid UTF-8.
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room and ec needs no check.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    // to_chars writes 3.0 as "3", which would read back as an integer, so it becomes "3.0";
    // "1e+30" already has an "e" and stays.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append(std::string& out, const nlohmann::json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            append_scalar(out, name);
            out += ':';
            append(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append(out, element);
        }
        out += ']';
    } else if (value.is_number_float()) {
        append_double(out, value.get<double>());
    } else {
        append_scalar(out, value);
    }
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace zorv
