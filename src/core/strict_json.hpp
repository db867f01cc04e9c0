#pragma once
// A strict reader of one JSON text into a fixed record shape, for texts from
// outside (request bodies, AI replies). It reads an object member by member
// on exact names, skipping (but still checking) members of other names, or
// an array of exactly the record's fields in order; nothing but JSON
// whitespace may surround the value, and nothing is searched or stripped.
//
// Errors read like this: "missing field `summary` at line 1 column 52",
// "expected value at line 1 column 1", "invalid type: integer `5`, expected a
// string at line 1 column 13". The column is the 1-based byte column of the
// last byte looked at. Nesting deeper than 127 levels is refused.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace zorv {

struct JsonReadError {
    enum class Category {
        Syntax,  // not JSON at all
        Eof,     // JSON cut short
        Data,    // JSON of the wrong shape (missing, duplicate or mistyped field)
    };
    Category category = Category::Syntax;
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // Where in the record the error lies: "" for the record itself, else the
    // member name ("message") or the array index ("[0]").
    std::string path;

    // "{message} at line {line} column {column}"
    std::string text() const;
    // As text(), preceded by "{path}: " when there is a path.
    std::string text_with_path() const;
};

enum class JsonFieldKind {
    String,           // required JSON string
    OptionalString,   // string or null; absent from an object is null
    OmittableString,  // string, or absent from an object (then null); an explicit null is refused
    Object,           // required JSON object of any values
    Float32,          // required JSON number, kept in single precision
};

struct JsonField {
    std::string_view name;
    JsonFieldKind kind;
};

// The record named `record_name` (for messages: "struct Intent") read from
// `text`: one value per field, in field order. A String is a JSON string, an
// OptionalString a string or null, an OmittableString a string that an object
// may leave out (null then, but never written as null), an Object an object (members of the same
// name: the last wins), a Float32 a number holding the single-precision value.
// A member named twice fails ("duplicate field `action`"), a missing required
// member fails ("missing field `summary`", the first missing in field order).
Expected<std::vector<nlohmann::json>, JsonReadError> read_json_record(
    std::string_view text, std::string_view record_name, std::span<const JsonField> fields);

// The text of an OptionalString or OmittableString field's value, none for null.
inline std::optional<std::string> optional_string(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace zorv
