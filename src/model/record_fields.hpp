#pragma once
// Field descriptors: one table per record type lists its fields in declaration
// order with their key, class and value kind, and how to read and write each
// one. The record decoder and encoder walk these tables, so every record type
// is data rather than code of its own.

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/expected.hpp"
#include "model/decode_error.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"

namespace zorv {

class PlainDocument;

// What an absent key gives.
enum class FieldClass : std::uint8_t {
    Required,         // "missing field `{}`"
    Optional,         // none
    ListWithDefault,  // the empty list
    FlagWithDefault,  // false
};

// The kind of a field's value, or of each element of a list field.
enum class ValueKind : std::uint8_t {
    Text,
    Sid,
    Bool,
    U8,
    U16,
    U32,
    U64,
    I32,
    I64,
    F64,
    Enum,
    Record
};

// The integers a narrow integer kind accepts, and its word in messages. u64
// stops at the largest TOML integer.
struct IntRange {
    std::int64_t min;
    std::int64_t max;
    std::string_view type_word;
};

constexpr std::optional<IntRange> int_range(ValueKind kind) {
    switch (kind) {
        case ValueKind::U8:
            return IntRange{0, 255, "u8"};
        case ValueKind::U16:
            return IntRange{0, 65535, "u16"};
        case ValueKind::U32:
            return IntRange{0, 4294967295, "u32"};
        case ValueKind::U64:
            return IntRange{0, INT64_MAX, "u64"};
        case ValueKind::I32:
            return IntRange{INT32_MIN, INT32_MAX, "i32"};
        case ValueKind::I64:
            return IntRange{INT64_MIN, INT64_MAX, "i64"};
        default:
            return std::nullopt;
    }
}

// A value on its way into a record table.
using EncodedValue =
    std::variant<std::string, std::int64_t, double, bool, toml::array, toml::table>;

struct EncodeError {
    std::string message;  // "u64 value was too large"
    friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

template <class R>
struct FieldSpec {
    std::string_view key;
    FieldClass field_class;
    ValueKind kind;
    const EnumInfo* enumeration;  // words and labels of an Enum kind; null otherwise
    // Reads `value` into the field.
    Expected<Ok, DecodeError> (*decode)(const toml::node& value, R& record);
    // The field's value for the record table; none for an absent optional.
    Expected<std::optional<EncodedValue>, EncodeError> (*encode)(const R& record);
    // Reads the value at the cursor of a plain document into the field;
    // false when the full reader must take the document.
    bool (*read_plain)(PlainDocument& plain, R& record);
};

// Specialised for every record type: its name in messages ("struct Task with
// 27 elements") and its field table.
template <class R>
struct RecordTraits {};

template <class R>
concept RecordType = requires {
    { RecordTraits<R>::name } -> std::convertible_to<std::string_view>;
    { RecordTraits<R>::fields() } -> std::convertible_to<std::span<const FieldSpec<R>>>;
};

template <RecordType R>
std::span<const FieldSpec<R>> record_fields() {
    return RecordTraits<R>::fields();
}

template <RecordType R>
std::optional<std::size_t> field_index(std::string_view key) {
    auto fields = record_fields<R>();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == key) return i;
    return std::nullopt;
}

#define ZORV_RECORD_TRAITS(Type)                          \
    template <>                                           \
    struct RecordTraits<Type> {                           \
        static constexpr std::string_view name = #Type;   \
        static std::span<const FieldSpec<Type>> fields(); \
    }

ZORV_RECORD_TRAITS(Person);
ZORV_RECORD_TRAITS(Company);
ZORV_RECORD_TRAITS(Contact);
ZORV_RECORD_TRAITS(Opportunity);
ZORV_RECORD_TRAITS(Deal);
ZORV_RECORD_TRAITS(Contract);
ZORV_RECORD_TRAITS(Instrument);
ZORV_RECORD_TRAITS(Transaction);
ZORV_RECORD_TRAITS(Project);
ZORV_RECORD_TRAITS(Swimlane);
ZORV_RECORD_TRAITS(Milestone);
ZORV_RECORD_TRAITS(Task);

#undef ZORV_RECORD_TRAITS

}  // namespace zorv
