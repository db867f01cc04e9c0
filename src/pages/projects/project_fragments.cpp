/*
 * Builds the HTML pieces that the project pages share, from heading bars and sub-grids to tag
 * badges and progress bars. Record texts pass through Html or the element helpers, while the fixed
 * tags are markup literals. The functions read no store and keep no state, so callers load the
 * records first and pass them in.
 */
#include "pages/projects/project_fragments.hpp"

#include <fmt/format.h>

#include <array>

namespace zorv::pages {

Html heading_bar(std::string_view icon, std::string_view title,
                 std::span<const dashboard::Button> buttons) {
    Html out = "<div class=\"d-flex justify-content-between align-items-center mb-4\">\n"_html +
               element("h1", dashboard::with_icon(icon, title)) + "\n<div>"_html;
    for (const dashboard::Button& button : buttons) {
        // Only the first button has the address buttons.data(), so the blank goes between buttons
        // and not before the first. This needs the loop variable to stay a reference; a copy would
        // have an address of its own.
        if (&button != buttons.data()) out += " "_html;  // inline buttons apart
        out += element("a", dashboard::with_icon(button.icon, button.label),
                       attribute("href", button.href) + " " + attribute("class", button.classes));
    }
    return out + "</div>\n</div>"_html;
}

// The count is passed separately because rows is already joined markup. The caller must keep the
// two in step.
Html subgrid(std::string_view icon, std::string_view title,
             std::span<const std::string_view> headers, const Html& rows, std::size_t count) {
    Html head;
    for (std::string_view header : headers) head += element("th", Html(header));
    // A narrow window scrolls the table in its own box, which the keyboard
    // reaches too, instead of widening the page.
    return "<div class=\"subgrid\">\n"_html +
           element("h5", dashboard::with_icon(icon, fmt::format("{} ({})", title, count))) +
           format_html(
               "\n<div class=\"table-responsive\" tabindex=\"0\" role=\"region\" "
               "aria-label=\"{}\">",
               title) +
           "\n<table class=\"table table-sm\">\n<thead><tr>"_html + head +
           "</tr></thead>\n<tbody>\n"_html + rows + (rows.empty() ? ""_html : "\n"_html) +
           "</tbody>\n</table>\n</div>\n</div>"_html;
}

Html task_subgrid(const std::vector<TaskView>& tasks, const PageLinks& links) {
    static constexpr std::array<std::string_view, 4> kHeaders = {"Name", "Status", "Priority",
                                                                 "Due Date"};
    Html rows;
    for (const TaskView& task : tasks) {
        // Puts line breaks between rows only; subgrid adds the one after the last row.
        if (!rows.empty()) rows += "\n"_html;
        rows += element("tr", td(link(links.record<TaskView>(task.sid), Html(task.name))) +
                                  td(enum_word(task.status)) + td(enum_word(task.priority)) +
                                  td(date_or_dash(task.due_date)));
    }
    return subgrid("bi bi-check2-square", "Tasks", kHeaders, rows, tasks.size());
}

Html tag_badges(const std::vector<std::string>& tags) {
    if (tags.empty()) return Html("-");
    Html out;
    for (const std::string& tag : tags) out += badge(tag, "bg-secondary me-1");
    return out;
}

std::string date_or_dash(const std::optional<std::string>& date) {
    return text_or(date, "-");
}

std::string percent(unsigned value) {
    return fmt::format("{}%", value);
}

// The value is not clamped: 40 gives "width: 40%" and 120 would give "width: 120%". It can go into
// the markup directly because an unsigned number prints as digits alone.
Html progress_bar(unsigned value) {
    return Html::markup(
        fmt::format("<div class=\"progress mb-3\"><div class=\"progress-bar\" style=\"width: "
                    "{}%\"></div></div>",
                    value));
}

}  // namespace zorv::pages
