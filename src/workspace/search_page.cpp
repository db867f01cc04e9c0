/*
 * Builds the search page and its busy counterpart as HTML. Each handler decodes the query string
 * first and returns a decoding error at once, then reads the session user and the context, builds
 * a body string and wraps it in the shared layout. The two bodies start with the same form, so the
 * user's query stays in its field either way. Only search_page asks for the record store and the
 * matcher, and only when there is a query.
 */
#include "workspace/search_page.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "server/form_body.hpp"
#include "server/request_store.hpp"
#include "server/sessions.hpp"
#include "ui/layout.hpp"
#include "ui/markup.hpp"

namespace zorv {

namespace {

// The link is put together as plain text and goes through format_html like the other cells. With
// base path "/app", context "acme", type "person" and sid "p1" it is /app/c/acme/person/p1.
Html result_row(const SearchResult& r, std::string_view context, std::string_view base_path) {
    const std::string href = fmt::format("{}/c/{}/{}/{}", base_path, context, r.entity_type, r.sid);
    return format_html(
        "<tr>\n"
        "<td><span class=\"badge bg-secondary\">{}</span></td>\n"
        "<td><a href=\"{}\">{}</a></td>\n"
        "<td>{}</td>\n"
        "<td>{}</td>\n"
        "</tr>",
        r.entity_type, href, r.title, r.snippet, fmt::format("{}", r.score));
}

// The heading and the search form, the query in its field.
Html search_form(std::string_view context, std::string_view base_path, std::string_view query) {
    // The form goes back to the page's own path, under the base path, so it also works when the
    // application is mounted below a prefix.
    const std::string action = fmt::format("{}/c/{}/search", base_path, context);
    return format_html(R"(<h1>Search Results</h1>
<form class="mb-4" method="get" action="{}">
<div class="input-group">
<input type="text" class="form-control" name="q" value="{}" placeholder="Search...">
<button class="btn btn-primary" type="submit">Search</button>
</div>
</form>
)",
                       action, query);
}

}  // namespace

std::string render_search_content(std::string_view context, std::string_view base_path,
                                  std::string_view query,
                                  const std::vector<SearchResult>& results) {
    Html rows;
    for (const SearchResult& r : results) {
        // The line break goes between rows only, so no results leave the table body empty.
        if (!rows.empty()) rows += "\n"_html;
        rows += result_row(r, context, base_path);
    }
    Html content = search_form(context, base_path, query);
    content += format_html(
        R"(<p>Found {} results for "{}"</p>
<div class="table-responsive" tabindex="0" role="region" aria-label="Search results">
<table class="table table-striped">
<thead>
<tr><th>Type</th><th>Title</th><th>Snippet</th><th>Score</th></tr>
</thead>
<tbody>
{}
</tbody>
</table>
</div>
)",
        std::to_string(results.size()), query, rows);
    return std::move(content).take();
}

std::string render_search_busy_content(std::string_view context, std::string_view base_path,
                                       std::string_view query) {
    Html content = search_form(context, base_path, query);
    content += format_html("<div class=\"alert alert-warning\" role=\"alert\">{}</div>\n",
                           kSearchBusyMessage);
    return std::move(content).take();
}

namespace {

// The page's query fields; `q` or `type` given twice answers 400.
Expected<std::vector<std::optional<std::string>>, Response> search_fields(RequestContext& ctx) {
    // The order here fixes the positions in the decoded vector: `q` is 0 and `type` is 1. Both
    // handlers read by these indexes, so change them together.
    constexpr std::array<FormFieldSpec, 2> kQueryFields{{{"q", false}, {"type", false}}};
    return decode_query_fields(ctx.request().query(), kQueryFields);
}

}  // namespace

Response search_page(RequestContext& ctx) {
    auto fields = search_fields(ctx);
    if (!fields) return std::move(fields.error());
    const std::optional<std::string>& q = (*fields)[0];
    const std::optional<std::string>& type = (*fields)[1];

    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    std::vector<SearchResult> results;
    // This tests presence, not content: a `q` that is present but empty is still passed to the
    // search.
    if (q) {
        Store& store = request_store(ctx);
        const FuzzyMatcher& matcher = application_fuzzy_matcher();
        results = type ? search_entities_of_type(store, matcher, context, *q, *type)
                       : search_entities(store, matcher, context, *q);
    }
    // Without `q` the empty string stands in, so the page reads: Found 0 results for "".
    const std::string content =
        render_search_content(context, ctx.base_path(), q.value_or(""), results);
    return Response::html(render_layout("Search", user.display_name, content, context, std::nullopt,
                                        std::nullopt, ctx.base_path(), ctx.script_nonce()));
}

Response search_busy_page(RequestContext& ctx) {
    // Decoding comes first here too, so a doubled `q` or `type` answers 400 and not 503, although
    // `type` is not used further on.
    auto fields = search_fields(ctx);
    if (!fields) return std::move(fields.error());
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    const std::string content =
        render_search_busy_content(context, ctx.base_path(), (*fields)[0].value_or(""));
    Response response =
        Response::html(render_layout("Search", user.display_name, content, context, std::nullopt,
                                     std::nullopt, ctx.base_path(), ctx.script_nonce()),
                       503);
    // Clients that retry at once would otherwise keep the full pool busier.
    response.headers.add("retry-after", "1");
    return response;
}

}  // namespace zorv
