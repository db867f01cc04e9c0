#pragma once
// One mechanism for the six pages of every record type: list, detail, new
// form, create, edit form and update. A record type describes itself once in
// a `RecordPages` table (its words and messages, its store operations, its
// form body with the check and the build of a page record, its renderers);
// the handlers below are the same for every type, and
// `register_record_pages` adds its six routes under /c/:context/{plural}.
//
// What every type gets from the mechanism:
// - list: rows in store order, the first cell the sid linked to the detail
//   page; a failed list load shows the empty table, without a message;
// - detail and edit form: any failed read answers 404 with the type's plain
//   not-found text, without the page shell;
// - create and update: a body that does not decode is refused (415/422)
//   before any store call; a refused check draws the form again with the
//   check's message (create: the empty new form; update: the stored record,
//   or the new form when it cannot be read); a failed save draws the form with
//   the built record and the save message; success answers 303 to the list
//   (create) or to the detail page of the path's id (update);
// - update: a path id that cannot name a stored record answers 404 before
//   anything is checked or saved (saving it would create a new record);
// - every link and redirect begins with the request's base path; every text
//   from a record or the path is escaped where it goes into markup.
//
// A form renderer must draw a record whose sid is empty (the values of a
// failed create) as the new form, so that the page posts to the create route
// again; sending it to the edit route of an empty id would lose the values.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/clock.hpp"
#include "core/expected.hpp"
#include "pages/page_links.hpp"
#include "server/form_body.hpp"
#include "server/http_types.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/sessions.hpp"
#include "store/comment.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"

namespace zorv::pages {

// --- The parts of a description ------------------------------------------------

// The words of a record type's paths, page shell and answers.
struct RecordWords {
    std::string_view plural;         // "persons": the path word and the detail page's entity type
    std::string_view not_found;      // "Person not found": the 404 text of detail, edit and update
    std::string_view create_failed;  // "Failed to save person: {}" with the error's text
    std::string_view update_failed;  // "Failed to update person: {}" with the error's text
};

// What an update's form carries of the page record. An update replaces the
// whole stored record, so members that its form does not show must be kept
// as stored (the save reads them first). It has no default on purpose:
// every record type says which of the two it is.
class FormCarries {
  public:
    // The form shows every member of the page record.
    static constexpr FormCarries every_member() { return FormCarries({}); }
    // The form lacks these page members (the store's k...FormOmits lists).
    static constexpr FormCarries all_but(std::span<const std::string_view> omitted) {
        return FormCarries(omitted);
    }
    constexpr std::span<const std::string_view> omitted() const { return omitted_; }

  private:
    constexpr explicit FormCarries(std::span<const std::string_view> omitted) : omitted_(omitted) {}
    std::span<const std::string_view> omitted_;
};

// The select lists of a form that offers none.
struct NoSelects {};

// What a form renderer is given. It draws the new form without a record, the
// edit form of a record's sid, and the new form filled with the values of a
// record whose sid is empty.
template <class View, class Selects>
struct FormInputs {
    std::optional<View> record;
    std::string_view context;
    std::string_view user_name;
    const Selects& selects;
    std::string_view base_path;
    std::optional<std::string> error;
};

// What the build of a page record from a form is given.
template <class View>
struct BuildInputs {
    // Create: empty (the record store names the new record); update: the path's id.
    std::string sid;
    // Update of a type with `update_reads_stored`: the stored record, or null
    // when it could not be read. Always null on create.
    const View* stored = nullptr;
    const Clock& clock;
};

// What a detail page's own content is built from.
template <class View>
struct DetailInputs {
    Store& store;
    std::string_view context;
    const PageLinks& links;
    std::string_view base_path;
    const View& record;
};

// A breadcrumb link before the list's own.
struct DetailCrumb {
    std::string label;
    std::string href;  // unescaped
};

// A row of the detail card's definition list; the value is markup (its
// texts escaped by the record type).
struct DetailField {
    std::string label;
    std::string value_html;
};

// The type's part of its detail page; the mechanism adds the breadcrumb, the
// card with its "ID" row first and the source footer last, the comments section
// and the page shell.
struct DetailContent {
    std::string title{};  // the page shell's title (plain text)
    std::vector<DetailCrumb> leading_crumbs{};
    std::string heading_html{};  // inside the card header
    std::vector<DetailField> fields{};
    // A card of the type's own, in place of the standard one (header, field
    // list, source footer); it must end with the source footer itself.
    std::optional<std::string> card_html{};
    // Below the card, one a line (related sub-grids; empty text when they have no rows).
    std::vector<std::string> below_card{};
    std::vector<Comment> comments{};
};

// The list page's heading bar and table.
struct ListLook {
    std::string_view bar_margin = "mb-4";  // spacing class of the heading bar
    std::string_view title_class = {};     // class of the h1, none when empty
    std::string_view new_icon = "bi bi-plus-lg";
};

template <class View>
struct ListDescription {
    // "Persons": the h1, the shell title and the detail breadcrumb's list entry
    std::string_view title;
    std::string_view new_label;                 // "New Person": the button to the new form
    std::span<const std::string_view> columns;  // header cells, "ID" first
    // The cells after the ID cell, each a <td>, texts escaped.
    std::string (*cells)(const View& record, const PageLinks& links) = nullptr;
    ListLook look = {};
    // A heading bar of the type's own (more buttons, an icon), in place of
    // the h1 and the new button; null for the standard one.
    std::string (*heading_bar)(const PageLinks& links) = nullptr;
    // Called after the list load, for types that log it; null for none.
    void (*log_load)(std::string_view context,
                     const Expected<std::vector<View>, AppError>& loaded) = nullptr;
};

// --- The description -------------------------------------------------------------

template <class View, class Form, class Selects = NoSelects>
struct RecordPages {
    using ViewType = View;
    using FormType = Form;
    using SelectsType = Selects;

    RecordWords words;

    // Store operations, each given the path's context.
    Expected<std::vector<View>, AppError> (*load_all)(Store&, std::string_view context) = nullptr;
    Expected<View, AppError> (*read)(Store&, std::string_view sid,
                                     std::string_view context) = nullptr;
    Expected<std::string, AppError> (*save)(Store&, const View&, std::string_view context,
                                            const SaveOptions&) = nullptr;
    FormCarries form_carries;
    // The form's select lists (a failed load gives an empty list); null for NoSelects.
    Selects (*load_selects)(Store&, std::string_view context) = nullptr;

    ListDescription<View> list;
    DetailContent (*detail)(const DetailInputs<View>&) = nullptr;

    // The check of a posted form: the message to draw the form with, or none.
    std::optional<std::string> (*check)(const Form&) = nullptr;
    // The page record that create and update save.
    View (*build)(const Form&, const BuildInputs<View>&) = nullptr;
    // Whether update reads the stored record before the build (a failed read
    // gives none and the update goes on), for types that keep stored values.
    bool update_reads_stored = false;
    // Whether the edit form reads the record before its select lists.
    bool edit_reads_record_first = false;
    std::string (*render_form)(const FormInputs<View, Selects>&) = nullptr;

    // Every operation the handlers call is there, and the messages have
    // their placeholder.
    bool complete() const {
        auto has_placeholder = [](std::string_view pattern) {
            return pattern.find("{}") != std::string_view::npos;
        };
        const bool words_ok = !words.plural.empty() && !words.not_found.empty() &&
                              has_placeholder(words.create_failed) &&
                              has_placeholder(words.update_failed);
        const bool store_ok = load_all != nullptr && read != nullptr && save != nullptr &&
                              (load_selects != nullptr || std::is_same_v<Selects, NoSelects>);
        const bool pages_ok = !list.title.empty() && !list.columns.empty() &&
                              list.cells != nullptr && detail != nullptr;
        const bool form_ok = check != nullptr && build != nullptr && render_form != nullptr;
        return words_ok && store_ok && pages_ok && form_ok;
    }
};

// --- Shared pieces (record_pages.cpp) ----------------------------------------------

// The record store of the application state; throws std::logic_error when
// the state has none (the application answers 500).
Store& store_of(const RequestContext& ctx);

// The application's clock (for dates that saves and builds set).
const Clock& clock_of(const RequestContext& ctx);

Response not_found_text(std::string_view text);

// "Failed to save person: {}" filled with the error's text form.
std::string failure_message(std::string_view pattern, const AppError& error);

// Whether an update's path id can name a stored record: a valid sid other
// than the new-record sid "0000".
bool is_stored_record_id(std::string_view id);

// The list body: the heading bar (`own_bar` when not empty), the table.
std::string render_list_body(const ListLook& look, std::string_view title,
                             std::string_view new_label, std::string_view new_href,
                             std::string_view own_bar, std::span<const std::string_view> columns,
                             std::string_view rows);

// The first cell of a list row: the sid linked to the record's page.
std::string sid_link_cell(const PageLinks& links, std::string_view plural, std::string_view sid);

// The detail body: breadcrumb, card (ID row, fields, source footer), the
// lines below the card and the comments section.
std::string render_detail_body(std::string_view plural, std::string_view list_title,
                               std::string_view sid, std::string_view source_file,
                               std::uint64_t source_line, std::string_view context,
                               std::string_view base_path, const DetailContent& content);

std::string render_page(std::string_view title, std::string_view user_name,
                        std::string_view content, std::string_view context,
                        std::optional<std::string_view> entity_type,
                        std::optional<std::string_view> entity_id, std::string_view base_path);

// --- The six handlers ------------------------------------------------------------

namespace impl {

template <class P>
typename P::SelectsType load_selects(const P& pages, Store& store, std::string_view context) {
    if (pages.load_selects == nullptr) return {};
    return pages.load_selects(store, context);
}

template <class P>
std::optional<typename P::ViewType> read_or_none(const P& pages, Store& store, std::string_view sid,
                                                 std::string_view context) {
    auto record = pages.read(store, sid, context);
    if (!record) return std::nullopt;
    return std::move(*record);
}

template <class P>
Response form_page(const P& pages, const RequestContext& ctx, const Session& user,
                   std::optional<typename P::ViewType> record,
                   const typename P::SelectsType& selects, std::optional<std::string> error) {
    return Response::html(pages.render_form({
        .record = std::move(record),
        .context = ctx.param("context"),
        .user_name = user.display_name,
        .selects = selects,
        .base_path = ctx.base_path(),
        .error = std::move(error),
    }));
}

}  // namespace impl

template <class P>
Response list_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    auto loaded = pages.load_all(store_of(ctx), context);
    if (pages.list.log_load != nullptr) pages.list.log_load(context, loaded);

    const PageLinks links(ctx.base_path(), context);
    std::string rows;
    if (loaded) {
        for (const auto& record : *loaded) {
            if (!rows.empty()) rows += '\n';
            rows += "<tr>";
            rows += sid_link_cell(links, pages.words.plural, record.sid);
            rows += pages.list.cells(record, links);
            rows += "</tr>";
        }
    }
    const std::string own_bar =
        pages.list.heading_bar != nullptr ? pages.list.heading_bar(links) : std::string();
    const std::string body =
        render_list_body(pages.list.look, pages.list.title, pages.list.new_label,
                         links.new_form(pages.words.plural), own_bar, pages.list.columns, rows);
    return Response::html(render_page(pages.list.title, user.display_name, body, context,
                                      std::nullopt, std::nullopt, ctx.base_path()));
}

template <class P>
Response detail_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = store_of(ctx);
    auto record = pages.read(store, ctx.param("id"), context);
    if (!record) return not_found_text(pages.words.not_found);

    const PageLinks links(ctx.base_path(), context);
    const DetailContent content = pages.detail({
        .store = store,
        .context = context,
        .links = links,
        .base_path = ctx.base_path(),
        .record = *record,
    });
    const std::string body =
        render_detail_body(pages.words.plural, pages.list.title, record->sid, record->source_file,
                           record->source_line, context, ctx.base_path(), content);
    return Response::html(render_page(content.title, user.display_name, body, context,
                                      pages.words.plural, record->sid, ctx.base_path()));
}

template <class P>
Response new_form_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    const auto selects = impl::load_selects(pages, store_of(ctx), ctx.param("context"));
    return impl::form_page(pages, ctx, user, std::nullopt, selects, std::nullopt);
}

template <class P>
Response edit_form_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = store_of(ctx);
    std::optional<typename P::SelectsType> selects;
    if (!pages.edit_reads_record_first) selects = impl::load_selects(pages, store, context);
    auto record = pages.read(store, ctx.param("id"), context);
    if (!record) return not_found_text(pages.words.not_found);
    if (!selects) selects = impl::load_selects(pages, store, context);
    return impl::form_page(pages, ctx, user, std::move(*record), *selects, std::nullopt);
}

template <class P>
Response create_record(const P& pages, RequestContext& ctx) {
    auto form = decode_form<typename P::FormType>(ctx);
    if (!form) return std::move(form.error());
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = store_of(ctx);

    if (auto refusal = pages.check(*form)) {
        const auto selects = impl::load_selects(pages, store, context);
        return impl::form_page(pages, ctx, user, std::nullopt, selects, std::move(refusal));
    }
    const Clock& clock = clock_of(ctx);
    auto record = pages.build(*form, {.sid = {}, .stored = nullptr, .clock = clock});
    auto saved = pages.save(store, record, context, SaveOptions{.clock = &clock});
    if (saved)
        return Response::see_other(PageLinks(ctx.base_path(), context).list(pages.words.plural));

    const auto selects = impl::load_selects(pages, store, context);
    return impl::form_page(pages, ctx, user, std::move(record), selects,
                           failure_message(pages.words.create_failed, saved.error()));
}

template <class P>
Response update_record(const P& pages, RequestContext& ctx) {
    auto form = decode_form<typename P::FormType>(ctx);
    if (!form) return std::move(form.error());
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    const std::string& id = ctx.param("id");
    if (!is_stored_record_id(id)) return not_found_text(pages.words.not_found);
    Store& store = store_of(ctx);

    if (auto refusal = pages.check(*form)) {
        const auto selects = impl::load_selects(pages, store, context);
        auto stored = impl::read_or_none(pages, store, id, context);
        return impl::form_page(pages, ctx, user, std::move(stored), selects, std::move(refusal));
    }
    std::optional<typename P::ViewType> stored;
    if (pages.update_reads_stored) stored = impl::read_or_none(pages, store, id, context);
    const Clock& clock = clock_of(ctx);
    auto record =
        pages.build(*form, {.sid = id, .stored = stored ? &*stored : nullptr, .clock = clock});
    auto saved =
        pages.save(store, record, context,
                   SaveOptions{.keep_stored = pages.form_carries.omitted(), .clock = &clock});
    if (saved)
        return Response::see_other(
            PageLinks(ctx.base_path(), context).record(pages.words.plural, id));

    const auto selects = impl::load_selects(pages, store, context);
    return impl::form_page(pages, ctx, user, std::move(record), selects,
                           failure_message(pages.words.update_failed, saved.error()));
}

// The six routes of the type under /c/:context/{plural}. `pages` must live as
// long as the router (a constant table).
template <class P>
void register_record_pages(Router& router, const P& pages) {
    if (!pages.complete())
        throw std::logic_error("record pages without all their operations: " +
                               std::string(pages.words.plural));
    const std::string list = "/c/:context/" + std::string(pages.words.plural);
    const P* p = &pages;
    router.get(list, [p](RequestContext& ctx) { return list_page(*p, ctx); });
    router.get(list + "/new", [p](RequestContext& ctx) { return new_form_page(*p, ctx); });
    router.post(list + "/new", [p](RequestContext& ctx) { return create_record(*p, ctx); });
    router.get(list + "/:id", [p](RequestContext& ctx) { return detail_page(*p, ctx); });
    router.get(list + "/:id/edit", [p](RequestContext& ctx) { return edit_form_page(*p, ctx); });
    router.post(list + "/:id/edit", [p](RequestContext& ctx) { return update_record(*p, ctx); });
}

}  // namespace zorv::pages
