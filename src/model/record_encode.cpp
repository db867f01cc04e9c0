/*
 * Turns a record into stored text by building its TOML table and then rendering that table, for
 * the twelve record types instantiated at the end.
 */
#include "model/record_encode.hpp"

#include "model/field_codec.hpp"

namespace zorv {

template <class R>
Expected<std::string, PelmError> record_to_text(const R& record) {
    auto table = record_to_table(record);
    // An encode failure keeps its message and only changes error type; the check must precede the
    // dereference below.
    if (!table)
        return unexpected(
            PelmError{PelmError::Kind::TomlSerialization, std::move(table).error().message});
    return encode_record_text(*table);
}

// Callers see only declarations, so a type missing from this list compiles there and fails at link
// time.
#define ZORV_INSTANTIATE_ENCODERS(Type)                                             \
    template Expected<toml::table, EncodeError> record_to_table<Type>(const Type&); \
    template Expected<std::string, PelmError> record_to_text<Type>(const Type&)

ZORV_INSTANTIATE_ENCODERS(Person);
ZORV_INSTANTIATE_ENCODERS(Company);
ZORV_INSTANTIATE_ENCODERS(Contact);
ZORV_INSTANTIATE_ENCODERS(Opportunity);
ZORV_INSTANTIATE_ENCODERS(Deal);
ZORV_INSTANTIATE_ENCODERS(Contract);
ZORV_INSTANTIATE_ENCODERS(Instrument);
ZORV_INSTANTIATE_ENCODERS(Transaction);
ZORV_INSTANTIATE_ENCODERS(Project);
ZORV_INSTANTIATE_ENCODERS(Swimlane);
ZORV_INSTANTIATE_ENCODERS(Milestone);
ZORV_INSTANTIATE_ENCODERS(Task);

}  // namespace zorv
