/*
 * Serves the record-link endpoints as JSON. The read offers persons and companies as choices to
 * link to, with empty lists for the other types. The save checks the body's shape, then the type
 * word in the path, then for some types that the record can be read, and the first check that
 * fails decides the answer. Both handlers keep no state between requests and let a store failure
 * escape as an exception, apart from the other errors, which they turn into JSON answers.
 */
#include "workspace/record_links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "model/entity_type.hpp"
#include "server/json_body.hpp"
#include "server/request_store.hpp"
#include "server/store_failure.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"

namespace zorv {

namespace {

using Json = nlohmann::ordered_json;

Response error_answer(std::string text, int status) {
    Json body;
    body["error"] = std::move(text);
    return ordered_json_response(body, status);
}

Response unknown_type(std::string_view word) {
    return error_answer("Unknown entity type: " + std::string(word), 400);
}

// Each record becomes a two-element array, so sid "a1" with name "Ann" gives ["a1","Ann"].
// Starting from Json::array() makes an empty list come out as [] rather than null.
template <class View>
Json link_entries(const std::vector<View>& records) {
    Json entries = Json::array();
    for (const View& r : records) entries.push_back(Json::array({r.sid, r.name}));
    return entries;
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

// The reason a save body does not have the shape {entity_type: text,
// entity_id: text, links: {word: [text, ...]}}, or none.
std::optional<std::string> save_body_fault(const nlohmann::json& body) {
    if (!body.is_object()) return "invalid type: expected struct SaveLinksRequest";
    // The first fault found is the one reported: an empty object is refused for `entity_type`
    // alone, though all three fields are missing.
    for (const char* name : {"entity_type", "entity_id"}) {
        auto it = body.find(name);
        if (it == body.end()) return missing_field(name);
        if (!it->is_string()) return fmt::format("invalid type for `{}`: expected a string", name);
    }
    auto links = body.find("links");
    if (links == body.end()) return missing_field("links");
    if (!links->is_object())
        return std::string("invalid type for `links`: expected a map of string lists");
    for (const auto& [word, sids] : links->items()) {
        // The is_array test must come first: iterating a JSON string yields the string itself, so
        // all_of alone would accept {"x": "y"}. An empty list passes, as does an empty `links`
        // map.
        const bool texts =
            sids.is_array() &&
            std::all_of(sids.begin(), sids.end(), [](const auto& s) { return s.is_string(); });
        if (!texts)
            return fmt::format("invalid type for `links.{}`: expected a list of strings", word);
    }
    return std::nullopt;
}

// Reads the record for the kinds whose save checks it; the failed read's
// error text, or none. A read the store failed throws StoreFailure (503).
std::optional<std::string> read_fault(Store& store, EntityType kind, std::string_view id,
                                      std::string_view context) {
    // Generic because each read below returns a different record type. The store check comes
    // before the text is taken, so an outage throws instead of being reported as an ordinary read
    // error.
    auto fault = [](const auto& read) -> std::optional<std::string> {
        if (read) return std::nullopt;
        throw_if_store_failed(read.error());
        return read.error().text();
    };
    switch (kind) {
        case EntityType::Contract:
            return fault(get_contract(store, id, context));
        case EntityType::Contact:
            return fault(get_contact(store, id, context));
        case EntityType::Opportunity:
            return fault(get_opportunity(store, id, context));
        case EntityType::Deal:
            return fault(get_deal(store, id, context));
        case EntityType::Instrument:
            return fault(get_instrument(store, id, context));
        case EntityType::Transaction:
            return fault(get_transaction(store, id, context));
        case EntityType::Project:
            return fault(get_project(store, id, context));
        case EntityType::Milestone:
            return fault(get_milestone(store, id, context));
        case EntityType::Task:
            return fault(get_task(store, id, context));
        default:
            return std::nullopt;  // persons, companies and the rest are not read
    }
}

}  // namespace

// The type word is checked before a list is loaded, so an unknown one costs no store reads. Its
// value does not otherwise shape the answer, which is the same for every known type.
Response links_get(RequestContext& ctx) {
    const std::string& word = ctx.param("entity_type");
    if (entity_type_from_name(word) == EntityType::Unknown) return unknown_type(word);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    // A list that the record store failed answers 503 (server/store_failure.hpp).
    auto persons = load_all_persons(store, context);
    if (!persons) {
        // Throws for a store failure only; other load errors go on to the 404 below.
        throw_if_store_failed(persons.error());
        return error_answer(persons.error().text(), 404);
    }
    auto companies = load_all_companies(store, context);
    if (!companies) {
        throw_if_store_failed(companies.error());
        return error_answer(companies.error().text(), 404);
    }

    Json body;
    // The JSON type keeps insertion order, so the order of these calls is the order of the keys in
    // the answer. Use the returned reference at once: adding another key can move the members and
    // leave it dangling.
    auto member = [&body](EntityType type) -> Json& {
        return body[std::string(entity_type_plural(type))];
    };
    member(EntityType::Person) = link_entries(*persons);
    member(EntityType::Company) = link_entries(*companies);
    // These types get an explicit [], so their keys are present in the answer even with nothing to
    // offer.
    for (EntityType empty :
         {EntityType::Contract, EntityType::Opportunity, EntityType::Deal, EntityType::Instrument,
          EntityType::Project, EntityType::Milestone, EntityType::Task})
        member(empty) = Json::array();
    return ordered_json_response(body);
}

Response links_save(RequestContext& ctx) {
    auto body = decode_json_body(ctx.request());
    // The error is already a complete response, so it is returned as it is.
    if (!body) return std::move(body.error());
    // Shape comes before the path's type word: a malformed body sent to an unknown type gets the
    // shape refusal, not the 400 for the type.
    if (auto fault = save_body_fault(*body)) return json_shape_refusal(*fault);

    // The path decides; the body's entity_type and entity_id are not consulted.
    const std::string& word = ctx.param("entity_type");
    const EntityType kind = entity_type_from_name(word);
    if (kind == EntityType::Unknown) return unknown_type(word);
    // A read error answers 500 here, whereas a failed list load in links_get answers 404. Kinds
    // that read_fault does not read pass straight through.
    if (auto fault =
            read_fault(request_store(ctx), kind, ctx.param("entity_id"), ctx.param("context")))
        return error_answer(std::move(*fault), 500);

    Json answer;
    answer["error"] = kLinksNotSaved;
    answer["success"] = false;
    return ordered_json_response(answer, 501);
}

}  // namespace zorv
