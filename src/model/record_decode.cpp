/*
 * Gives callers the ways into record decoding and compiles the header's templates for the listed
 * record types. `record_from_text` strips the marker, tries the plain reader and, if that yields
 * nothing, reads the same document from its start through the TOML tree. Only the second route
 * explains a failure.
 */
#include "model/record_decode.hpp"

#include "model/field_codec.hpp"

namespace zorv {

// A value that is no string gives a type error; a string that `parse_sid` refuses gives a value
// error with the parser's own message.
Expected<Sid, DecodeError> decode_sid(const toml::node& value) {
    const auto* text = value.as_string();
    if (text == nullptr) return unexpected(invalid_type(value, "a string"));
    auto sid = parse_sid(text->get());
    if (!sid) return unexpected(value_error(sid.error().message(), value));
    return *sid;
}

Expected<std::vector<Swimlane>, DecodeError> swimlanes_from_list(const toml::array& array) {
    return ValueCodec<std::vector<Swimlane>>::decode(array);
}

template <class R>
Expected<R, PelmError> record_from_toml_document(std::string_view document) {
    // Errors hold places rather than finished text, so both kinds are worded here, while the
    // document they refer to is at hand.
    auto table = parse_record_document(document);
    if (!table)
        return unexpected(PelmError{PelmError::Kind::TomlParse, table.error().text(document)});
    auto record = record_from_table<R>(*table);
    if (!record)
        return unexpected(PelmError{PelmError::Kind::TomlParse, record.error().text(document)});
    return std::move(*record);
}

template <class R>
Expected<R, PelmError> record_from_text(std::string_view record_text) {
    auto document = strip_pelm_marker(record_text);
    if (!document) return unexpected(std::move(document).error());
    // Nearly every stored record is in the canonical writer's plain shape;
    // reading that directly spares building a TOML tree for each one.
    if (auto record = record_from_plain_document<R>(*document)) return std::move(*record);
    return record_from_toml_document<R>(*document);
}

// `record_from_toml_document` and `record_from_text` have their bodies in this source file, so a
// record type left off the list below would not link when used elsewhere.
#define ZORV_INSTANTIATE_DECODERS(Type)                                                   \
    template Expected<Type, DecodeError> record_from_table<Type>(const toml::table&);     \
    template Expected<Type, DecodeError> record_from_array<Type>(const toml::array&);     \
    template std::optional<Type> record_from_plain_document<Type>(std::string_view);      \
    template Expected<Type, PelmError> record_from_toml_document<Type>(std::string_view); \
    template Expected<Type, PelmError> record_from_text<Type>(std::string_view)

ZORV_INSTANTIATE_DECODERS(Person);
ZORV_INSTANTIATE_DECODERS(Company);
ZORV_INSTANTIATE_DECODERS(Contact);
ZORV_INSTANTIATE_DECODERS(Opportunity);
ZORV_INSTANTIATE_DECODERS(Deal);
ZORV_INSTANTIATE_DECODERS(Contract);
ZORV_INSTANTIATE_DECODERS(Instrument);
ZORV_INSTANTIATE_DECODERS(Transaction);
ZORV_INSTANTIATE_DECODERS(Project);
ZORV_INSTANTIATE_DECODERS(Swimlane);
ZORV_INSTANTIATE_DECODERS(Milestone);
ZORV_INSTANTIATE_DECODERS(Task);

}  // namespace zorv
