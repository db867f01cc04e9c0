#pragma once
// Fuzzy search over the eight business record types of one context. There
// is no index: every search loads the lists afresh, scores one search text a
// record and keeps the records that match, best first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"
#include "workspace/fuzzy_matcher.hpp"

namespace zorv {

struct SearchResult {
    std::string entity_type;  // the plural path word: "persons", "companies", ...
    std::string sid;
    std::string title;
    std::string snippet;  // the first 100 code points of the snippet source
    std::int64_t score = 0;

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// Every record whose search text the query matches, searched in type order
// (persons, companies, instruments, contracts, transactions, contacts,
// opportunities, deals) and sorted by score, highest first; equal scores keep
// type order, then list order. A list that the record store fails throws
// StoreFailure (server/store_failure.hpp): the search page answers 503 rather
// than the hits of a part of the records. The query is used as given (not
// trimmed, not case-folded): the matcher's smart case decides. All the
// records' texts are scored as one request (`FuzzyMatcher::score_all`), so
// the request's budget picks one scoring method for every record.
std::vector<SearchResult> search_entities(Store& store, const FuzzyMatcher& matcher,
                                          std::string_view context, std::string_view query);

// The same search, keeping only the hits whose type word is exactly `type_word`
// (scored as in the full search, the budget counting every type).
std::vector<SearchResult> search_entities_of_type(Store& store, const FuzzyMatcher& matcher,
                                                  std::string_view context, std::string_view query,
                                                  std::string_view type_word);

// The first `limit` code points of `text` (an invalid byte counts as one).
std::string first_code_points(std::string_view text, std::size_t limit);

}  // namespace zorv
