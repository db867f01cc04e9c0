#include "workspace/fuzzy_search.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "core/float_text.hpp"
#include "core/unicode_text.hpp"
#include "model/enums.hpp"
#include "server/store_failure.hpp"
#include "store/list_loaders.hpp"
#include "store/page_conversions.hpp"

namespace zorv {

namespace {

constexpr std::size_t kSnippetLength = 100;

// The values of a search text, joined by single spaces; an empty value keeps
// its spaces, so a company without a sector ends in a blank.
std::string joined(std::initializer_list<std::string_view> values) {
    std::size_t size = values.size();
    for (std::string_view value : values) size += value.size();
    std::string out;
    out.reserve(size);  // one allocation a text, however long its description
    bool first = true;
    for (std::string_view value : values) {
        if (!first) out += ' ';
        out += value;
        first = false;
    }
    return out;
}

std::string joined_list(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ' ';
        out += items[i];
    }
    return out;
}

std::string amount_text(double amount) {
    return std::isfinite(amount) ? shortest_fixed(amount) : fmt::format("{}", amount);
}

// How a record of one type is searched and shown.
struct Searchable {
    std::string search_text;
    std::string title;
    std::string_view snippet_source;
};

Searchable searchable(const PersonView& p) {
    return {joined({p.sid, p.name, p.description, joined_list(p.emails)}), p.name, p.description};
}
Searchable searchable(const CompanyView& c) {
    return {joined({c.sid, c.name, c.description, c.sector.value_or("")}), c.name, c.description};
}
Searchable searchable(const InstrumentView& i) {
    // The name is in the title only, not in the search text.
    return {joined({i.sid, i.description, i.company_sid}),
            fmt::format("{} ({})", i.name, enum_word(i.instrument_type)), i.description};
}
Searchable searchable(const ContractView& c) {
    return {joined({c.sid, c.name, c.description, c.purpose}), c.name, c.description};
}
Searchable searchable(const TransactionView& t) {
    return {joined({t.sid, t.description, t.reference.value_or("")}),
            fmt::format("{} - {} {}", t.sid, amount_text(t.amount), t.currency), t.description};
}
Searchable searchable(const ContactView& c) {
    const std::string_view summary = c.summary ? std::string_view(*c.summary) : std::string_view();
    return {joined({c.sid, c.subject.value_or(""), summary}),
            fmt::format("{} - {}", c.sid, enum_word(c.contact_type)), summary};
}
Searchable searchable(const OpportunityView& o) {
    return {joined({o.sid, o.name, o.description}), o.name, o.description};
}
Searchable searchable(const DealView& d) {
    return {joined({d.sid, d.name, d.description}), d.name, d.description};
}

// A record as searched: the result it would be, and the text it is searched by.
struct Candidate {
    SearchResult result;
    std::string search_text;
};

// Results carry the type's plural (its path word) as their type.
// A list that the record store failed throws StoreFailure: a search of a part
// of the records would look like a complete one.
template <class View>
void add_candidates(Expected<std::vector<View>, AppError> loaded,
                    std::vector<Candidate>& candidates) {
    if (!loaded) {
        throw_if_store_failed(loaded.error());
        return;
    }
    // Room for the whole list at once: 10,000 records grown by doubling
    // would move every candidate over again a dozen times.
    candidates.reserve(candidates.size() + loaded->size());
    for (View& record : *loaded) {
        Searchable s = searchable(record);
        candidates.push_back({
            .result =
                {
                    .entity_type = std::string(PageRecordTraits<View>::plural),
                    .sid = record.sid,
                    .title = std::move(s.title),
                    .snippet = first_code_points(s.snippet_source, kSnippetLength),
                },
            .search_text = std::move(s.search_text),
        });
        // Each record's texts go once it is a candidate, so a long list is
        // not held twice.
        record = View{};
    }
}

}  // namespace

std::vector<SearchResult> search_entities(Store& store, const FuzzyMatcher& matcher,
                                          std::string_view context, std::string_view query) {
    std::vector<Candidate> candidates;
    // One type after the other, each list loaded only when the one before is
    // done and dropped once its records are candidates.
    add_candidates(load_all_persons(store, context), candidates);
    add_candidates(load_all_companies(store, context), candidates);
    add_candidates(load_all_instruments(store, context), candidates);
    add_candidates(load_all_contracts(store, context), candidates);
    add_candidates(load_all_transactions(store, context), candidates);
    add_candidates(load_all_contacts(store, context), candidates);
    add_candidates(load_all_opportunities(store, context), candidates);
    add_candidates(load_all_deals(store, context), candidates);

    // All texts are scored together, so the request's budget decides once for all of them.
    std::vector<std::string_view> texts;
    texts.reserve(candidates.size());
    for (const Candidate& c : candidates) texts.push_back(c.search_text);
    const std::vector<std::optional<std::int64_t>> scores = matcher.score_all(texts, query);
    texts.clear();

    std::vector<SearchResult> results;
    results.reserve(static_cast<std::size_t>(
        std::count_if(scores.begin(), scores.end(), [](const auto& s) { return s.has_value(); })));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!scores[i]) continue;
        results.push_back(std::move(candidates[i].result));
        results.back().score = *scores[i];
    }
    std::stable_sort(
        results.begin(), results.end(),
        [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
    return results;
}

std::vector<SearchResult> search_entities_of_type(Store& store, const FuzzyMatcher& matcher,
                                                  std::string_view context, std::string_view query,
                                                  std::string_view type_word) {
    std::vector<SearchResult> results = search_entities(store, matcher, context, query);
    std::erase_if(results, [&](const SearchResult& r) { return r.entity_type != type_word; });
    return results;
}

std::string first_code_points(std::string_view text, std::size_t limit) {
    // Read as for_each_code_point reads, but only as far as needed.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t end = 0;
    for (std::size_t taken = 0; taken < limit && end < length; ++taken) {
        UChar32 c;
        U8_NEXT(bytes, end, length, c);
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

}  // namespace zorv
