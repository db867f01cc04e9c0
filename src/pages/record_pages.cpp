#include "pages/record_pages.hpp"

#include <fmt/format.h>

#include "core/sid.hpp"
#include "server/app_state.hpp"
#include "server/html_escape.hpp"
#include "ui/detail_fragments.hpp"
#include "ui/layout.hpp"

namespace zorv::pages {

namespace {

// The sid a save reads as "make a new record".
constexpr std::string_view kNewRecordSid = "0000";

}  // namespace

const Clock& clock_of(const RequestContext& ctx) {
    return *ctx.state().clock;
}

Response not_found_text(std::string_view text) {
    return Response::text(std::string(text), 404);
}

std::string failure_message(std::string_view pattern, const AppError& error) {
    return fmt::format(fmt::runtime(pattern), error.text());
}

namespace impl {

std::string default_not_found(std::string_view entity) {
    return std::string(entity) + " not found";
}

std::string default_failure(std::string_view verb, std::string_view word) {
    return fmt::format("Failed to {} {}: {{}}", verb, word);
}

}  // namespace impl

bool is_stored_record_id(std::string_view id) {
    return id != kNewRecordSid && parse_sid(id).has_value();
}

std::string render_list_body(const ListLook& look, std::string_view title,
                             std::string_view new_label, std::string_view new_href,
                             const Html& own_bar, std::span<const std::string_view> columns,
                             const Html& rows, const Html& before, const Html& after) {
    std::string out;
    if (!own_bar.empty()) {
        out += own_bar.str() + "\n";
    } else {
        out += "<div class=\"d-flex justify-content-between align-items-center " +
               std::string(look.bar_margin) + "\">\n";
        out += look.title_class.empty() ? "<h1>"
                                        : "<h1 class=\"" + std::string(look.title_class) + "\">";
        out += html_escape(title) + "</h1>\n";
        out += "<a href=\"" + html_escape(new_href) + "\" class=\"btn btn-primary\"><i class=\"" +
               std::string(look.new_icon) + "\"></i> " + html_escape(new_label) + "</a>\n";
        out += "</div>\n";
    }
    if (!before.empty()) out += before.str() + "\n";
    out += "<div class=\"table-responsive\">\n<table ";
    if (!look.table_id.empty()) out += "id=\"" + html_escape(look.table_id) + "\" ";
    out += "class=\"table table-striped table-hover\">\n";
    out += "<thead>\n<tr>";
    for (std::string_view column : columns) out += "<th>" + html_escape(column) + "</th>";
    out += "</tr>\n</thead>\n<tbody>\n";
    out += rows.str();
    if (!rows.empty()) out += '\n';
    out += "</tbody>\n</table>\n</div>\n";
    if (!after.empty()) out += after.str() + "\n";
    return out;
}

Html sid_link_cell(const PageLinks& links, std::string_view plural, std::string_view sid) {
    return td(link(links.record(plural, sid), Html(sid)));
}

Html source_footer(std::string_view source_file, std::uint64_t source_line,
                   std::string_view context, std::string_view plural, std::string_view sid,
                   std::string_view base_path) {
    return Html::markup(
        render_source_footer(source_file, source_line, context, plural, sid, base_path));
}

Html two_column_card(const TwoColumnCard& card) {
    std::string out;
    out +=
        "<div class=\"card mb-4\">\n<div class=\"card-header d-flex justify-content-between\">\n";
    out += card.heading.str() + "\n<div>" + card.header_end.str() + "</div>\n</div>\n";
    out += "<div class=\"card-body\">\n<div class=\"row\">\n";
    out += "<div class=\"col-md-8\">\n" + card.left.str() + "\n</div>\n";
    out += "<div class=\"col-md-4\">\n" + card.right.str() + "\n</div>\n";
    out += "</div>\n</div>\n";
    out += card.footer.str() + "\n</div>";
    return Html::markup(std::move(out));
}

Html labelled(std::string_view label, const Html& value) {
    return "<p><strong>"_html + Html(label) + "</strong> "_html + value + "</p>"_html;
}

std::string render_detail_body(std::string_view plural, std::string_view list_title,
                               std::string_view sid, std::string_view source_file,
                               std::uint64_t source_line, std::string_view context,
                               std::string_view base_path, const DetailContent& content) {
    const PageLinks links(base_path, context);
    std::string out;
    out += "<nav aria-label=\"breadcrumb\">\n<ol class=\"breadcrumb\">\n";
    for (const DetailCrumb& crumb : content.leading_crumbs) {
        out += "<li class=\"breadcrumb-item\"><a href=\"" + html_escape(crumb.href) + "\">" +
               html_escape(crumb.label) + "</a></li>\n";
    }
    out += "<li class=\"breadcrumb-item\"><a href=\"" + html_escape(links.list(plural)) + "\">" +
           html_escape(list_title) + "</a></li>\n";
    out += "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
           html_escape(content.last_crumb.value_or(std::string(sid))) + "</li>\n";
    out += "</ol>\n</nav>\n";

    if (content.card) {
        out += content.card->str() + "\n";
    } else {
        out += "<div class=\"card\">\n<div class=\"card-header\">\n" + content.heading.str() +
               "\n</div>\n<div class=\"card-body\">\n<dl class=\"row\">\n";
        out += "<dt class=\"col-sm-3\">ID</dt>\n<dd class=\"col-sm-9\"><code>" + html_escape(sid) +
               "</code></dd>\n";
        for (const DetailField& field : content.fields) {
            out += "<dt class=\"col-sm-3\">" + html_escape(field.label) +
                   "</dt>\n<dd class=\"col-sm-9\">" + field.value.str() + "</dd>\n";
        }
        out += "</dl>\n</div>\n";
        out += render_source_footer(source_file, source_line, context, plural, sid, base_path);
        out += "\n</div>\n";
    }

    for (const Html& line : content.below_card) out += line.str() + "\n";
    out += render_comments_section(plural, sid, content.comments);
    return out;
}

std::string render_page(std::string_view title, std::string_view user_name,
                        std::string_view content, std::string_view context,
                        std::optional<std::string_view> entity_type,
                        std::optional<std::string_view> entity_id, std::string_view base_path) {
    return render_layout(title, user_name, content, context, entity_type, entity_id, base_path);
}

}  // namespace zorv::pages
