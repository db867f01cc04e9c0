#pragma once
// Decoding store records from a parsed record text. Each record type has a
// table decoder (every record text's root is a table) and an array decoder
// (the field values in declaration order; record texts reach it only for a
// lane written as an array inside a project's `swimlanes`).

#include <toml++/toml.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/pelm.hpp"
#include "core/sid.hpp"
#include "model/decode_error.hpp"
#include "model/records.hpp"

namespace zorv {

// A string holding a valid sid; otherwise the type error, or the sid error's
// text ("invalid sid format: ab").
Expected<Sid, DecodeError> decode_sid(const toml::node& value);

// Defined for the twelve store records.
template <class R>
Expected<R, DecodeError> record_from_table(const toml::table& table);
template <class R>
Expected<R, DecodeError> record_from_array(const toml::array& array);

// The value of `Project`.`swimlanes`: tables and array forms, in array order.
Expected<std::vector<Swimlane>, DecodeError> swimlanes_from_list(const toml::array& array);

// A whole record text: marker line, TOML document, record. A document that does
// not parse or decode is TomlParse, carrying the error's text form.
template <class R>
Expected<R, PelmError> record_from_text(std::string_view record_text);

// The two readers record_from_text chooses between, for a document (the text
// after the marker line): the quick one for the canonical writer's plain
// shape, which answers none for anything else, and the full TOML reader.
template <class R>
std::optional<R> record_from_plain_document(std::string_view document);
template <class R>
Expected<R, PelmError> record_from_toml_document(std::string_view document);

inline Expected<Person, DecodeError> person_from_table(const toml::table& t) {
    return record_from_table<Person>(t);
}
inline Expected<Company, DecodeError> company_from_table(const toml::table& t) {
    return record_from_table<Company>(t);
}
inline Expected<Contact, DecodeError> contact_from_table(const toml::table& t) {
    return record_from_table<Contact>(t);
}
inline Expected<Opportunity, DecodeError> opportunity_from_table(const toml::table& t) {
    return record_from_table<Opportunity>(t);
}
inline Expected<Deal, DecodeError> deal_from_table(const toml::table& t) {
    return record_from_table<Deal>(t);
}
inline Expected<Contract, DecodeError> contract_from_table(const toml::table& t) {
    return record_from_table<Contract>(t);
}
inline Expected<Instrument, DecodeError> instrument_from_table(const toml::table& t) {
    return record_from_table<Instrument>(t);
}
inline Expected<Transaction, DecodeError> transaction_from_table(const toml::table& t) {
    return record_from_table<Transaction>(t);
}
inline Expected<Project, DecodeError> project_from_table(const toml::table& t) {
    return record_from_table<Project>(t);
}
inline Expected<Swimlane, DecodeError> swimlane_from_table(const toml::table& t) {
    return record_from_table<Swimlane>(t);
}
inline Expected<Milestone, DecodeError> milestone_from_table(const toml::table& t) {
    return record_from_table<Milestone>(t);
}
inline Expected<Task, DecodeError> task_from_table(const toml::table& t) {
    return record_from_table<Task>(t);
}

inline Expected<Person, DecodeError> person_from_array(const toml::array& a) {
    return record_from_array<Person>(a);
}
inline Expected<Company, DecodeError> company_from_array(const toml::array& a) {
    return record_from_array<Company>(a);
}
inline Expected<Contact, DecodeError> contact_from_array(const toml::array& a) {
    return record_from_array<Contact>(a);
}
inline Expected<Opportunity, DecodeError> opportunity_from_array(const toml::array& a) {
    return record_from_array<Opportunity>(a);
}
inline Expected<Deal, DecodeError> deal_from_array(const toml::array& a) {
    return record_from_array<Deal>(a);
}
inline Expected<Contract, DecodeError> contract_from_array(const toml::array& a) {
    return record_from_array<Contract>(a);
}
inline Expected<Instrument, DecodeError> instrument_from_array(const toml::array& a) {
    return record_from_array<Instrument>(a);
}
inline Expected<Transaction, DecodeError> transaction_from_array(const toml::array& a) {
    return record_from_array<Transaction>(a);
}
inline Expected<Project, DecodeError> project_from_array(const toml::array& a) {
    return record_from_array<Project>(a);
}
inline Expected<Swimlane, DecodeError> swimlane_from_array(const toml::array& a) {
    return record_from_array<Swimlane>(a);
}
inline Expected<Milestone, DecodeError> milestone_from_array(const toml::array& a) {
    return record_from_array<Milestone>(a);
}
inline Expected<Task, DecodeError> task_from_array(const toml::array& a) {
    return record_from_array<Task>(a);
}

}  // namespace zorv
