#pragma once
// The kinds of record, and each kind's words: the one table that the pages,
// the nav, the dashboards, the forms, comments, links, search and the AI
// features read a type's words from.

#include <array>
#include <cstddef>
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

// The words of one type. The plural is also the type's path segment below
// /c/{context}. Types without pages of their own have no title, entity
// word or icon.
struct TypeWords {
    std::string_view singular;  // "deal": store method word, "Failed to save deal"
    std::string_view plural;    // "deals": path segment, JSON member, search result type
    std::string_view title;     // "Deals": nav entry, dashboard tile, list heading
    std::string_view entity;    // "Deal": "Deal not found"
    std::string_view icon;      // "bi-trophy": nav entry and dashboard tile
};

// Indexed by EntityType; the plurals are irregular, so they are listed.
inline constexpr std::array<TypeWords, 19> kTypeWords{{
    {"person", "persons", "Persons", "Person", "bi-person"},
    {"company", "companies", "Companies", "Company", "bi-building"},
    {"contract", "contracts", "Contracts", "Contract", "bi-file-earmark-text"},
    {"contact", "contacts", "Contacts", "Contact", "bi-telephone"},
    {"opportunity", "opportunities", "Opportunities", "Opportunity", "bi-lightning"},
    {"deal", "deals", "Deals", "Deal", "bi-trophy"},
    {"instrument", "instruments", "Instruments", "Instrument", "bi-bank"},
    {"transaction", "transactions", "Transactions", "Transaction", "bi-currency-exchange"},
    {"project", "projects", "Projects", "Project", "bi-folder"},
    {"milestone", "milestones", "Milestones", "Milestone", "bi-flag"},
    {"story", "stories", {}, {}, {}},
    {"task", "tasks", "Tasks", "Task", "bi-check2-square"},
    {"comment", "comments", {}, {}, {}},
    {"space", "spaces", {}, {}, {}},
    {"user", "users", {}, {}, {}},
    {"currency", "currencies", {}, {}, {}},
    {"exchange_rate", "exchange_rates", {}, {}, {}},
    {"requirement", "requirements", {}, {}, {}},
    {"necessary_condition", "necessary_conditions", {}, {}, {}},
}};

// The words of `type`; all empty for Unknown.
constexpr TypeWords type_words(EntityType type) {
    auto i = static_cast<std::size_t>(type);
    return i < kTypeWords.size() ? kTypeWords[i] : TypeWords{};
}

// "person", "exchange_rate"; empty for Unknown.
constexpr std::string_view entity_type_singular(EntityType type) {
    return type_words(type).singular;
}
// "persons", "companies", "stories"; empty for Unknown.
constexpr std::string_view entity_type_plural(EntityType type) {
    return type_words(type).plural;
}

// Full Unicode lower-casing, then an exact match with a singular or plural
// name; any other text (empty, misspelt, "people") gives Unknown.
EntityType entity_type_from_name(std::string_view name);

// The type whose singular or plural is exactly `word`, case and all;
// Unknown for any other text.
constexpr EntityType entity_type_from_exact_word(std::string_view word) {
    for (std::size_t i = 0; i < kTypeWords.size(); ++i)
        if (word == kTypeWords[i].singular || word == kTypeWords[i].plural)
            return static_cast<EntityType>(i);
    return EntityType::Unknown;
}

// The type whose record pages lie under /c/{context}/`word`: a type with
// pages of its own whose plural is exactly `word`; Unknown for any other
// text (a singular, another case, a type without pages).
constexpr EntityType record_page_type(std::string_view word) {
    for (std::size_t i = 0; i < kTypeWords.size(); ++i)
        if (!kTypeWords[i].title.empty() && word == kTypeWords[i].plural)
            return static_cast<EntityType>(i);
    return EntityType::Unknown;
}

}  // namespace zorv
