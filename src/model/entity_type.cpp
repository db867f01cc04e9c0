#include "model/entity_type.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>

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

std::string lower_case(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Outside ASCII the full mapping matters: KELVIN SIGN lower-cases to "k".
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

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
    std::string lower = lower_case(name);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (lower == kNames[i].singular || lower == kNames[i].plural)
            return static_cast<EntityType>(i);
    }
    return EntityType::Unknown;
}

}  // namespace zorv
