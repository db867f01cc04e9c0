#include "model/entity_type.hpp"

#include <string>

#include "core/unicode_text.hpp"

namespace zorv {
namespace {

constexpr std::size_t kLongestName = std::string_view("necessary_conditions").size();

}  // namespace

EntityType entity_type_from_name(std::string_view name) {
    // No character lower-cases to nothing, and none of more than four bytes
    // lower-cases to ASCII, so a long text cannot become a name.
    if (name.size() > 4 * kLongestName) return EntityType::Unknown;
    return entity_type_from_exact_word(to_lower_unicode(name));
}

}  // namespace zorv
