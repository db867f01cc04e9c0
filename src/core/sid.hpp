#pragma once
// Short identifiers: the 4-6 character base-36 names of stored records.
// A sid keeps the width of its text, so "00ab" and "000ab" stay different.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace zorv {

struct Sid {
    std::uint64_t value = 0;
    std::size_t width = 4;

    std::string text() const;
    friend bool operator==(const Sid&, const Sid&) = default;
};

struct SidError {
    std::string text;  // the refused input, copied
    // "invalid sid format: {}"
    std::string message() const;
};

Expected<Sid, SidError> parse_sid(std::string_view text);

// Lower-case base-36 digits of `value`, zero-padded to at least `width`;
// never cut when the value needs more digits.
std::string base36_encode(std::uint64_t value, std::size_t width);

}  // namespace zorv
