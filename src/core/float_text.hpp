#pragma once
// Plain decimal texts of doubles: never an exponent, however large or small
// (record texts excepted where the plain form is too long to read back).

#include <cstddef>
#include <string>

namespace zorv {

// The shortest fixed-notation text that reads back as the same double:
// 1500.0 -> "1500", 2.5 -> "2.5", 1e-7 -> "0.0000001". Finite values only.
std::string shortest_fixed(double value);

// As written into record texts and error messages: an integral value as its
// exact integer with ".0" ("3.0", "-0.0", 1e23 -> "99999999999999991611392.0"),
// any other value by shortest_fixed. Finite values only.
std::string float_text_with_point(double value);

// TOML readers refuse numbers of more than about 126 characters, so a record
// text keeps the plain form only up to this length.
inline constexpr std::size_t kMaxPlainFloatChars = 120;

// As written into record texts: float_text_with_point, unless that is longer
// than kMaxPlainFloatChars (magnitudes beyond about 1e-118..1e119); then the
// shortest exponent form that reads back as the same double ("1e+200").
std::string float_record_text(double value);

}  // namespace zorv
