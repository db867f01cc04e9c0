/*
 * Turns the description of a form into the HTML of its page. The builder functions fill plain
 * Field values, record_form_page puts rows of them into a FormPage with its links and button
 * labels, and render_form_body walks that page from breadcrumb to buttons, passing rows to
 * append_row and from there fields to append_control. The append functions add to one shared Html
 * value, so the order of calls is the order of the output. Texts stay plain until written:
 * attribute values go through attr, while labels and text content are escaped as they are
 * inserted.
 */
#include "ui/form_frame.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "ui/layout.hpp"
#include "ui/markup.hpp"

namespace zorv::form {

namespace {

// Attribute values: escaped, and line breaks as character references so a
// multi-line placeholder stays one attribute line.
Html attr(std::string_view text) {
    // Escaping comes first, because the ampersand of a line break reference would itself be
    // escaped if the loop ran before it.
    const Html escaped(text);
    std::string out;
    out.reserve(escaped.str().size());
    for (char c : escaped.str()) {
        if (c == '\n') {
            out += "&#10;";
        } else if (c == '\r') {
            out += "&#13;";
        } else {
            out += c;
        }
    }
    // Marked as markup because it is escaped already; as a plain string it would be escaped a
    // second time on insertion.
    return Html::markup(std::move(out));
}

// An empty label writes nothing. Otherwise the label points at the field's name, which works
// because append_common_attributes gives the control that same text as its id.
void append_label(Html& out, const Field& field) {
    if (field.label.empty()) return;
    out += format_html(R"(<label for="{}" class="form-label">{}</label>
)",
                       attr(field.name), field.label);
}

// id, name and the shared optional attributes of a control.
void append_common_attributes(Html& out, const Field& field) {
    // Continues a start tag the caller has left open: each part begins with a space and none
    // closes the tag, so this has to run before the caller writes the closing bracket.
    out += format_html(R"( id="{}" name="{}")", attr(field.name), attr(field.name));
    if (!field.placeholder.empty())
        out += format_html(R"( placeholder="{}")", attr(field.placeholder));
    // Fixed attributes of the form's own description.
    if (!field.attributes.empty()) out += " "_html + Html::markup(field.attributes);
    if (field.required) out += " required"_html;
}

// When `selected` is absent or matches no option, nothing is marked and the browser shows the
// first option. That is why the empty option has to come before the others.
void append_options(Html& out, const Field& field) {
    std::vector<Html> lines;
    if (field.empty_option) lines.push_back(element("option", *field.empty_option, R"(value="")"));
    for (const Option& option : field.options) {
        const bool selected = field.selected && *field.selected == option.value;
        lines.push_back(format_html(R"(<option value="{}" {}>{}</option>)", attr(option.value),
                                    selected ? "selected"_html : Html(), option.label));
    }
    // The qualified name picks the join for markup, not this namespace's own `joined` for plain
    // strings.
    out += zorv::joined(lines, "\n");
}

// The boxes share one name, so the browser posts one name and value pair per ticked box, and
// nothing when none is ticked.
void append_checkbox_group(Html& out, const Field& field) {
    out += element("label", field.label, R"(class="form-label")") + "\n<div>\n"_html;
    std::vector<Html> boxes;
    for (const Option& option : field.options) {
        // Each box needs an id of its own for its label to tick the right one, and the shared name
        // cannot serve. Prefix "role-" and value "admin" give "role-admin".
        const Html id = attr(field.id_prefix + option.value);
        const bool checked = std::find(field.checked_values.begin(), field.checked_values.end(),
                                       option.value) != field.checked_values.end();
        boxes.push_back(format_html(
            R"(<div class="form-check form-check-inline"><input class="form-check-input" type="checkbox" name="{}" value="{}" id="{}"{}><label class="form-check-label" for="{}">{}</label></div>)",
            attr(field.name), attr(option.value), id, checked ? " checked"_html : Html(), id,
            option.label));
    }
    out += zorv::joined(boxes, "\n");
    out += "\n</div>\n"_html;
}

// The control with its label, without the surrounding block.
void append_control(Html& out, const Field& field) {
    // Input, TextArea, Select and Checkbox leave their start tag open, call
    // append_common_attributes and then close it, so the pieces of a case cannot be reordered. The
    // other controls skip that call, so `required`, the placeholder and the fixed attributes have
    // no effect on them.
    switch (field.control) {
        case Control::Input:
            append_label(out, field);
            out += format_html(R"(<input type="{}" class="form-control")", attr(field.input_type));
            append_common_attributes(out, field);
            out += format_html(R"( value="{}">
)",
                               attr(field.value));
            break;
        case Control::TextArea:
            append_label(out, field);
            out += R"(<textarea class="form-control")"_html;
            append_common_attributes(out, field);
            // The parser drops one line break right after the start tag; this
            // one, so a value that begins with a line break keeps it.
            out += format_html(" rows=\"{}\">\n{}</textarea>\n", std::to_string(field.text_rows),
                               field.value);
            break;
        case Control::Select:
            append_label(out, field);
            out += R"(<select class="form-select")"_html;
            append_common_attributes(out, field);
            out += ">\n"_html;
            append_options(out, field);
            out += "\n</select>\n"_html;
            break;
        case Control::Checkbox:
            out += R"(<div class="form-check">
<input type="checkbox" class="form-check-input")"_html;
            append_common_attributes(out, field);
            // A ticked box posts the text "true" and an unticked one posts nothing, so whatever
            // reads the form has to take a missing name as off.
            out += R"( value="true")"_html;
            if (field.checked) out += " checked"_html;
            out += format_html(R"(>
<label class="form-check-label" for="{}">{}</label>
</div>
)",
                               attr(field.name), field.label);
            break;
        case Control::CheckboxGroup:
            append_checkbox_group(out, field);
            break;
        case Control::Hidden:
            out += format_html(R"(<input type="hidden" id="{}" name="{}" value="{}">
)",
                               attr(field.name), attr(field.name), attr(field.value));
            break;
        case Control::Heading:
            out += element("h5", field.label, R"(class="mt-3")") + "\n"_html;
            break;
        case Control::PlainText:
            out += format_html(R"(<label class="form-label">{}</label>
<input type="hidden" name="{}" value="{}">
<p class="form-control-plaintext">{}</p>
)",
                               field.label, attr(field.name), attr(field.value), field.value);
            break;
    }
}

// Controls that get no block with a bottom margin. This is asked just for a full-width field alone
// in its row; in a row of columns a hidden field or heading gets its column like the rest.
bool is_bare(const Field& field) {
    return field.control == Control::Hidden || field.control == Control::Heading;
}

void append_row(Html& out, const Row& row) {
    // The size is tested before front() is called, which is undefined on an empty vector. A single
    // field with a width still takes the column path: width 6 alone gives a half-width column.
    if (row.size() == 1 && row.front().width == 0) {
        const Field& field = row.front();
        if (is_bare(field)) {
            append_control(out, field);
            return;
        }
        out += "<div class=\"mb-3\">\n"_html;
        append_control(out, field);
        out += "</div>\n"_html;
        return;
    }
    out += "<div class=\"row\">\n"_html;
    for (const Field& field : row) {
        // The width goes into the class name as it is, so fields sharing a row need col() with a
        // number from 1 to 12. Widths 8 and 4 fill one line of twelve.
        out += format_html("<div class=\"col-md-{} mb-3\">\n", std::to_string(field.width));
        // A lone checkbox lines up with the inputs beside it, below their labels.
        if (field.control == Control::Checkbox) out += "<div class=\"pt-md-4 mt-md-2\">\n"_html;
        append_control(out, field);
        // Closes the box opened under the same test above; the two tests must stay alike or the
        // div elements no longer balance.
        if (field.control == Control::Checkbox) out += "</div>\n"_html;
        out += "</div>\n"_html;
    }
    out += "</div>\n"_html;
}

}  // namespace

// What is not set here keeps the defaults of Field: optional, full width, no placeholder. Callers
// change that by chaining require(), col(), hint() or attrs() on the returned temporary.
Field input(std::string_view type, std::string_view name, std::string_view label,
            std::string value) {
    Field field;
    field.control = Control::Input;
    field.input_type = type;
    field.name = name;
    field.label = label;
    field.value = std::move(value);
    return field;
}

Field number(std::string_view name, std::string_view label, std::string value,
             std::string_view step) {
    Field field = input("number", name, label, std::move(value));
    // Step "0.01" becomes the attribute text step="0.01". That text is written unescaped, so the
    // step must be a fixed one, never a record's value. A later attrs() call replaces the whole
    // text, step included.
    if (!step.empty()) field.attributes = "step=\"" + std::string(step) + "\"";
    return field;
}

Field textarea(std::string_view name, std::string_view label, int rows, std::string value) {
    Field field;
    field.control = Control::TextArea;
    field.name = name;
    field.label = label;
    field.text_rows = rows;
    field.value = std::move(value);
    return field;
}

Field select(std::string_view name, std::string_view label, std::vector<Option> options,
             std::optional<std::string> selected, std::optional<std::string> empty_option) {
    Field field;
    field.control = Control::Select;
    field.name = name;
    field.label = label;
    field.options = std::move(options);
    field.selected = std::move(selected);
    field.empty_option = std::move(empty_option);
    return field;
}

Field record_select(std::string_view name, std::string_view label, std::vector<Option> options,
                    const std::optional<std::string>& selected, std::string empty_option) {
    // An absent or empty choice adds nothing, which leaves the empty option showing. Any other
    // unmatched choice is added before the list moves on to `select`, so append_options finds and
    // marks it: options "a" and "b" with choice "c" become "a", "b", "c" with "c" selected.
    if (selected && !selected->empty() &&
        std::none_of(options.begin(), options.end(),
                     [&](const Option& option) { return option.value == *selected; }))
        options.push_back({*selected, *selected});
    return select(name, label, std::move(options), selected, std::move(empty_option));
}

Field checkbox(std::string_view name, std::string_view label, bool checked) {
    Field field;
    field.control = Control::Checkbox;
    field.name = name;
    field.label = label;
    field.checked = checked;
    return field;
}

// `checked_values` are compared with the option values, not the labels; their order and duplicates
// make no difference.
Field checkbox_group(std::string_view name, std::string_view label, std::string_view id_prefix,
                     std::vector<Option> options, std::vector<std::string> checked_values) {
    Field field;
    field.control = Control::CheckboxGroup;
    field.name = name;
    field.label = label;
    field.id_prefix = id_prefix;
    field.options = std::move(options);
    field.checked_values = std::move(checked_values);
    return field;
}

Field hidden(std::string_view name, std::string value) {
    Field field;
    field.control = Control::Hidden;
    field.name = name;
    field.value = std::move(value);
    return field;
}

Field heading(std::string_view text) {
    Field field;
    field.control = Control::Heading;
    field.label = text;
    return field;
}

Field plain_text(std::string_view name, std::string_view label, std::string value) {
    Field field;
    field.control = Control::PlainText;
    field.name = name;
    field.label = label;
    field.value = std::move(value);
    return field;
}

// The separator goes before each item but the first: "a" and "b" with ", " give "a, b". An empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string render_form_body(const FormPage& page, const std::optional<std::string>& error) {
    Html out = "<nav aria-label=\"breadcrumb\">\n<ol class=\"breadcrumb\">\n"_html;
    for (const Crumb& crumb : page.crumbs) {
        out += format_html(R"(<li class="breadcrumb-item"><a href="{}">{}</a></li>
)",
                           attr(crumb.href), crumb.label);
    }
    out += format_html(R"(<li class="breadcrumb-item active" aria-current="page">{}</li>
</ol>
</nav>
<h1>{}</h1>
)",
                       page.title, page.title);
    // Presence decides, not content: an error that is present but empty still draws a box.
    if (error) out += element("div", *error, R"(class="alert alert-danger")") + "\n"_html;
    for (const std::string& warning : page.warnings)
        out += element("div", warning, R"(class="alert alert-warning")") + "\n"_html;

    out += format_html(R"(<form method="post" action="{}")", attr(page.action));
    // Fixed attributes of the form's own description.
    if (!page.form_attributes.empty()) out += " "_html + Html::markup(page.form_attributes);
    out += ">\n"_html;
    for (const Row& row : page.rows) append_row(out, row);
    // Built once and placed by either branch, in both cases before the form's end tag, so the
    // submit button belongs to the form. Cancel is a plain link and posts nothing.
    const Html buttons = format_html(R"(<button type="submit" class="btn btn-primary">{}</button>
<a href="{}" class="btn btn-secondary">Cancel</a>
)",
                                     page.submit_label, attr(page.cancel_href));
    if (page.buttons_in_box) {
        out += "<div class=\"d-flex gap-2\">\n"_html + buttons + "</div>\n"_html;
    } else {
        out += buttons;
    }
    out += "</form>\n"_html;
    return std::move(out).take();
}

std::string render_form_page(const FormPage& page, const std::optional<std::string>& error,
                             std::string_view user_name, std::string_view context,
                             std::string_view base_path, std::string_view script_nonce) {
    // An empty shell title falls back to the page title, which is how a RecordFormKind without
    // `shell_title` gets one.
    return render_layout(page.shell_title.empty() ? page.title : page.shell_title, user_name,
                         render_form_body(page, error), context, std::nullopt, std::nullopt,
                         base_path, script_nonce);
}

FormPage record_form_page(const RecordFormKind& kind, std::string_view context,
                          std::string_view base_path, const std::optional<std::string>& edit_sid,
                          std::vector<Row> rows) {
    // Base "/app", context "main" and plural "persons" give the list path "/app/c/main/persons".
    // The base path must not end in a slash, or the result has two in a row. The paths stay
    // unescaped here, as render_form_body escapes them.
    const std::string home = std::string(base_path) + "/c/" + std::string(context);
    const std::string list = home + "/" + std::string(kind.plural);
    FormPage page;
    page.title = edit_sid ? kind.edit_title : kind.new_title;
    page.shell_title = kind.shell_title;
    page.crumbs = {{"Home", home}, {std::string(kind.list_label), list}};
    // Sid "p1" gives an action ending in "/persons/p1/edit", no sid one ending in "/persons/new".
    // Presence alone decides, as for the title and button label, so an empty sid has to arrive as
    // absent; the edit_sid template sees to that.
    page.action = edit_sid ? list + "/" + *edit_sid + "/edit" : list + "/new";
    page.form_attributes = kind.form_attributes;
    page.rows = std::move(rows);
    page.submit_label = edit_sid ? kind.update_label : kind.create_label;
    page.cancel_href = list;
    page.buttons_in_box = kind.buttons_in_box;
    // `warnings` is still empty at this point; render_record_form fills it in before rendering.
    return page;
}

}  // namespace zorv::form
