/*
 * Builds the parts of the record pages that do not depend on the record type, for the handler
 * templates to call. A list page is written as render_list_body_head, the rows, then
 * render_list_body_tail; the first opens the table and its scrolling box and the last closes them,
 * so the two must be changed together. A detail page is put together by render_detail_body and
 * then wrapped in the page shell by render_page.
 */
#include "pages/record_pages.hpp"

#include <fmt/format.h>

#include "core/sid.hpp"
#include "server/app_state.hpp"
#include "ui/detail_fragments.hpp"
#include "ui/layout.hpp"

namespace zorv::pages {

namespace {

// The sid a save reads as "make a new record".
constexpr std::string_view kNewRecordSid = "0000";

}  // namespace

// The application state must hold a clock before requests are handled, as the pointer is followed
// without a test.
const Clock& clock_of(const RequestContext& ctx) {
    return *ctx.state().clock;
}

Response not_found_text(std::string_view text) {
    return Response::text(std::string(text), 404);
}

// The pattern is known only at run time, hence fmt::runtime. Braces that fmt cannot parse throw
// here, when an error is being reported, and not at compile time.
std::string failure_message(std::string_view pattern, const AppError& error) {
    return fmt::format(fmt::runtime(pattern), error.text());
}

namespace impl {

std::string default_not_found(std::string_view entity) {
    return std::string(entity) + " not found";
}

// The doubled braces come out as a single pair: "save" and "company" give "Failed to save company:
// {}", which failure_message later fills with the error.
std::string default_failure(std::string_view verb, std::string_view word) {
    return fmt::format("Failed to {} {}: {{}}", verb, word);
}

}  // namespace impl

// Judges only the form of the id; true does not mean that the store holds such a record.
bool is_stored_record_id(std::string_view id) {
    return id != kNewRecordSid && parse_sid(id).has_value();
}

Html render_list_body_head(const ListLook& look, std::string_view title, std::string_view new_label,
                           std::string_view new_href, const Html& own_bar,
                           std::span<const std::string_view> columns, const Html& before) {
    Html out;
    // With an own bar, new_label, new_href and the look's margin, title class and icon go unused.
    // The title still names the table's region below.
    if (!own_bar.empty()) {
        out += own_bar + "\n"_html;
    } else {
        out += format_html("<div class=\"d-flex justify-content-between align-items-center {}\">\n",
                           look.bar_margin);
        out += look.title_class.empty() ? "<h1>"_html
                                        : format_html("<h1 class=\"{}\">", look.title_class);
        out += Html(title) + "</h1>\n"_html;
        out += format_html("<a href=\"{}\" class=\"btn btn-primary\"><i class=\"{}\"></i> {}</a>\n",
                           new_href, look.new_icon, new_label);
        out += "</div>\n"_html;
    }
    if (!before.empty()) out += before + "\n"_html;
    // On a narrow window the table scrolls in its box, which the keyboard
    // must reach too.
    out += format_html(
        "<div class=\"table-responsive\" tabindex=\"0\" role=\"region\" "
        "aria-label=\"{}\">\n<table ",
        title);
    // The table tag was left open above so that the id can be added or left out.
    if (!look.table_id.empty()) out += format_html("id=\"{}\" ", look.table_id);
    out += "class=\"table table-striped table-hover\">\n"_html;
    out += "<thead>\n<tr>"_html;
    for (std::string_view column : columns) out += element("th", column);
    // Ends inside the table body, where the handler appends the rows.
    out += "</tr>\n</thead>\n<tbody>\n"_html;
    return out;
}

// The handler writes line breaks only between rows, so the last row's break comes from here: of
// three rows' breaks, two are the handler's and one is this. An empty table needs none.
Html render_list_body_tail(bool any_rows, const Html& after) {
    Html out = any_rows ? "\n"_html : Html();
    out += "</tbody>\n</table>\n</div>\n"_html;
    if (!after.empty()) out += after + "\n"_html;
    return out;
}

Html sid_link_cell(const PageLinks& links, std::string_view plural, std::string_view sid) {
    return td(link(links.record(plural, sid), Html(sid)));
}

Html source_footer(std::string_view source_file, std::uint64_t source_line,
                   std::string_view context, std::string_view plural, std::string_view sid,
                   std::string_view base_path) {
    // The footer is already markup; taken as text, its tags would be escaped.
    return Html::markup(
        render_source_footer(source_file, source_line, context, plural, sid, base_path));
}

// The row and the card body are both closed before the footer, which makes the footer a direct
// child of the card.
Html two_column_card(const TwoColumnCard& card) {
    return "<div class=\"card mb-4\">\n<div class=\"card-header d-flex justify-content-between\">\n"_html +
           card.heading + "\n<div>"_html + card.header_end + "</div>\n</div>\n"_html +
           "<div class=\"card-body\">\n<div class=\"row\">\n"_html +
           "<div class=\"col-md-8\">\n"_html + card.left + "\n</div>\n"_html +
           "<div class=\"col-md-4\">\n"_html + card.right + "\n</div>\n"_html +
           "</div>\n</div>\n"_html + card.footer + "\n</div>"_html;
}

Html labelled(std::string_view label, const Html& value) {
    return "<p><strong>"_html + Html(label) + "</strong> "_html + value + "</p>"_html;
}

// The sid and the source position go into the standard card only; a card of the type's own has to
// show them itself. The breadcrumb, the lines below the card and the comments section are drawn
// either way.
std::string render_detail_body(std::string_view plural, std::string_view list_title,
                               std::string_view sid, std::string_view source_file,
                               std::uint64_t source_line, std::string_view context,
                               std::string_view base_path, const DetailContent& content) {
    const PageLinks links(base_path, context);
    Html out = "<nav aria-label=\"breadcrumb\">\n<ol class=\"breadcrumb\">\n"_html;
    for (const DetailCrumb& crumb : content.leading_crumbs) {
        out += format_html("<li class=\"breadcrumb-item\"><a href=\"{}\">{}</a></li>\n", crumb.href,
                           crumb.label);
    }
    out += format_html("<li class=\"breadcrumb-item\"><a href=\"{}\">{}</a></li>\n",
                       links.list(plural), list_title);
    out += format_html("<li class=\"breadcrumb-item active\" aria-current=\"page\">{}</li>\n",
                       content.last_crumb.value_or(std::string(sid)));
    out += "</ol>\n</nav>\n"_html;

    if (content.card) {
        out += *content.card + "\n"_html;
    } else {
        out += "<div class=\"card\">\n<div class=\"card-header\">\n"_html + content.heading +
               "\n</div>\n<div class=\"card-body\">\n<dl class=\"row\">\n"_html;
        out += format_html(
            "<dt class=\"col-sm-3\">ID</dt>\n<dd class=\"col-sm-9\"><code>{}</code></dd>\n", sid);
        // A field's value is Html and may hold links or badges, while its label is plain text.
        for (const DetailField& field : content.fields) {
            out += format_html("<dt class=\"col-sm-3\">{}</dt>\n<dd class=\"col-sm-9\">{}</dd>\n",
                               field.label, field.value);
        }
        out += "</dl>\n</div>\n"_html;
        out += source_footer(source_file, source_line, context, plural, sid, base_path);
        out += "\n</div>\n"_html;
    }

    // An empty entry adds nothing but a blank line.
    for (const Html& line : content.below_card) out += line + "\n"_html;
    out += Html::markup(render_comments_section(plural, sid, content.comments));
    return std::move(out).take();
}

// The first four arguments share one type, so swapping two of them still compiles; content is the
// finished body markup.
std::string render_page(std::string_view title, std::string_view user_name,
                        std::string_view content, std::string_view context,
                        std::optional<std::string_view> entity_type,
                        std::optional<std::string_view> entity_id, std::string_view base_path,
                        std::string_view script_nonce) {
    return render_layout(title, user_name, content, context, entity_type, entity_id, base_path,
                         script_nonce);
}

}  // namespace zorv::pages
