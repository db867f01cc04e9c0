#pragma once
// Numbers as the record forms show them.

#include <string>

namespace zorv {

// The shortest decimal text that reads back as the same double, never with
// an exponent and without a trailing ".0": 1500.0 -> "1500", 2.5 -> "2.5",
// 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001".
std::string format_shortest(double value);

}  // namespace zorv
