#pragma once
// Reading an enumeration member from a value of a parsed record text.

#include <toml++/toml.h>

#include <cstddef>

#include "core/expected.hpp"
#include "model/decode_error.hpp"
#include "model/enums.hpp"

namespace zorv {

// The ordinal named by `value`: a string holding a word, or a table of one
// entry whose key is the word and whose value is empty ({} or []). Each other
// shape fails with its own message; the error is placed at the value at fault.
Expected<std::size_t, DecodeError> enum_ordinal_from_value(const toml::node& value,
                                                           const EnumInfo& info);

template <WordEnum E>
Expected<E, DecodeError> enum_from_value(const toml::node& value) {
    auto ordinal = enum_ordinal_from_value(value, enum_info<E>());
    if (!ordinal) return unexpected(std::move(ordinal).error());
    return static_cast<E>(*ordinal);
}

}  // namespace zorv
