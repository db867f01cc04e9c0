#pragma once
// Encoding store records into record tables and record texts. Every field is
// written in declaration order; an absent optional leaves its key out; lists
// are always written. The one failure is a u64 above the largest TOML integer.

#include <toml++/toml.h>

#include <string>

#include "core/expected.hpp"
#include "core/pelm.hpp"
#include "model/record_fields.hpp"
#include "model/records.hpp"

namespace zorv {

// Defined for the twelve store records.
template <class R>
Expected<toml::table, EncodeError> record_to_table(const R& record);

// The record text: marker line and canonical TOML. A failed encode is
// TomlSerialization with the encoder's message.
template <class R>
Expected<std::string, PelmError> record_to_text(const R& record);

inline Expected<toml::table, EncodeError> person_to_table(const Person& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> company_to_table(const Company& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> contact_to_table(const Contact& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> opportunity_to_table(const Opportunity& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> deal_to_table(const Deal& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> contract_to_table(const Contract& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> instrument_to_table(const Instrument& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> transaction_to_table(const Transaction& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> project_to_table(const Project& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> swimlane_to_table(const Swimlane& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> milestone_to_table(const Milestone& r) {
    return record_to_table(r);
}
inline Expected<toml::table, EncodeError> task_to_table(const Task& r) {
    return record_to_table(r);
}

}  // namespace zorv
