#pragma once
// Decode errors about one value of a parsed TOML document: what the value is
// called in messages and where it stands in the text.

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/decode_error.hpp"

namespace zorv {

// None for nodes the reader did not place (tables built in code).
std::optional<SourcePlace> place_of(const toml::source_region& source);
std::optional<SourcePlace> place_of(const toml::node& node);

// The value as messages name it: string "a\"b", integer `5`, floating point `7.0`,
// boolean `true`, sequence, or map (tables and date-times alike).
std::string describe_value(const toml::node& node);

// A float as messages show it: the shortest plain decimal, a whole number with ".0".
std::string describe_float(double value);

// A failure about `node`, placed at it.
DecodeError value_error(std::string message, const toml::node& node);

// "invalid type: {}, expected {}"
DecodeError invalid_type(const toml::node& node, std::string_view expected);

// "invalid value: integer `{}`, expected {}"
DecodeError invalid_integer(std::int64_t value, std::string_view expected, const toml::node& node);

}  // namespace zorv
