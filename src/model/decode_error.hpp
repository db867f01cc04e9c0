#pragma once
// The failure of a record decoder, and of the TOML reader in front of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// Where in the record text the value at fault stands.
struct SourcePlace {
    std::uint32_t line = 1;    // counted from 1
    std::uint32_t column = 1;  // counted from 1, in characters
    std::uint32_t length = 1;  // characters of the value on its first line; clipped to the line

    friend bool operator==(const SourcePlace&, const SourcePlace&) = default;
};

struct DecodeError {
    std::string message;
    // Keys from the root table to the failed entry, outermost first; array
    // positions are not part of it.
    std::vector<std::string> key_path;
    std::optional<SourcePlace> place;

    static DecodeError missing_field(std::string_view key);

    void prepend_key(std::string_view key);

    // With a place, the block that TOML syntax errors also use:
    //   TOML parse error at line 3, column 15
    //     |
    //   3 | reporter_id = -1
    //     |               ^^
    //   invalid value: integer `-1`, expected u32
    // Without one, the message and, under a key path, "in `swimlanes.order`".
    // `document` is the TOML text the place refers to. Every line ends with "\n".
    std::string text(std::string_view document = {}) const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace zorv
