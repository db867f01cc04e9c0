/*
 * Turns TOML values into records and records back into TOML tables, driven by the descriptors of
 * each record type. `field` makes a descriptor from a member pointer: it holds the addresses of
 * functions instantiated for that member, which hand the work to the `ValueCodec` of the member's
 * type. The table, array and plain readers fill a local, default-built record through those
 * functions and give it out only after the whole read has succeeded. Codecs for lists, optionals
 * and nested records call the codec of the type inside, so a nested record comes back through the
 * same table and array readers.
 */
#pragma once
// The machinery behind the field tables: how each C++ value type is read from
// and written to a TOML value, the `field<&R::member>("key")` builder of
// descriptors, and the table and array decoders and the encoder that walk a
// record's descriptors. Include this where descriptor tables are defined.

#include <toml++/toml.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/sid.hpp"
#include "model/decode_error.hpp"
#include "model/enum_value.hpp"
#include "model/enums.hpp"
#include "model/plain_document.hpp"
#include "model/record_decode.hpp"
#include "model/record_encode.hpp"
#include "model/record_fields.hpp"
#include "model/toml_document.hpp"
#include "model/value_errors.hpp"

namespace zorv {

// --- Walking the descriptors ---------------------------------------------------

// Entries in text order; keys of no field are passed over whatever they hold;
// the first failing entry ends the decode with its key in front of the path;
// then the first absent required key, in declaration order, is reported.
template <class R>
Expected<R, DecodeError> record_from_table(const toml::table& table) {
    const auto fields = record_fields<R>();
    R record{};  // optionals none, lists empty, flags false
    // One flag per descriptor, at the same position. The record alone cannot tell an absent key
    // from one whose value equals the default, such as an empty string.
    std::vector<bool> filled(fields.size(), false);
    for (const auto& [key, value] : entries_in_text_order(table)) {
        // The index found here is used for both `fields` and `filled`, so `field_index` must count
        // in the same order as `record_fields`.
        auto index = field_index<R>(key);
        if (!index) continue;
        auto decoded = fields[*index].decode(*value, record);
        if (!decoded) {
            DecodeError error = std::move(decoded).error();
            // Nested records build the path from the inside out. If key `b` fails in a table held
            // under key `a`, the inner call puts `b` in the path and the outer call then puts `a`
            // in front of it.
            error.prepend_key(key);
            return unexpected(std::move(error));
        }
        filled[*index] = true;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Fields of the other classes may stay unfilled: they keep what `R{}` gave them.
        if (!filled[i] && fields[i].field_class == FieldClass::Required) {
            DecodeError error = DecodeError::missing_field(fields[i].key);
            // An absent key has no node to point at, so the error is placed at the table that
            // lacks it.
            error.place = place_of(table);
            return unexpected(std::move(error));
        }
    }
    return record;
}

// The record of a document of the usual shape, read without a TOML tree; none
// when the document strays from that shape or does not make a whole record
// (a repeated key, a value of the wrong kind, a required key missing): the
// full reader then reads it and words the error.
template <class R>
std::optional<R> record_from_plain_document(std::string_view document) {
    const auto fields = record_fields<R>();
    R record{};
    // Bit i stands for field i, doing the work of the vector of flags in `record_from_table`
    // without an allocation.
    std::uint64_t filled = 0;
    // With more fields than bits, the shifts below would reach the width of the integer, which is
    // undefined. 64 fields still fit, since the highest shift is then 63.
    if (fields.size() > sizeof(filled) * CHAR_BIT) return std::nullopt;
    std::vector<std::string_view> other_keys;
    PlainDocument plain(document);
    while (!plain.at_end()) {
        std::string_view key;
        if (!plain.read_key(key)) return std::nullopt;
        if (auto index = field_index<R>(key)) {
            std::uint64_t bit = std::uint64_t{1} << *index;
            // The repeat test comes first, so a second value for the same key is never read over
            // the first one.
            if ((filled & bit) != 0 || !fields[*index].read_plain(plain, record))
                return std::nullopt;
            filled |= bit;
        } else {
            // Keys of no field are remembered too, because TOML forbids repeating any key and the
            // full reader must get the chance to refuse it. The views point into `document`, so
            // nothing is copied.
            for (std::string_view seen : other_keys)
                if (seen == key) return std::nullopt;
            other_keys.push_back(key);
            if (!plain.skip_value()) return std::nullopt;
        }
        // Catches what a value reader leaves behind. For `2024-01-02` the number reader takes
        // `2024` and stops at the dash, which is no line feed, so the document goes to the full
        // reader.
        if (!plain.end_entry()) return std::nullopt;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field_class == FieldClass::Required &&
            (filled & (std::uint64_t{1} << i)) == 0)
            return std::nullopt;
    }
    return record;
}

// Element i is field i. Missing trailing fields take their defaults up to the
// first one without a default; elements past the last field are not looked at.
template <class R>
Expected<R, DecodeError> record_from_array(const toml::array& array) {
    const auto fields = record_fields<R>();
    R record{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < array.size()) {
            // The error is passed on without a key in front, because an element of the array form
            // has a position but no key.
            auto decoded = fields[i].decode(array[i], record);
            if (!decoded) return unexpected(std::move(decoded).error());
            continue;
        }
        FieldClass field_class = fields[i].field_class;
        // An optional field is not in this list, so an array that ends before one is an error,
        // unlike a table that lacks its key.
        if (field_class == FieldClass::ListWithDefault ||
            field_class == FieldClass::FlagWithDefault)
            continue;
        // The number is the position of the field that could not be filled. With five fields and
        // two elements, a required field 2 gives "invalid length 2"; if field 2 is a list and
        // field 3 is required, the loop passes 2 and reports 3.
        return unexpected(value_error("invalid length " + std::to_string(i) + ", expected struct " +
                                          std::string(RecordTraits<R>::name) + " with " +
                                          std::to_string(fields.size()) + " elements",
                                      array));
    }
    return record;
}

namespace detail {
// The lambda is compiled for every alternative of `EncodedValue`, so the container receives the
// concrete type held. A new alternative must be one that both the table and the array can store.
template <class Container>
void put_value(Container& container, std::string_view key, EncodedValue&& value) {
    std::visit([&](auto&& v) { container.insert_or_assign(key, std::move(v)); }, std::move(value));
}
inline void push_value(toml::array& array, EncodedValue&& value) {
    std::visit([&](auto&& v) { array.push_back(std::move(v)); }, std::move(value));
}
}  // namespace detail

// Every field in declaration order; absent optionals leave their key out; the
// first failing field ends the encode.
template <class R>
Expected<toml::table, EncodeError> record_to_table(const R& record) {
    toml::table table;
    for (const auto& field : record_fields<R>()) {
        auto encoded = field.encode(record);
        if (!encoded) return unexpected(std::move(encoded).error());
        // The inner optional is empty only for an absent optional field. Empty lists and false
        // flags come back as values and are written out.
        if (*encoded) detail::put_value(table, field.key, std::move(**encoded));
    }
    return table;
}

// --- Value codecs: one per C++ value type ----------------------------------------
// decode(value) -> T or DecodeError (placed at the value); encode(T) -> EncodedValue.

template <class T>
struct ValueCodec;

template <>
struct ValueCodec<std::string> {
    static constexpr ValueKind kind = ValueKind::Text;
    static Expected<std::string, DecodeError> decode(const toml::node& value) {
        if (const auto* text = value.as_string()) return text->get();
        return unexpected(invalid_type(value, "a string"));
    }
    static bool read_plain(PlainDocument& plain, std::string& out) {
        return plain.read_string(out);
    }
    static Expected<EncodedValue, EncodeError> encode(const std::string& text) {
        return EncodedValue{text};
    }
};

// Both ways of reading go through `parse_sid`, so they accept the same texts. The plain one drops
// the reason for a refusal, since the full reader will find it again.
template <>
struct ValueCodec<Sid> {
    static constexpr ValueKind kind = ValueKind::Sid;
    static Expected<Sid, DecodeError> decode(const toml::node& value) { return decode_sid(value); }
    static bool read_plain(PlainDocument& plain, Sid& out) {
        std::string text;
        if (!plain.read_string(text)) return false;
        auto sid = parse_sid(text);
        if (!sid) return false;
        out = *sid;
        return true;
    }
    static Expected<EncodedValue, EncodeError> encode(const Sid& sid) {
        return EncodedValue{sid.text()};
    }
};

template <>
struct ValueCodec<bool> {
    static constexpr ValueKind kind = ValueKind::Bool;
    static Expected<bool, DecodeError> decode(const toml::node& value) {
        if (const auto* flag = value.as_boolean()) return flag->get();
        return unexpected(invalid_type(value, "a boolean"));
    }
    static bool read_plain(PlainDocument& plain, bool& out) { return plain.read_boolean(out); }
    static Expected<EncodedValue, EncodeError> encode(bool flag) { return EncodedValue{flag}; }
};

template <>
struct ValueCodec<double> {
    static constexpr ValueKind kind = ValueKind::F64;
    static Expected<double, DecodeError> decode(const toml::node& value) {
        if (const auto* number = value.as_floating_point()) return number->get();
        // An integer is accepted where a float is expected, so `3` reads as 3.0. Magnitudes beyond
        // 2^53 may be rounded to the nearest double.
        if (const auto* number = value.as_integer()) return static_cast<double>(number->get());
        return unexpected(invalid_type(value, "f64"));
    }
    static bool read_plain(PlainDocument& plain, double& out) { return plain.read_number(out); }
    static Expected<EncodedValue, EncodeError> encode(double number) {
        // A NaN is stored without its sign bit.
        return EncodedValue{std::isnan(number) ? std::fabs(number) : number};
    }
};

// A type outside this list, such as `std::int16_t`, reaches the end without a return. That is no
// constant expression, so the initialiser of `kind` in the integer codec fails to compile instead
// of picking a wrong kind.
template <class T>
constexpr ValueKind integer_kind() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return ValueKind::U8;
    if constexpr (std::is_same_v<T, std::uint16_t>) return ValueKind::U16;
    if constexpr (std::is_same_v<T, std::uint32_t>) return ValueKind::U32;
    if constexpr (std::is_same_v<T, std::uint64_t>) return ValueKind::U64;
    if constexpr (std::is_same_v<T, std::int32_t>) return ValueKind::I32;
    if constexpr (std::is_same_v<T, std::int64_t>) return ValueKind::I64;
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct ValueCodec<T> {
    static constexpr ValueKind kind = integer_kind<T>();
    // Evaluated at compile time, so a kind for which `int_range` has no range stops the build
    // here.
    static constexpr IntRange range = *int_range(kind);

    static Expected<T, DecodeError> decode(const toml::node& value) {
        const auto* integer = value.as_integer();
        if (integer == nullptr) return unexpected(invalid_type(value, range.type_word));
        std::int64_t number = integer->get();
        // The check is made on the 64-bit number before narrowing. Cast unchecked to
        // `std::uint8_t`, 300 would silently become 44.
        if (number < range.min || number > range.max)
            return unexpected(invalid_integer(number, range.type_word, value));
        return static_cast<T>(number);
    }
    static bool read_plain(PlainDocument& plain, T& out) {
        std::int64_t number = 0;
        // Applies the same bounds as `decode`. A number out of range is simply refused, and the
        // full reader then words the error.
        if (!plain.read_integer(number) || number < range.min || number > range.max) return false;
        out = static_cast<T>(number);
        return true;
    }
    static Expected<EncodedValue, EncodeError> encode(T number) {
        // Only an unsigned 64-bit value can exceed the signed 64-bit integer stored in TOML:
        // 9223372036854775807 passes and 9223372036854775808 is refused. For the other types the
        // test is not compiled at all.
        if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(std::int64_t)) {
            if (number > static_cast<T>(INT64_MAX))
                return unexpected(EncodeError{"u64 value was too large"});
        }
        return EncodedValue{static_cast<std::int64_t>(number)};
    }
};

template <WordEnum E>
struct ValueCodec<E> {
    static constexpr ValueKind kind = ValueKind::Enum;
    static Expected<E, DecodeError> decode(const toml::node& value) {
        return enum_from_value<E>(value);
    }
    static bool read_plain(PlainDocument& plain, E& out) {
        std::string word;
        if (!plain.read_string(word)) return false;
        const auto& words = enum_info<E>().words;
        auto it = std::find(words.begin(), words.end(), word);
        if (it == words.end()) return false;
        // The position of the word is taken as the value of the enumerator, so the third word
        // gives the enumerator with value 2. The words must therefore stand in the order of
        // enumerators numbered from 0 without gaps; reordering one side alone would change what
        // stored words mean.
        out = static_cast<E>(it - words.begin());
        return true;
    }
    static Expected<EncodedValue, EncodeError> encode(E member) {
        return EncodedValue{std::string(enum_word(member))};
    }
};

// A record inside a record (a project's lanes): a table or an array form.
template <RecordType R>
struct ValueCodec<R> {
    static constexpr ValueKind kind = ValueKind::Record;
    static Expected<R, DecodeError> decode(const toml::node& value) {
        // This closes the recursion: the table reader calls the codecs of the fields, and one of
        // those may be this codec for a nested record.
        if (const auto* table = value.as_table()) return record_from_table<R>(*table);
        if (const auto* array = value.as_array()) return record_from_array<R>(*array);
        if (value.is_date() || value.is_time() || value.is_date_time()) {
            // The reader would hand a date-time over as a table of one key that
            // names no field: the first required key is missing.
            auto decoded = record_from_table<R>(toml::table{});
            // The empty table made above stands nowhere in the document, so its error is moved to
            // the date or time value. A record type without required fields decodes here to its
            // defaults.
            if (!decoded) decoded.error().place = place_of(value);
            return decoded;
        }
        return unexpected(invalid_type(value, "struct " + std::string(RecordTraits<R>::name)));
    }
    // Records inside records are left to the full reader.
    static bool read_plain(PlainDocument&, R&) { return false; }
    static Expected<EncodedValue, EncodeError> encode(const R& record) {
        auto table = record_to_table<R>(record);
        if (!table) return unexpected(std::move(table).error());
        return EncodedValue{std::move(*table)};
    }
};

// There is no `encode` here, since `encode_member` unwraps an optional field and calls the codec
// of the inner type. Reading a value always yields a filled optional; an empty one comes from a
// key that is absent.
template <class T>
struct ValueCodec<std::optional<T>> {
    static constexpr ValueKind kind = ValueCodec<T>::kind;
    static Expected<std::optional<T>, DecodeError> decode(const toml::node& value) {
        auto decoded = ValueCodec<T>::decode(value);
        if (!decoded) return unexpected(std::move(decoded).error());
        return std::optional<T>(std::move(*decoded));
    }
    static bool read_plain(PlainDocument& plain, std::optional<T>& out) {
        T value{};
        if (!ValueCodec<T>::read_plain(plain, value)) return false;
        // Assigned only after the inner read has succeeded, so a refusal leaves `out` as it was.
        out = std::move(value);
        return true;
    }
};

// The kind is that of the elements; that the field is a list is told by its field class.
template <class T>
struct ValueCodec<std::vector<T>> {
    static constexpr ValueKind kind = ValueCodec<T>::kind;
    static Expected<std::vector<T>, DecodeError> decode(const toml::node& value) {
        const auto* array = value.as_array();
        if (array == nullptr) return unexpected(invalid_type(value, "a sequence"));
        std::vector<T> list;
        list.reserve(array->size());
        for (const toml::node& element : *array) {
            auto decoded = ValueCodec<T>::decode(element);
            // The first bad element ends the list. The error carries the element's place, but no
            // index is added to its path.
            if (!decoded) return unexpected(std::move(decoded).error());
            list.push_back(std::move(*decoded));
        }
        return list;
    }
    static bool read_plain(PlainDocument& plain, std::vector<T>& out) {
        if (!plain.open_array()) return false;
        out.clear();
        // For `[1, 2]`, `more_elements` first answers true without moving, then takes the comma
        // and space before 2, and at last takes the closing bracket and answers false. `[]` ends
        // on the first turn, so even an empty list of records can be read here, although their
        // codec refuses every element.
        for (;;) {
            bool more = false;
            if (!plain.more_elements(more)) return false;
            if (!more) return true;
            T element{};
            if (!ValueCodec<T>::read_plain(plain, element)) return false;
            out.push_back(std::move(element));
        }
    }
    static Expected<EncodedValue, EncodeError> encode(const std::vector<T>& list) {
        toml::array array;
        for (const T& element : list) {
            auto encoded = ValueCodec<T>::encode(element);
            if (!encoded) return unexpected(std::move(encoded).error());
            detail::push_value(array, std::move(*encoded));
        }
        return EncodedValue{std::move(array)};
    }
};

// --- The descriptor builder -------------------------------------------------------

namespace detail {

// Left undefined for anything but a pointer to a member, so `field` given something else does not
// compile.
template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
    using record = R;
    using value = T;
};

// The class of a field follows from its outermost type alone, and `element` is the type left after
// removing one layer. A plain `bool` may be missing and then stays false, while an
// `std::optional<bool>` keeps absent and false apart.
template <class T>
struct FieldShape {
    static constexpr FieldClass field_class = FieldClass::Required;
    using element = T;
};
template <class T>
struct FieldShape<std::optional<T>> {
    static constexpr FieldClass field_class = FieldClass::Optional;
    using element = T;
};
template <class T>
struct FieldShape<std::vector<T>> {
    static constexpr FieldClass field_class = FieldClass::ListWithDefault;
    using element = T;
};
template <>
struct FieldShape<bool> {
    static constexpr FieldClass field_class = FieldClass::FlagWithDefault;
    using element = bool;
};

// Called with the element type, so a list or an optional of an enum also gets the word table of
// that enum.
template <class T>
constexpr const EnumInfo* enum_info_or_null() {
    if constexpr (WordEnum<T>) {
        return &EnumTraits<T>::info;
    } else {
        return nullptr;
    }
}

template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::record;
template <auto Member>
using ValueOf = typename MemberPointer<decltype(Member)>::value;

// The member is a template argument, so each field gets a plain function of its own whose address
// a descriptor can hold.
template <auto Member>
Expected<Ok, DecodeError> decode_member(const toml::node& value, RecordOf<Member>& record) {
    auto decoded = ValueCodec<ValueOf<Member>>::decode(value);
    if (!decoded) return unexpected(std::move(decoded).error());
    record.*Member = std::move(*decoded);
    return Ok{};
}

template <auto Member>
bool read_plain_member(PlainDocument& plain, RecordOf<Member>& record) {
    // The codec writes straight into the record, so a refused read can leave this member half
    // filled. That is harmless because the caller then throws the whole record away.
    return ValueCodec<ValueOf<Member>>::read_plain(plain, record.*Member);
}

// Adds the layer that tells "no value" apart from "failed". A failure stays in the outer
// `Expected`, and a success becomes a filled optional.
inline Expected<std::optional<EncodedValue>, EncodeError> present(
    Expected<EncodedValue, EncodeError> encoded) {
    if (!encoded) return unexpected(std::move(encoded).error());
    return std::optional<EncodedValue>(std::move(*encoded));
}

template <auto Member>
Expected<std::optional<EncodedValue>, EncodeError> encode_member(const RecordOf<Member>& record) {
    using T = ValueOf<Member>;
    using Shape = FieldShape<T>;
    const T& value = record.*Member;
    if constexpr (Shape::field_class == FieldClass::Optional) {
        // An empty optional is a success without a value, which makes `record_to_table` leave the
        // key out.
        if (!value) return std::optional<EncodedValue>{};
        return present(ValueCodec<typename Shape::element>::encode(*value));
    } else {
        return present(ValueCodec<T>::encode(value));
    }
}

}  // namespace detail

// The descriptor of `Member` under `key`: class and kind follow from the
// member's type (optional, list, bool flag, or required).
template <auto Member>
constexpr FieldSpec<detail::RecordOf<Member>> field(std::string_view key) {
    using Shape = detail::FieldShape<detail::ValueOf<Member>>;
    using Element = typename Shape::element;
    // Kind and enum table describe the element, while the three functions handle the whole member,
    // list or optional included.
    return {key,
            Shape::field_class,
            ValueCodec<Element>::kind,
            detail::enum_info_or_null<Element>(),
            &detail::decode_member<Member>,
            &detail::encode_member<Member>,
            &detail::read_plain_member<Member>};
}

}  // namespace zorv
