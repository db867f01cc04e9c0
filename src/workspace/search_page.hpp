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

// Without `q` nothing is searched; with `type` only hits of that exact type
// word are shown. `q` or `type` given twice answers 400.
Response search_page(RequestContext& ctx);

}  // namespace zorv
