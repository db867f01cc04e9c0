#pragma once
// What the AI features are told about one record: its markdown, and the
// person and company records it points to, each with a one-line summary and
// a markdown of its own, as one JSON object (the entity context):
//
//   {"entity_id", "entity_type", "linked_count", "linked_entities": [
//      {"id", "markdown", "summary", "type"}, ...], "markdown"}
//
// Members are written in bytewise order of their names (nlohmann::json keeps
// object members sorted). Records are read only through the Store's
// single-record loads, in the context the caller names.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "store/page_records.hpp"
#include "store/store.hpp"

namespace zorv {

// The entity context of the record `entity_id` of the type `entity_type`,
// which must be exactly one of "person(s)", "company"/"companies",
// "contract(s)", "instrument(s)", "opportunity"/"opportunities", "deal(s)"
// (case and all). The error text is "Unknown entity type: {word}" (nothing
// read) or the failed load's text when the store does not hold the record
// ("Not found: Deal with id '...'"). Linked records the store does not hold
// are left out silently. A read of the record or of a linked record that the
// store failed (time limit, connection, a failure of its own) throws
// StoreFailure (server/store_failure.hpp): the endpoints answer 503, never
// "not found" nor a context that looks whole without a record. Blocks on the
// record store, one read after the other.
Expected<nlohmann::json, std::string> build_entity_context(Store& store, std::string_view context,
                                                           std::string_view entity_type,
                                                           std::string_view entity_id);

// Whether `build_entity_context` takes `entity_type` as a type word.
bool is_context_entity_type(std::string_view entity_type);

// The member's text, or "" when it is absent or not a string (or `object`
// is no object).
std::string json_text_member(const nlohmann::json& object, const char* name);

// A linked record of an entity context that has a markdown of its own.
struct LinkedMarkdown {
    std::string type;  // "" when absent or not a string, as is the id
    std::string id;
    std::string markdown;
};

// The elements of the context's "linked_entities" (when it is an array) that
// are objects with a non-empty "markdown" string, in order.
std::vector<LinkedMarkdown> linked_markdowns(const nlohmann::json& entity_context);

// Markdown of one record: its lines joined by one empty line, no final newline.
std::string person_markdown(const PersonView& person);
std::string company_markdown(const CompanyView& company);
std::string contract_markdown(const ContractView& contract);
std::string instrument_markdown(const InstrumentView& instrument);
std::string opportunity_markdown(const OpportunityView& opportunity);
std::string deal_markdown(const DealView& deal);

// "Jane Roe (investor, board_member)"; the name alone without roles or types.
std::string person_summary(const PersonView& person);
std::string company_summary(const CompanyView& company);

// An amount or an interest as the AI texts write it: the shortest decimal that
// reads back as the same double, never an exponent, no ".0" on whole values.
std::string ai_number_text(double value);

}  // namespace zorv
