/*
 * Renders the fragments at the foot of a detail page as strings: the source footer with its
 * buttons, the comments section, and tables of related records. Texts are escaped as format_html
 * fills them in, while pieces already built as Html are inserted unchanged. The class names, ids
 * and data attributes in the markup are what page scripts can find these elements by, so renaming
 * one affects more than the look.
 */
#include "ui/detail_fragments.hpp"

#include <fmt/core.h>

#include "ui/html_escape.hpp"
#include "ui/markup.hpp"

namespace zorv {

namespace {

// Writes the text twice, once for reading and once in a textarea that starts hidden, as do the
// save and cancel buttons, so editing can begin without fetching the comment again. A comment
// without an author is shown as "Anonymous".
Html comment_item(const Comment& comment) {
    const Html text(comment.comment);
    // The line break after the textarea's start tag is dropped by the
    // parser, so a comment that begins with one keeps it.
    return format_html(R"(<div class="comment-item card mb-2" data-comment-id="{}">
    <div class="card-body py-2">
        <div class="d-flex justify-content-between align-items-start">
            <div class="small text-muted mb-1"><strong>{}</strong> &bull; {}</div>
            <div class="btn-group btn-group-sm">
                <button type="button" class="btn btn-outline-secondary comment-edit-btn" title="Edit"><i class="bi bi-pencil"></i></button>
                <button type="button" class="btn btn-outline-success comment-save-btn d-none" title="Save"><i class="bi bi-check"></i></button>
                <button type="button" class="btn btn-outline-secondary comment-cancel-btn d-none" title="Cancel"><i class="bi bi-x"></i></button>
                <button type="button" class="btn btn-outline-danger comment-delete-btn" title="Delete"><i class="bi bi-trash"></i></button>
            </div>
        </div>
        <div class="comment-text">{}</div>
        <textarea class="form-control comment-edit-input d-none" rows="2">
{}</textarea>
    </div>
</div>)",
                       comment.sid, comment.author.value_or("Anonymous"), comment.date, text, text);
}

}  // namespace

// The entity word picks between two sets of buttons. With one, the footer offers the link
// selector, VSCode and the record's edit page; without one, it offers VSCode and the in-browser
// source editor, and neither context, entity_id nor base_path is used.
std::string render_source_footer(std::string_view source_file, std::uint64_t source_line,
                                 std::string_view context,
                                 std::optional<std::string_view> entity_word,
                                 std::string_view entity_id, std::string_view base_path) {
    const std::string suffix = source_line != 0 ? fmt::format(":{}", source_line) : "";
    const std::string editor_link = "vscode://file/" + std::string(source_file) + suffix;

    Html buttons;
    if (entity_word) {
        buttons += format_html(
            R"(<a href="#" class="btn btn-outline-info" title="Manage Links" data-open-link-selector data-context="{}" data-entity-type="{}" data-entity-id="{}"><i class="bi bi-link-45deg"></i> Links</a>
        )",
            context, *entity_word, entity_id);
    }
    buttons += format_html(
        R"(<a href="{}" class="btn btn-outline-secondary" title="Open in VSCode"><i class="bi bi-code-square"></i> VSCode</a>
        )",
        editor_link);
    if (entity_word) {
        // With an empty base path, context "acme", entity word "deal" and id "d1" this gives
        // "/c/acme/deal/d1/edit". The base path must not end in a slash, or the result has two in
        // a row.
        const std::string edit_href = std::string(base_path) + "/c/" + std::string(context) + "/" +
                                      std::string(*entity_word) + "/" + std::string(entity_id) +
                                      "/edit";
        buttons += format_html(
            R"(<a href="{}" class="btn btn-outline-primary" title="Edit"><i class="bi bi-pencil-square"></i> Edit</a>)",
            edit_href);
    } else {
        // Passes file and line as separate attributes, so a missing line arrives here as "0" and
        // is not dropped as it is in the label.
        buttons += format_html(
            R"(<a href="#" class="btn btn-outline-primary" title="Edit in Browser" data-open-source-editor data-file="{}" data-line="{}"><i class="bi bi-pencil-square"></i> Edit</a>)",
            source_file, std::to_string(source_line));
    }

    return format_html(
               R"(<div class="card-footer text-muted source-file d-flex justify-content-between align-items-center">
    <span><i class="bi bi-file-earmark-code"></i> {}</span>
    <div class="btn-group btn-group-sm" role="group">
        {}
    </div>
</div>)",
               std::string(source_file) + suffix, buttons)
        .take();
}

// The section uses fixed element ids such as "addCommentBtn" and "commentsList", so a page can
// hold it only once. The comments appear in the order they are given, and the heading counts that
// same list.
std::string render_comments_section(std::string_view entity_word, std::string_view entity_id,
                                    const std::vector<Comment>& comments) {
    Html items;
    for (const Comment& comment : comments) items += comment_item(comment);

    // The outer element is left open here, so that the note for an empty list can still go inside
    // it; the last append closes it.
    Html out = format_html(
        R"(<div class="comments-section mt-4" data-entity-type="{}" data-entity-id="{}">
    <div class="d-flex justify-content-between align-items-center mb-2">
        <h5 class="mb-0"><i class="bi bi-chat-dots"></i> <span class="comments-heading">Comments ({})</span></h5>
        <button type="button" class="btn btn-sm btn-outline-primary" id="addCommentBtn"><i class="bi bi-plus"></i> Add Comment</button>
    </div>
    <div class="card mb-3 d-none" id="newCommentForm">
        <div class="card-body">
            <textarea class="form-control mb-2" id="newCommentText" rows="3" placeholder="Write your comment..."></textarea>
            <div class="d-flex justify-content-end gap-2">
                <button type="button" class="btn btn-sm btn-secondary" id="cancelNewComment">Cancel</button>
                <button type="button" class="btn btn-sm btn-primary" id="saveNewComment">Save Comment</button>
            </div>
        </div>
    </div>
    <div class="comments-list" id="commentsList">{}</div>
)",
        entity_word, entity_id, std::to_string(comments.size()), items);
    if (comments.empty()) {
        out +=
            R"(    <p class="text-muted">No comments yet. Click "Add Comment" to add the first one.</p>
)"_html;
    }
    out += "</div>\n"_html;
    return std::move(out).take();
}

// Leaves the whole block out, heading included, when the count is 0. The count decides, not the
// rows, so rows passed with a count of 0 are not shown.
std::string render_related_table(std::string_view title, std::string_view icon_name,
                                 const std::vector<std::string>& headers, std::string_view rows,
                                 std::size_t count) {
    if (count == 0) return {};
    return render_related_table_with_count(title, icon_name, headers, rows, count);
}

// Draws the table for every count, so 0 gives a heading with "(0)" above an empty body. The rows
// are inserted as finished markup and need their texts escaped beforehand. The count is printed as
// given and not compared with the rows.
std::string render_related_table_with_count(std::string_view title, std::string_view icon_name,
                                            const std::vector<std::string>& headers,
                                            std::string_view rows, std::size_t count) {
    Html header_cells;
    for (const std::string& header : headers) header_cells += element("th", header);
    return format_html(R"(<div class="subgrid mt-4">
    <h4><i class="bi bi-{}"></i> {} ({})</h4>
    <table class="table table-sm table-striped">
        <thead><tr>{}</tr></thead>
        <tbody>{}</tbody>
    </table>
</div>)",
                       icon_name, title, std::to_string(count), header_cells,
                       Html::markup(std::string(rows)))
        .take();
}

}  // namespace zorv
