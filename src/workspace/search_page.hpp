#pragma once
// The search results page, GET /c/:context/search?q=...&type=...: the fuzzy
// search's hits as a table in the page shell, with a search form of its own.

#include <string>
#include <string_view>
#include <vector>

#include "server/http_types.hpp"
#include "server/request_context.hpp"
#include "workspace/fuzzy_search.hpp"

namespace zorv {

// The page body: heading, form (posting only `q`), "Found {} results for
// "{query}"" and the table, one row a result in order; every text escaped,
// links under the base path.
std::string render_search_content(std::string_view context, std::string_view base_path,
                                  std::string_view query, const std::vector<SearchResult>& results);

// The message of a search refused because the search pool is full.
inline constexpr std::string_view kSearchBusyMessage =
    "Search is busy with other requests; please try again in a moment.";

// The page body of a refused search: heading and form (the query kept), then
// the busy message.
std::string render_search_busy_content(std::string_view context, std::string_view base_path,
                                       std::string_view query);

// Without `q` nothing is searched; with `type` only hits of that exact type
// word are shown. `q` or `type` given twice answers 400. Runs on the search
// pool.
Response search_page(RequestContext& ctx);

// The answer when the search pool is full: 503 with "Retry-After: 1", the
// search page's layout with the busy message and the query kept in the
// form. Searches nothing and never blocks.
Response search_busy_page(RequestContext& ctx);

}  // namespace zorv
