#pragma once
// The kind of record that a request names by its singular or plural word.

#include <cstdint>
#include <string_view>

namespace zorv {

enum class EntityType : std::uint8_t {
    Person,
    Company,
    Contract,
    Contact,
    Opportunity,
    Deal,
    Instrument,
    Transaction,
    Project,
    Milestone,
    Story,
    Task,
    Comment,
    Space,
    User,
    Currency,
    ExchangeRate,
    Requirement,
    NecessaryCondition,
    Unknown,  // every other name
};

// "person", "exchange_rate"; empty for Unknown.
std::string_view entity_type_singular(EntityType type);
// "persons", "companies", "stories"; empty for Unknown.
std::string_view entity_type_plural(EntityType type);

// Full Unicode lower-casing, then an exact match with a singular or plural
// name; any other text (empty, misspelt, "people") gives Unknown.
EntityType entity_type_from_name(std::string_view name);

}  // namespace zorv
