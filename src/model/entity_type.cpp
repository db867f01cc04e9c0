#include "model/entity_type.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/unicode_text.hpp"

namespace zorv {
namespace {

struct EntityNames {
    std::string_view singular;
    std::string_view plural;
};

// Indexed by EntityType; the plurals are irregular, so they are listed.
constexpr std::array<EntityNames, 19> kNames{{
    {"person", "persons"},
    {"company", "companies"},
    {"contract", "contracts"},
    {"contact", "contacts"},
    {"opportunity", "opportunities"},
    {"deal", "deals"},
    {"instrument", "instruments"},
    {"transaction", "transactions"},
    {"project", "projects"},
    {"milestone", "milestones"},
    {"story", "stories"},
    {"task", "tasks"},
    {"comment", "comments"},
    {"space", "spaces"},
    {"user", "users"},
    {"currency", "currencies"},
    {"exchange_rate", "exchange_rates"},
    {"requirement", "requirements"},
    {"necessary_condition", "necessary_conditions"},
}};

constexpr std::size_t kLongestName = std::string_view("necessary_conditions").size();

}  // namespace

std::string_view entity_type_singular(EntityType type) {
    auto i = static_cast<std::size_t>(type);
    return i < kNames.size() ? kNames[i].singular : std::string_view{};
}

std::string_view entity_type_plural(EntityType type) {
    auto i = static_cast<std::size_t>(type);
    return i < kNames.size() ? kNames[i].plural : std::string_view{};
}

EntityType entity_type_from_name(std::string_view name) {
    // No character lower-cases to nothing, and none of more than four bytes
    // lower-cases to ASCII, so a long text cannot become a name.
    if (name.size() > 4 * kLongestName) return EntityType::Unknown;
    std::string lower = to_lower_unicode(name);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (lower == kNames[i].singular || lower == kNames[i].plural)
            return static_cast<EntityType>(i);
    }
    return EntityType::Unknown;
}

}  // namespace zorv
