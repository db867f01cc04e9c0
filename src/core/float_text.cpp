/*
 * Writes doubles through std::to_chars into a stack buffer; the record form starts from the plain
 * form and falls back to an exponent by length.
 */
#include "core/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace zorv {

namespace {
// Fixed notation of the largest double needs 309 digits plus sign and point.
using Buffer = std::array<char, 400>;
}  // namespace

std::string shortest_fixed(double value) {
    Buffer buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    return std::string(buf.data(), res.ptr);
}

std::string float_text_with_point(double value) {
    // A value with a fraction already has its point; -0.0 equals its truncation, so it goes on and
    // keeps its sign.
    if (value != std::trunc(value)) return shortest_fixed(value);
    Buffer buf;
    auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 0);
    return std::string(buf.data(), res.ptr) + ".0";
}

std::string float_record_text(double value) {
    std::string plain = float_text_with_point(value);
    if (plain.size() <= kMaxPlainFloatChars) return plain;
    // The length includes sign and ".0": 5e117 takes 120 characters and stays plain, -5e117 takes
    // 121 and becomes "-5e+117".
    Buffer buf;
    auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    return std::string(buf.data(), res.ptr);
}

}  // namespace zorv
