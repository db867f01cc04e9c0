#pragma once
// Compact JSON text of a value, with every floating-point number in its
// shortest form that reads back as the same double (0.9f widened is
// 0.8999999761581421, never a longer or merely close text); whole ones keep
// ".0" so they stay floating-point, and a value that is not finite is null.
// Object members come in the value's order (sorted by name for
// nlohmann::json); invalid UTF-8 in a text is written as U+FFFD.

#include <nlohmann/json.hpp>
#include <string>

namespace zorv {

std::string json_text(const nlohmann::json& value);

}  // namespace zorv
