/*
 * Turns one stored record into markdown plus a JSON list of the persons and companies it points
 * to. The type word selects a loader, a markdown renderer and a link lister, which one template
 * runs to give a type-independent result. The links are then loaded one by one and rendered with
 * the same person and company functions that serve main records. Links are followed one step only:
 * a linked record's own links are not read. The JSON readers at the end take such a context apart
 * again, tolerating missing or mistyped members.
 */
#include "ai/entity_context.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/float_text.hpp"
#include "model/entity_type.hpp"
#include "model/enums.hpp"
#include "server/store_failure.hpp"
#include "store/record_reads.hpp"

namespace zorv {

namespace {

// Builds a markdown text line by line; lines are joined by one empty line.
class Lines {
  public:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    // An empty line would still get its separators on both sides, leaving four newlines in a row
    // in the joined text.
    void add_if_not_empty(const std::string& text) {
        if (!text.empty()) add(text);
    }
    std::string join() const { return fmt::format("{}", fmt::join(lines_, "\n\n")); }

  private:
    std::vector<std::string> lines_;
};

// The separator goes between words only: one value gives its bare word, and no values give "".
template <class E, class ToWord>
std::string joined_words(const std::vector<E>& values, ToWord to_word) {
    std::vector<std::string> words;
    words.reserve(values.size());
    for (E value : values) words.push_back(to_word(value));
    return fmt::format("{}", fmt::join(words, ", "));
}

std::string role_words(const PersonView& person) {
    return joined_words(person.roles, person_role_string);
}

std::string type_words(const CompanyView& company) {
    return joined_words(company.types, company_type_string);
}

std::string word(auto value) {
    return std::string(enum_word(value));
}

// An amount of 1500.0 in "eur" under the label "Amount" becomes "**Amount:** 1500 eur".
std::string amount_line(std::string_view label, double amount, std::string_view currency) {
    return fmt::format("**{}:** {} {}", label, ai_number_text(amount), currency);
}

// These member names are read back by linked_markdowns, which takes "id", "markdown" and "type"
// from each element, so a renamed key here would silently empty the sections made from them.
nlohmann::json linked_person(const PersonView& person) {
    return {{"id", person.sid},
            {"markdown", person_markdown(person)},
            {"summary", person_summary(person)},
            {"type", entity_type_singular(EntityType::Person)}};
}

nlohmann::json linked_company(const CompanyView& company) {
    return {{"id", company.sid},
            {"markdown", company_markdown(company)},
            {"summary", company_summary(company)},
            {"type", entity_type_singular(EntityType::Company)}};
}

// The links of one record, in the order they are looked up.
struct Link {
    enum class Kind { Person, Company } kind;
    std::string sid;
};

// Only absence is tested: a link that is not set adds nothing, so the list holds just the reads to
// be made.
void add_link(std::vector<Link>& links, Link::Kind kind, const std::optional<std::string>& sid) {
    if (sid) links.push_back({kind, *sid});
}

// Opportunities and deals: their company, then their person.
constexpr auto company_then_person = [](const auto& record) {
    std::vector<Link> links;
    add_link(links, Link::Kind::Company, record.company_sid);
    add_link(links, Link::Kind::Person, record.person_sid);
    return links;
};

// A linked record the store does not hold is left out; one whose read the
// store failed throws StoreFailure, since the context would look whole
// without it.
template <class View, class ToJson>
void add_linked(nlohmann::json& linked, const Expected<View, AppError>& record, ToJson to_json) {
    if (record)
        linked.push_back(to_json(*record));
    else
        throw_if_store_failed(record.error());
}

// What is left of a record once its view type no longer matters, so the code that follows the
// links is the same for every type.
struct Described {
    std::string markdown;
    std::vector<Link> links;
};

// Reads the record and describes it, or gives the read's error text; a read
// the store failed throws StoreFailure.
template <class View, class Load, class Render, class Links>
Expected<Described, std::string> describe(Store& store, std::string_view context,
                                          std::string_view id, Load load, Render render,
                                          Links links_of) {
    // The loaders take the id before the context, the reverse of this function's own order. Both
    // are string views, so a swap would compile and look up the wrong record.
    Expected<View, AppError> record = load(store, id, context);
    if (!record) {
        // Comes before the return, or a failed read would reach the caller as an ordinary error
        // text, the same way as a record that is not there.
        throw_if_store_failed(record.error());
        return unexpected(record.error().text());
    }
    return Described{render(*record), links_of(*record)};
}

Expected<Described, std::string> describe_by_word(Store& store, std::string_view context,
                                                  std::string_view type, std::string_view id) {
    using K = Link::Kind;
    // Persons and companies list no links of their own, although others link to them.
    auto none = [](const auto&) { return std::vector<Link>{}; };
    // Each case names its view type because the template cannot deduce it from the arguments; the
    // loader, renderer and link lister must all fit that view.
    switch (entity_type_from_exact_word(type)) {
        case EntityType::Person:
            return describe<PersonView>(store, context, id, load_person, person_markdown, none);
        case EntityType::Company:
            return describe<CompanyView>(store, context, id, load_company, company_markdown, none);
        case EntityType::Contract:
            return describe<ContractView>(store, context, id, load_contract, contract_markdown,
                                          [](const ContractView& c) {
                                              // Person first, then company, the opposite of
                                              // opportunities and deals. This order carries
                                              // through to "linked_entities" and to the sections
                                              // built from it.
                                              std::vector<Link> links;
                                              add_link(links, K::Person, c.person_sid);
                                              add_link(links, K::Company, c.company_sid);
                                              return links;
                                          });
        case EntityType::Instrument:
            return describe<InstrumentView>(store, context, id, load_instrument,
                                            instrument_markdown, [](const InstrumentView& i) {
                                                std::vector<Link> links;
                                                // The company id is a plain string here, with empty
                                                // standing for no company, so the optional-based
                                                // add_link does not fit.
                                                if (!i.company_sid.empty())
                                                    links.push_back({K::Company, i.company_sid});
                                                return links;
                                            });
        case EntityType::Opportunity:
            return describe<OpportunityView>(store, context, id, load_opportunity,
                                             opportunity_markdown, company_then_person);
        case EntityType::Deal:
            return describe<DealView>(store, context, id, load_deal, deal_markdown,
                                      company_then_person);
        // Catches words that name no type as well as entity types without a case above; the text
        // quotes the word as it was received.
        default:
            return unexpected(fmt::format("Unknown entity type: {}", type));
    }
}

}  // namespace

// Must list the same types as the switch in describe_by_word: one added only here would be
// accepted as a type word and then fail as unknown when the context is built.
bool is_context_entity_type(std::string_view entity_type) {
    switch (entity_type_from_exact_word(entity_type)) {
        case EntityType::Person:
        case EntityType::Company:
        case EntityType::Contract:
        case EntityType::Instrument:
        case EntityType::Opportunity:
        case EntityType::Deal:
            return true;
        default:
            return false;
    }
}

std::string ai_number_text(double value) {
    // Stored numbers are finite in practice; the others keep a readable form.
    if (std::isnan(value)) return "NaN";
    // NaN and both infinities are dealt with first, so only finite values reach shortest_fixed.
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return shortest_fixed(value);
}

// The heading is written even when everything else is missing. Other lines appear only when they
// have a value, so the text carries no labels with nothing after them.
std::string person_markdown(const PersonView& person) {
    Lines lines;
    lines.add(fmt::format("# {}", person.name));
    lines.add_if_not_empty(person.description);
    if (!person.roles.empty()) lines.add(fmt::format("**Roles:** {}", role_words(person)));
    if (!person.emails.empty())
        lines.add(fmt::format("**Email:** {}", fmt::join(person.emails, ", ")));
    if (!person.phones.empty())
        lines.add(fmt::format("**Phone:** {}", fmt::join(person.phones, ", ")));
    if (!person.country.empty()) lines.add(fmt::format("**Country:** {}", person.country));
    return lines.join();
}

std::string company_markdown(const CompanyView& company) {
    Lines lines;
    lines.add(fmt::format("# {}", company.name));
    lines.add_if_not_empty(company.description);
    if (!company.types.empty()) lines.add(fmt::format("**Types:** {}", type_words(company)));
    if (!company.country.empty()) lines.add(fmt::format("**Country:** {}", company.country));
    if (!company.website.empty()) lines.add(fmt::format("**Website:** {}", company.website));
    // Stage and sector are tested for presence, unlike the country and website above, which are
    // tested for being empty.
    if (company.stage) lines.add(fmt::format("**Stage:** {}", *company.stage));
    if (company.sector) lines.add(fmt::format("**Sector:** {}", *company.sector));
    return lines.join();
}

std::string contract_markdown(const ContractView& contract) {
    Lines lines;
    lines.add(fmt::format("# Contract {}", contract.sid));
    lines.add_if_not_empty(contract.description);
    if (!contract.purpose.empty()) lines.add(fmt::format("**Purpose:** {}", contract.purpose));
    // Tests that an amount is there, not that it differs from zero, so a stored 0 is still
    // written.
    if (contract.amount) lines.add(amount_line("Amount", *contract.amount, contract.currency));
    lines.add(fmt::format("**Status:** {}", word(contract.status)));
    if (contract.signed_date) lines.add(fmt::format("**Signed:** {}", *contract.signed_date));
    return lines.join();
}

std::string instrument_markdown(const InstrumentView& instrument) {
    Lines lines;
    // An unnamed instrument is headed by its id instead of a bare "#".
    lines.add(fmt::format("# {}", instrument.name.empty() ? instrument.sid : instrument.name));
    lines.add_if_not_empty(instrument.description);
    lines.add(fmt::format("**Type:** {}", word(instrument.instrument_type)));
    lines.add(fmt::format("**Status:** {}", word(instrument.status)));
    if (instrument.amount)
        lines.add(amount_line("Amount", *instrument.amount, instrument.currency));
    // The number is taken as a percentage already and not scaled: 5.25 reads "5.25%", and 0.05
    // reads "0.05%".
    if (instrument.interest)
        lines.add(fmt::format("**Interest Rate:** {}%", ai_number_text(*instrument.interest)));
    if (instrument.start_date) lines.add(fmt::format("**Start Date:** {}", *instrument.start_date));
    if (instrument.maturity_date)
        lines.add(fmt::format("**Maturity Date:** {}", *instrument.maturity_date));
    return lines.join();
}

std::string opportunity_markdown(const OpportunityView& opportunity) {
    Lines lines;
    lines.add(fmt::format("# {}", opportunity.name));
    lines.add_if_not_empty(opportunity.description);
    lines.add(fmt::format("**Type:** {}", word(opportunity.opportunity_type)));
    lines.add(fmt::format("**Stage:** {}", word(opportunity.stage)));
    // The currency may be missing here, and "eur" then stands in for it. The string that value_or
    // returns lives until the call is over, long enough for the string view that amount_line
    // takes.
    if (opportunity.amount)
        lines.add(amount_line("Expected Amount", *opportunity.amount,
                              opportunity.currency.value_or("eur")));
    // A probability of 0 is written as "0%"; only a missing one drops the line. The braces allow
    // no narrowing, so a change of the field to a signed or wider type gets reported by the
    // compiler.
    if (opportunity.probability)
        lines.add(fmt::format("**Probability:** {}%", unsigned{*opportunity.probability}));
    return lines.join();
}

std::string deal_markdown(const DealView& deal) {
    Lines lines;
    lines.add(fmt::format("# {}", deal.name));
    lines.add_if_not_empty(deal.description);
    lines.add(fmt::format("**Type:** {}", word(deal.deal_type)));
    // Falls back to "eur" as opportunities do, while contracts and instruments pass their currency
    // on as it stands.
    if (deal.amount) lines.add(amount_line("Amount", *deal.amount, deal.currency.value_or("eur")));
    return lines.join();
}

// Uses the same role words as the markdown, so the two texts of one person list the roles alike.
std::string person_summary(const PersonView& person) {
    if (person.roles.empty()) return person.name;
    return fmt::format("{} ({})", person.name, role_words(person));
}

std::string company_summary(const CompanyView& company) {
    if (company.types.empty()) return company.name;
    return fmt::format("{} ({})", company.name, type_words(company));
}

Expected<nlohmann::json, std::string> build_entity_context(Store& store, std::string_view context,
                                                           std::string_view entity_type,
                                                           std::string_view entity_id) {
    // The main record comes first: when it cannot be described, no linked record is read.
    auto described = describe_by_word(store, context, entity_type, entity_id);
    if (!described) return unexpected(std::move(described.error()));

    // An explicit array, since a default JSON value is null: a record without links must give []
    // and not null.
    nlohmann::json linked = nlohmann::json::array();
    // No check for duplicates is needed, as a record lists at most one person and one company.
    for (const Link& link : described->links) {
        if (link.kind == Link::Kind::Person)
            add_linked(linked, load_person(store, link.sid, context), linked_person);
        else
            add_linked(linked, load_company(store, link.sid, context), linked_company);
    }
    // Counted after the loop, so it covers the records found and not the links tried: a deal with
    // a company and a person of which one is not held gives 1. It is also taken before the array
    // is moved into the result.
    const std::size_t count = linked.size();
    return nlohmann::json{{"entity_id", entity_id},
                          {"entity_type", entity_type},
                          {"linked_count", count},
                          {"linked_entities", std::move(linked)},
                          {"markdown", std::move(described->markdown)}};
}

std::string json_text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    // Reading a string out of a member of another type would throw, so the type is tested first.
    // Callers cannot tell an absent member from an empty string.
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<LinkedMarkdown> linked_markdowns(const nlohmann::json& entity_context) {
    std::vector<LinkedMarkdown> linked;
    // On a value that is no object, find gives end(), so such a context yields an empty list
    // instead of an exception.
    auto elements = entity_context.find("linked_entities");
    if (elements == entity_context.end() || !elements->is_array()) return linked;
    for (const auto& element : *elements) {
        std::string markdown = json_text_member(element, "markdown");
        // Also skips elements that are no objects, as their markdown reads as "". A missing type
        // or id does not drop an element.
        if (markdown.empty()) continue;
        linked.push_back({json_text_member(element, "type"), json_text_member(element, "id"),
                          std::move(markdown)});
    }
    return linked;
}

}  // namespace zorv
