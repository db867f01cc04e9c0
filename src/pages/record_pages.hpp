#pragma once
// One mechanism for the six pages of every record type: list, detail, new
// form, create, edit form and update. A record type is one constant
// description (`RecordPages`) overriding only what differs; the handlers
// below are the same for every type, and `register_record_pages` adds its
// six routes under /c/:context/{plural}.
//
// Describing a new record type (crm/person_pages.cpp, crm/company_pages.cpp and
// crm/contact_pages.cpp are whole ones):
//
//   constexpr std::string_view kCompanyColumns[] = {"ID", "Name", ...};
//   constexpr FormRule<CompanyView> kCompanyForm[] = {            // form_rules.hpp
//       required<&CompanyView::name>("name", "Company name is required"), ...};
//
//   DetailContent company_detail_content(const DetailInputs<CompanyView>& in) {...}
//   Html company_cells(const ListRow<CompanyView>& row) { return td(row.record.name) + ...; }
//
//   constexpr auto kCompanyPages = checked(RecordPages<CompanyView>{
//       .list = {.title = "Companies", .new_label = "New Company",
//                .columns = kCompanyColumns, .cells = &company_cells},
//       .detail = &company_detail_content,
//       .form = kCompanyForm,
//       .render_form = &render_company_form,    // takes FormInputs<CompanyView> as it is
//   });
//   void register_company_routes(Router& r) { register_record_pages(r, kCompanyPages); }
//
// Members the table cannot fill (a date from the clock, a value taken from
// the stored record of an `update_reads_stored` type) are set by `finish`
// and named in `finished_members`, so an update does not keep them as
// stored. A list that shows other records' names loads them with
// `list.load_extra` (`load_or_store_failure`); a form's selects take their
// lists from `SelectLists` (select_lists.hpp); a detail page reads linked
// records with `read_linked` (cells.hpp) and lists related ones with
// `related_grid` (related_grids.hpp).
// Tests: tests/pages/record_page_test.hpp gives a fixture over the real
// local record store whose `calls_of` answers the store calls of one request
// (tests/support/recording_connection.hpp).
//
// `checked` refuses an incomplete description at compile time. The words
// ("companies", "Company not found", "Failed to save company: {}",
// "Failed to update company: {}") and the store operations (list loader,
// read, save) come from the page record's traits (store/page_conversions.hpp)
// unless the description gives its own.
//
// What every type gets from the mechanism:
// - list: rows in store order, the first cell the sid linked to the detail
//   page; a list load that the record store failed (server/store_failure.hpp)
//   answers 503 with the page shell and a message, never a shorter table;
// - detail and edit form: a read that the record store failed answers 503 as
//   the list does; any other failed read (no such record, a record that does
//   not read) answers 404 with the type's plain not-found text, without the
//   page shell;
// - linked records' names: a page that shows them (a detail page through
//   `read_linked`, a list's column or filter through `list.load_extra`)
//   answers 503 when the store fails their read, as for the page's own
//   records; a linked record the store does not hold shows its sid (or the
//   page's own "-");
// - new and edit forms: a select list the record store fails answers 503
//   (select_lists.hpp), so no form is drawn without its stored choice;
// - create and update: a body that does not decode is refused (415/422)
//   before any store call; the check is the form table's required rows, the
//   description's own check, then the table's date and number rows; a
//   refused check draws the form again with its message and the posted
//   values (the edit form of the path's id, or the new form when the store
//   says it does not hold that record); a failed save draws the form with
//   the built record and the save message; a form drawn again offers the
//   select lists that loaded and warns of those that did not, each select
//   keeping the posted choice; success answers 303 to the list (create) or
//   to the detail page of the path's id (update);
// - update of a type with `update_needs_stored`: a stored record that cannot
//   be read refuses the update with the form and the update failure message;
// - update: a path id that cannot name a stored record answers 404 before
//   anything is checked or saved (saving it would create a new record); the
//   stored members that no form row fills stay as stored: the save reads the
//   stored record first, or, for a type whose update already reads it
//   (`update_reads_stored`), the build copies them from that read;
// - every link and redirect begins with the request's base path; every text
//   from a record or the path is escaped where it goes into markup.
//
// Store calls are made one after another in this order: list: the list
// load, then `list.load_extra`; detail: the read, then what `detail` reads;
// form pages: the selects (a list the store fails ends the calls), then
// (edit) the read, or the read first with `edit_reads_record_first`;
// create: the save; update: (the stored read
// with `update_reads_stored`), the save (with its own read of the stored
// record when members are kept); a refused check: the selects, then
// (update) the stored read, or the read first with
// `refusal_reads_stored_first`; a failed save, or a stored read that
// `update_needs_stored` refuses: the selects.

#include <algorithm>
#include <cstddef>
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
#include "pages/form_rules.hpp"
#include "pages/select_lists.hpp"
#include "server/form_body.hpp"
#include "server/http_types.hpp"
#include "server/request_context.hpp"
#include "server/request_store.hpp"
#include "server/router.hpp"
#include "server/sessions.hpp"
#include "server/store_failure.hpp"
#include "store/comment.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "ui/cells.hpp"
#include "ui/form_inputs.hpp"
#include "ui/layout.hpp"
#include "ui/markup.hpp"
#include "ui/page_links.hpp"

namespace zorv::pages {

// --- The parts of a description ------------------------------------------------

// A part that every description must give: it has no default and refuses
// null, so a description that leaves it out does not compile.
template <class F>
class Needed {
  public:
    constexpr Needed(F fn) : fn_(fn) {}
    Needed(std::nullptr_t) = delete;

    constexpr F get() const { return fn_; }
    template <class... Args>
    decltype(auto) operator()(Args&&... args) const {
        return fn_(std::forward<Args>(args)...);
    }

  private:
    F fn_;
};

// Words that differ from the traits' defaults; empty for the default.
struct RecordWords {
    std::string_view plural = {};         // the path word; default the traits' ("persons")
    std::string_view not_found = {};      // default "{Entity} not found"
    std::string_view create_failed = {};  // default "Failed to save {word}: {}"
    std::string_view update_failed = {};  // default "Failed to update {word}: {}"
};

// What the build of a page record is given after the table has filled it.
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
    std::string_view plural;  // the type's path word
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

// A row of the detail card's definition list.
struct DetailField {
    std::string label;
    Html value;
};

// The type's part of its detail page; the mechanism adds the breadcrumb, the
// card with its "ID" row first and the source footer last, the comments section
// and the page shell.
struct DetailContent {
    std::string title{};  // the page shell's title (plain text)
    std::vector<DetailCrumb> leading_crumbs{};
    // The breadcrumb's last (active) item; the sid when none.
    std::optional<std::string> last_crumb{};
    Html heading{};  // inside the card header
    std::vector<DetailField> fields{};
    // A card of the type's own, in place of the standard one (header, field
    // list, source footer); it must end with the source footer itself
    // (`source_footer` below; `two_column_card` builds a common one).
    std::optional<Html> card{};
    // Below the card, one a line (related sub-grids; empty when they have no rows).
    std::vector<Html> below_card{};
    std::vector<Comment> comments{};
};

// The list page's heading bar and table.
struct ListLook {
    std::string_view bar_margin = "mb-4";  // spacing class of the heading bar
    std::string_view title_class = {};     // class of the h1, none when empty
    std::string_view new_icon = "bi bi-plus-lg";
    std::string_view table_id = {};  // the table's id (for a page script), none when empty
};

// What a list loads besides its own records: nothing.
struct NoListExtra {};

// One row of the list: its record, the links and what the list loaded besides.
template <class View, class Extra = NoListExtra>
struct ListRow {
    const View& record;
    const PageLinks& links;
    const Extra& extra;
};

// The whole list, for the content around the table.
template <class View, class Extra = NoListExtra>
struct ListInputs {
    const std::vector<View>& records;
    const PageLinks& links;
    const Extra& extra;
    std::string_view context;
};

template <class View, class Extra = NoListExtra>
struct ListDescription {
    // "Persons": the h1, the shell title and the detail breadcrumb's list entry
    std::string_view title = {};
    // "New Person": the button to the new form (unused with an own heading bar)
    std::string_view new_label = {};
    std::span<const std::string_view> columns = {};  // header cells, "ID" first
    // The cells after the ID cell, each a <td>.
    Needed<Html (*)(const ListRow<View, Extra>& row)> cells;
    // Attributes of the row's <tr> (markup, e.g. data-status="..." escaped); null for none.
    std::string (*row_attributes)(const ListRow<View, Extra>& row) = nullptr;
    // Between the heading bar and the table (filters, a count line); null for none.
    Html (*before_table)(const ListInputs<View, Extra>& list) = nullptr;
    // After the table (a count line); null for none.
    Html (*after_table)(const ListInputs<View, Extra>& list) = nullptr;
    // What the list loads after its own records (records of other types,
    // with `load_or_store_failure`, so a list never shows names it could
    // not read); needed unless Extra is NoListExtra.
    std::conditional_t<std::is_same_v<Extra, NoListExtra>,
                       Extra (*)(Store& store, std::string_view context),
                       Needed<Extra (*)(Store& store, std::string_view context)>>
        load_extra = {nullptr};
    ListLook look = {};
    // A heading bar of the type's own (more buttons, an icon), in place of
    // the h1 and the new button; null for the standard one.
    Html (*heading_bar)(const PageLinks& links) = nullptr;
    // Called after the list load, for types that log it; null for none.
    void (*log_load)(std::string_view context,
                     const Expected<std::vector<View>, AppError>& loaded) = nullptr;
};

// --- The description -------------------------------------------------------------

template <PageRecord View, class Selects = NoSelects, class ListExtra = NoListExtra>
struct RecordPages {
    using ViewType = View;
    using SelectsType = Selects;
    using ListExtraType = ListExtra;
    using Traits = PageRecordTraits<View>;

    RecordWords words = {};

    // Store operations, each given the path's context; null for the page
    // record's own list loader, read and save.
    Expected<std::vector<View>, AppError> (*load_all)(Store&, std::string_view context) = nullptr;
    Expected<View, AppError> (*read)(Store&, std::string_view sid,
                                     std::string_view context) = nullptr;
    Expected<std::string, AppError> (*save)(Store&, const View&, std::string_view context,
                                            const SaveOptions&) = nullptr;
    // The form's select lists, each taken from `lists` (select_lists.hpp);
    // needed unless Selects is NoSelects.
    std::conditional_t<std::is_same_v<Selects, NoSelects>, Selects (*)(SelectLists& lists),
                       Needed<Selects (*)(SelectLists& lists)>>
        load_selects = {nullptr};

    ListDescription<View, ListExtra> list;
    Needed<DetailContent (*)(const DetailInputs<View>&)> detail;

    // The form body: one row a posted key.
    std::span<const FormRule<View>> form = {};
    // The type's own check, after the required rows and before the date and
    // number rows; null for none.
    std::optional<std::string> (*check)(const PostedForm<View>&) = nullptr;
    // Completes the page record after the table has filled it; null for none.
    void (*finish)(View& record, const PostedForm<View>& form,
                   const BuildInputs<View>& in) = nullptr;
    // The page members that `finish` sets (an update does not keep them as stored).
    std::span<const std::string_view> finished_members = {};
    // Whether update reads the stored record before the build (a failed read
    // gives none and the update goes on, unless `update_needs_stored`).
    bool update_reads_stored = false;
    // With `update_reads_stored`: an update whose stored record cannot be
    // read is refused (the form with the posted values and the update failure
    // message holding the read's error), and nothing is written.
    bool update_needs_stored = false;
    // Whether an update refused by its check reads the stored record before
    // the select lists (after them otherwise).
    bool refusal_reads_stored_first = false;
    // Whether the edit form reads the record before its select lists.
    bool edit_reads_record_first = false;
    Needed<std::string (*)(const FormInputs<View, Selects>&)> render_form;

    // The texts and the form table that the handlers use are there (the
    // functions they call are `Needed`, so the compiler checks those).
    constexpr bool complete() const {
        const bool list_ok = !list.title.empty() && !list.columns.empty() &&
                             list.columns.front() == "ID" &&
                             (!list.new_label.empty() || list.heading_bar != nullptr);
        return list_ok && is_well_formed<View>(form);
    }
};

// The description as it is, or a compile-time error when it is incomplete:
//   constexpr auto kPersonPages = checked(RecordPages<PersonView, PersonSelects>{...});
template <class P>
consteval P checked(P pages) {
    if (!pages.complete()) throw "record pages without all their parts";
    return pages;
}

// --- Shared pieces (record_pages.cpp) ----------------------------------------------

// The application's clock (for dates that saves and builds set).
const Clock& clock_of(const RequestContext& ctx);

Response not_found_text(std::string_view text);

// "Failed to save person: {}" filled with the error's text form.
std::string failure_message(std::string_view pattern, const AppError& error);

// Whether an update's path id can name a stored record: a valid sid other
// than the new-record sid "0000".
bool is_stored_record_id(std::string_view id);

// The list body around its rows: the heading bar (`own_bar` when not empty),
// `before` and the table up to its first row; then, after the rows (each but
// the first after a line break), the table's end and `after`.
Html render_list_body_head(const ListLook& look, std::string_view title, std::string_view new_label,
                           std::string_view new_href, const Html& own_bar,
                           std::span<const std::string_view> columns, const Html& before);
Html render_list_body_tail(bool any_rows, const Html& after);

// The first cell of a list row: the sid linked to the record's page.
Html sid_link_cell(const PageLinks& links, std::string_view plural, std::string_view sid);

// The source footer of a detail card, for the record of `plural` and `sid`.
Html source_footer(std::string_view source_file, std::uint64_t source_line,
                   std::string_view context, std::string_view plural, std::string_view sid,
                   std::string_view base_path);
template <PageRecord V>
Html source_footer(const DetailInputs<V>& in) {
    return source_footer(in.record.source_file, in.record.source_line, in.context, in.plural,
                         in.record.sid, in.base_path);
}

// A card of two columns: a header with the heading and, at its end, a block
// (badges), a body row of "col-md-8" and "col-md-4", and the footer.
struct TwoColumnCard {
    Html heading;     // e.g. <h4><i class="bi bi-folder"></i> name</h4>
    Html header_end;  // e.g. the status and priority badges
    Html left;
    Html right;
    Html footer;  // the source footer
};
Html two_column_card(const TwoColumnCard& card);
// "<p><strong>{label}</strong> {value}</p>"
Html labelled(std::string_view label, const Html& value);

// The detail body: breadcrumb, card (ID row, fields, source footer), the
// lines below the card and the comments section.
std::string render_detail_body(std::string_view plural, std::string_view list_title,
                               std::string_view sid, std::string_view source_file,
                               std::uint64_t source_line, std::string_view context,
                               std::string_view base_path, const DetailContent& content);

std::string render_page(std::string_view title, std::string_view user_name,
                        std::string_view content, std::string_view context,
                        std::optional<std::string_view> entity_type,
                        std::optional<std::string_view> entity_id, std::string_view base_path,
                        std::string_view script_nonce);

// Every record of the type in the context, in store order: what a dashboard
// counts and what a list shows other records' names from. A load the record
// store failed throws StoreFailure (a 503 page), so no figure or name is drawn
// from a part of the records.
template <PageRecord V>
std::vector<V> load_or_store_failure(Store& store, std::string_view context) {
    return records_or_store_failure(load_all_page_records<V>(store, context));
}

// Copies the named page members of `from` into `to` (a keep list).
template <PageRecord V>
void copy_page_members(const V& from, V& to, std::span<const std::string_view> names,
                       const Clock& clock) {
    for (const auto& field : page_fields<V>()) {
        if (!field.carried()) continue;
        bool named = false;
        for (std::string_view name : names) named = named || name == field.key;
        if (!named) continue;
        // Through the store form, the one conversion each member has both ways.
        StoreRecordOf<V> record{};
        field.to_store(from, record, clock);
        field.to_page(record, to);
    }
}

// --- The six handlers ------------------------------------------------------------

namespace impl {

std::string default_not_found(std::string_view entity);
std::string default_failure(std::string_view verb, std::string_view word);

template <class P>
std::string_view plural(const P& pages) {
    return pages.words.plural.empty() ? P::Traits::plural : pages.words.plural;
}

template <class P>
std::string not_found(const P& pages) {
    if (!pages.words.not_found.empty()) return std::string(pages.words.not_found);
    return default_not_found(P::Traits::entity);
}

template <class P>
std::string create_failed(const P& pages) {
    if (!pages.words.create_failed.empty()) return std::string(pages.words.create_failed);
    return default_failure("save", P::Traits::word);
}

template <class P>
std::string update_failed(const P& pages) {
    if (!pages.words.update_failed.empty()) return std::string(pages.words.update_failed);
    return default_failure("update", P::Traits::word);
}

template <class P>
auto load_all(const P& pages, Store& store, std::string_view context) {
    if (pages.load_all != nullptr) return pages.load_all(store, context);
    return load_all_page_records<typename P::ViewType>(store, context);
}

template <class P>
auto read(const P& pages, Store& store, std::string_view sid, std::string_view context) {
    if (pages.read != nullptr) return pages.read(store, sid, context);
    return read_page_record<typename P::ViewType>(store, sid, context);
}

template <class P>
auto save(const P& pages, Store& store, const typename P::ViewType& record,
          std::string_view context, const SaveOptions& options) {
    if (pages.save != nullptr) return pages.save(store, record, context, options);
    return save_page_record<typename P::ViewType>(store, record, context, options);
}

// A form's select lists and the warnings of those that could not be loaded.
template <class Selects>
struct LoadedSelects {
    Selects selects;
    std::vector<std::string> warnings;
};

template <class P>
LoadedSelects<typename P::SelectsType> load_selects(const P& pages, Store& store,
                                                    std::string_view context,
                                                    FailedSelectList when_failed) {
    if constexpr (std::is_same_v<typename P::SelectsType, NoSelects>) {
        return {};
    } else {
        SelectLists lists(store, context, when_failed);
        auto selects = pages.load_selects(lists);
        return {std::move(selects), lists.warnings()};
    }
}

// The lists of a form shown for a GET: whole, or a 503.
template <class P>
LoadedSelects<typename P::SelectsType> selects_or_store_failure(const P& pages, Store& store,
                                                                std::string_view context) {
    return load_selects(pages, store, context, FailedSelectList::FailsThePage);
}

// The lists of a form drawn again: what loaded, with a warning for the rest.
template <class P>
LoadedSelects<typename P::SelectsType> selects_for_redraw(const P& pages, Store& store,
                                                          std::string_view context) {
    return load_selects(pages, store, context, FailedSelectList::OffersNone);
}

template <class P>
Response form_page(const P& pages, const RequestContext& ctx, const Session& user,
                   std::optional<typename P::ViewType> record,
                   LoadedSelects<typename P::SelectsType> selects,
                   std::optional<std::string> error) {
    return Response::html(pages.render_form.get()({
        .record = std::move(record),
        .context = ctx.param("context"),
        .user_name = user.display_name,
        .selects = std::move(selects.selects),
        .base_path = std::string(ctx.base_path()),
        .script_nonce = ctx.script_nonce(),
        .error = std::move(error),
        .warnings = std::move(selects.warnings),
    }));
}

template <class P>
std::optional<std::string> refusal(const P& pages, const PostedForm<typename P::ViewType>& form) {
    if (auto message = required_refusal(form)) return message;
    if (pages.check != nullptr)
        if (auto message = pages.check(form)) return message;
    return value_refusal(form);
}

template <class P>
typename P::ViewType build(const P& pages, const PostedForm<typename P::ViewType>& form,
                           const BuildInputs<typename P::ViewType>& in) {
    auto record = build_from_form(form);
    record.sid = in.sid;
    if (pages.finish != nullptr) pages.finish(record, form, in);
    return record;
}

// A long list's rows are reserved at once from the size of its first rows.
constexpr std::size_t kRowsToEstimateFrom = 64;
constexpr std::size_t kMostRowsReserved = std::size_t{64} << 20;

}  // namespace impl

template <class P>
Response list_page(const P& pages, RequestContext& ctx) {
    using View = typename P::ViewType;
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    auto loaded = impl::load_all(pages, store, context);
    if (pages.list.log_load != nullptr) pages.list.log_load(context, loaded);
    if (!loaded) throw_if_store_failed(loaded.error());
    typename P::ListExtraType extra{};
    if constexpr (!std::is_same_v<typename P::ListExtraType, NoListExtra>)
        extra = pages.list.load_extra(store, context);

    const PageLinks links(ctx.base_path(), context);
    const std::vector<View> none;
    const std::vector<View>& records = loaded ? *loaded : none;
    const ListInputs<View, typename P::ListExtraType> list{records, links, extra, context};
    const Html own_bar = pages.list.heading_bar != nullptr ? pages.list.heading_bar(links) : Html();
    const Html before = pages.list.before_table != nullptr ? pages.list.before_table(list) : Html();
    const Html after = pages.list.after_table != nullptr ? pages.list.after_table(list) : Html();
    LayoutHalves shell =
        render_layout_halves(pages.list.title, user.display_name, context, std::nullopt,
                             std::nullopt, ctx.base_path(), ctx.script_nonce());
    const Html body_tail = render_list_body_tail(!records.empty(), after);

    // The whole page is written into one block: a list of 10,000 records is
    // megabytes, and each copy of it into a new block faults fresh pages in.
    Html page = Html::markup(std::move(shell.head));
    page += render_list_body_head(pages.list.look, pages.list.title, pages.list.new_label,
                                  links.new_form(impl::plural(pages)), own_bar, pages.list.columns,
                                  before);
    const std::size_t before_rows = page.str().size();
    std::size_t listed = 0;
    for (const View& record : records) {
        const ListRow<View, typename P::ListExtraType> row{record, links, extra};
        if (listed > 0) page += "\n"_html;
        std::string open = "<tr";
        if (pages.list.row_attributes != nullptr) open += " " + pages.list.row_attributes(row);
        open += ">";
        page += Html::markup(std::move(open));
        page += sid_link_cell(links, impl::plural(pages), record.sid);
        page += pages.list.cells(row);
        page += "</tr>"_html;
        // Room for the rest at a quarter more than the first rows took; past
        // the cap the page grows as a string does.
        if (++listed == impl::kRowsToEstimateFrom) {
            const std::size_t rows =
                (page.str().size() - before_rows) / listed * (records.size() + records.size() / 4);
            page.reserve(before_rows + std::min(rows, impl::kMostRowsReserved) +
                         body_tail.str().size() + shell.tail.size());
        }
    }
    page += body_tail;
    page.append_markup(shell.tail);
    return Response::html(std::move(page).take());
}

template <class P>
Response detail_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    auto record = impl::read(pages, store, ctx.param("id"), context);
    if (!record) {
        throw_if_store_failed(record.error());
        return not_found_text(impl::not_found(pages));
    }

    const PageLinks links(ctx.base_path(), context);
    const DetailContent content = pages.detail.get()({
        .plural = impl::plural(pages),
        .store = store,
        .context = context,
        .links = links,
        .base_path = ctx.base_path(),
        .record = *record,
    });
    const std::string body =
        render_detail_body(impl::plural(pages), pages.list.title, record->sid, record->source_file,
                           record->source_line, context, ctx.base_path(), content);
    return Response::html(render_page(content.title, user.display_name, body, context,
                                      impl::plural(pages), record->sid, ctx.base_path(),
                                      ctx.script_nonce()));
}

template <class P>
Response new_form_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    auto selects = impl::selects_or_store_failure(pages, request_store(ctx), ctx.param("context"));
    return impl::form_page(pages, ctx, user, std::nullopt, std::move(selects), std::nullopt);
}

template <class P>
Response edit_form_page(const P& pages, RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    std::optional<impl::LoadedSelects<typename P::SelectsType>> selects;
    if (!pages.edit_reads_record_first)
        selects = impl::selects_or_store_failure(pages, store, context);
    auto record = impl::read(pages, store, ctx.param("id"), context);
    if (!record) {
        throw_if_store_failed(record.error());
        return not_found_text(impl::not_found(pages));
    }
    if (!selects) selects = impl::selects_or_store_failure(pages, store, context);
    return impl::form_page(pages, ctx, user, std::move(*record), std::move(*selects), std::nullopt);
}

template <class P>
Response create_record(const P& pages, RequestContext& ctx) {
    auto form = decode_posted_form(ctx.request(), pages.form);
    if (!form) return std::move(form.error());
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);

    const Clock& clock = clock_of(ctx);
    if (auto refused = impl::refusal(pages, *form)) {
        auto posted = impl::build(pages, *form, {.sid = {}, .stored = nullptr, .clock = clock});
        return impl::form_page(pages, ctx, user, std::move(posted),
                               impl::selects_for_redraw(pages, store, context), std::move(refused));
    }
    auto record = impl::build(pages, *form, {.sid = {}, .stored = nullptr, .clock = clock});
    auto saved = impl::save(pages, store, record, context, SaveOptions{.clock = &clock});
    if (saved)
        return Response::see_other(PageLinks(ctx.base_path(), context).list(impl::plural(pages)));

    return impl::form_page(pages, ctx, user, std::move(record),
                           impl::selects_for_redraw(pages, store, context),
                           failure_message(impl::create_failed(pages), saved.error()));
}

template <class P>
Response update_record(const P& pages, RequestContext& ctx) {
    auto form = decode_posted_form(ctx.request(), pages.form);
    if (!form) return std::move(form.error());
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    const std::string& id = ctx.param("id");
    if (!is_stored_record_id(id)) return not_found_text(impl::not_found(pages));
    Store& store = request_store(ctx);

    const Clock& clock = clock_of(ctx);
    if (auto refused = impl::refusal(pages, *form)) {
        using Read = decltype(impl::read(pages, store, id, context));
        std::optional<Read> stored;
        if (pages.refusal_reads_stored_first) stored = impl::read(pages, store, id, context);
        auto selects = impl::selects_for_redraw(pages, store, context);
        if (!pages.refusal_reads_stored_first) stored = impl::read(pages, store, id, context);
        // The posted values go back into the edit form; a record the store
        // says it does not hold gets the new form instead. A read the store
        // failed keeps the edit form: posting it again must not create a record.
        const bool gone = !*stored && !(*stored).error().is_store_failure();
        auto posted =
            impl::build(pages, *form,
                        {.sid = gone ? std::string() : id,
                         .stored = pages.update_reads_stored && *stored ? &**stored : nullptr,
                         .clock = clock});
        return impl::form_page(pages, ctx, user, std::move(posted), std::move(selects),
                               std::move(refused));
    }
    std::optional<typename P::ViewType> stored;
    if (pages.update_reads_stored) {
        auto read = impl::read(pages, store, id, context);
        if (read) {
            stored = std::move(*read);
        } else if (pages.update_needs_stored) {
            // Saving without it would lose what only the stored record holds.
            auto record = impl::build(pages, *form, {.sid = id, .stored = nullptr, .clock = clock});
            return impl::form_page(pages, ctx, user, std::move(record),
                                   impl::selects_for_redraw(pages, store, context),
                                   failure_message(impl::update_failed(pages), read.error()));
        }
    }
    auto record = impl::build(pages, *form,
                              {.sid = id, .stored = stored ? &*stored : nullptr, .clock = clock});

    // The members no form row fills stay as stored: taken from the stored
    // record already read, else read by the save.
    const std::vector<std::string_view> kept =
        members_not_posted<typename P::ViewType>(pages.form, pages.finished_members);
    SaveOptions options{.keep_stored = kept, .clock = &clock};
    if (stored && !kept.empty()) {
        copy_page_members(*stored, record, kept, clock);
        options.keep_stored = {};
    }
    auto saved = impl::save(pages, store, record, context, options);
    if (saved)
        return Response::see_other(
            PageLinks(ctx.base_path(), context).record(impl::plural(pages), id));

    return impl::form_page(pages, ctx, user, std::move(record),
                           impl::selects_for_redraw(pages, store, context),
                           failure_message(impl::update_failed(pages), saved.error()));
}

// The six routes of the type under /c/:context/{plural}. `pages` must live as
// long as the router (a constant description).
template <class P>
void register_record_pages(Router& router, const P& pages) {
    const std::string list = "/c/:context/" + std::string(impl::plural(pages));
    const P* p = &pages;
    router.get(list, [p](RequestContext& ctx) { return list_page(*p, ctx); });
    router.get(list + "/new", [p](RequestContext& ctx) { return new_form_page(*p, ctx); });
    router.post(list + "/new", [p](RequestContext& ctx) { return create_record(*p, ctx); });
    router.get(list + "/:id", [p](RequestContext& ctx) { return detail_page(*p, ctx); });
    router.get(list + "/:id/edit", [p](RequestContext& ctx) { return edit_form_page(*p, ctx); });
    router.post(list + "/:id/edit", [p](RequestContext& ctx) { return update_record(*p, ctx); });
}

}  // namespace zorv::pages
