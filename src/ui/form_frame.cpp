#include "ui/form_frame.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "server/html_escape.hpp"
#include "ui/layout.hpp"

namespace zorv::form {

namespace {

// Attribute values: escaped, and line breaks as character references so a
// multi-line placeholder stays one attribute line.
std::string attr(std::string_view text) {
    std::string escaped = html_escape(text);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        if (c == '\n') {
            out += "&#10;";
        } else if (c == '\r') {
            out += "&#13;";
        } else {
            out += c;
        }
    }
    return out;
}

void append_label(std::string& out, const Field& field) {
    if (field.label.empty()) return;
    out += R"(<label for=")";
    out += attr(field.name);
    out += R"(" class="form-label">)";
    out += html_escape(field.label);
    out += "</label>\n";
}

// id, name and the shared optional attributes of a control.
void append_common_attributes(std::string& out, const Field& field) {
    out += R"( id=")";
    out += attr(field.name);
    out += R"(" name=")";
    out += attr(field.name);
    out += '"';
    if (!field.placeholder.empty()) {
        out += R"( placeholder=")";
        out += attr(field.placeholder);
        out += '"';
    }
    if (!field.attributes.empty()) {
        out += ' ';
        out += field.attributes;
    }
    if (field.required) out += " required";
}

void append_options(std::string& out, const Field& field) {
    std::vector<std::string> lines;
    if (field.empty_option) {
        lines.push_back(R"(<option value="">)" + html_escape(*field.empty_option) + "</option>");
    }
    for (const Option& option : field.options) {
        const bool selected = field.selected && *field.selected == option.value;
        lines.push_back(R"(<option value=")" + attr(option.value) + "\" " +
                        (selected ? "selected" : "") + ">" + html_escape(option.label) +
                        "</option>");
    }
    out += joined(lines, "\n");
}

void append_checkbox_group(std::string& out, const Field& field) {
    out += R"(<label class="form-label">)";
    out += html_escape(field.label);
    out += "</label>\n<div>\n";
    std::vector<std::string> boxes;
    for (const Option& option : field.options) {
        const std::string id = attr(field.id_prefix + option.value);
        const bool checked = std::find(field.checked_values.begin(), field.checked_values.end(),
                                       option.value) != field.checked_values.end();
        boxes.push_back(
            R"(<div class="form-check form-check-inline"><input class="form-check-input" type="checkbox" name=")" +
            attr(field.name) + R"(" value=")" + attr(option.value) + R"(" id=")" + id + '"' +
            (checked ? " checked" : "") + R"(><label class="form-check-label" for=")" + id + "\">" +
            html_escape(option.label) + "</label></div>");
    }
    out += joined(boxes, "\n");
    out += "\n</div>\n";
}

// The control with its label, without the surrounding block.
void append_control(std::string& out, const Field& field) {
    switch (field.control) {
        case Control::Input:
            append_label(out, field);
            out += R"(<input type=")";
            out += attr(field.input_type);
            out += R"(" class="form-control")";
            append_common_attributes(out, field);
            out += R"( value=")";
            out += attr(field.value);
            out += "\">\n";
            break;
        case Control::TextArea:
            append_label(out, field);
            out += R"(<textarea class="form-control")";
            append_common_attributes(out, field);
            out += " rows=\"" + std::to_string(field.text_rows) + "\">";
            // The parser drops one line break right after the start tag; this
            // one, so a value that begins with a line break keeps it.
            out += '\n';
            out += html_escape(field.value);
            out += "</textarea>\n";
            break;
        case Control::Select:
            append_label(out, field);
            out += R"(<select class="form-select")";
            append_common_attributes(out, field);
            out += ">\n";
            append_options(out, field);
            out += "\n</select>\n";
            break;
        case Control::Checkbox:
            out += R"(<div class="form-check">
<input type="checkbox" class="form-check-input")";
            append_common_attributes(out, field);
            out += R"( value="true")";
            if (field.checked) out += " checked";
            out += R"(>
<label class="form-check-label" for=")";
            out += attr(field.name);
            out += "\">";
            out += html_escape(field.label);
            out += "</label>\n</div>\n";
            break;
        case Control::CheckboxGroup:
            append_checkbox_group(out, field);
            break;
        case Control::Hidden:
            out += R"(<input type="hidden" id=")";
            out += attr(field.name);
            out += R"(" name=")";
            out += attr(field.name);
            out += R"(" value=")";
            out += attr(field.value);
            out += "\">\n";
            break;
        case Control::Heading:
            out += R"(<h5 class="mt-3">)";
            out += html_escape(field.label);
            out += "</h5>\n";
            break;
        case Control::PlainText:
            out += R"(<label class="form-label">)";
            out += html_escape(field.label);
            out += "</label>\n";
            out += R"(<input type="hidden" name=")";
            out += attr(field.name);
            out += R"(" value=")";
            out += attr(field.value);
            out += "\">\n";
            out += R"(<p class="form-control-plaintext">)";
            out += html_escape(field.value);
            out += "</p>\n";
            break;
    }
}

bool is_bare(const Field& field) {
    return field.control == Control::Hidden || field.control == Control::Heading;
}

void append_row(std::string& out, const Row& row) {
    if (row.size() == 1 && row.front().width == 0) {
        const Field& field = row.front();
        if (is_bare(field)) {
            append_control(out, field);
            return;
        }
        out += "<div class=\"mb-3\">\n";
        append_control(out, field);
        out += "</div>\n";
        return;
    }
    out += "<div class=\"row\">\n";
    for (const Field& field : row) {
        out += "<div class=\"col-md-" + std::to_string(field.width) + " mb-3\">\n";
        // A lone checkbox lines up with the inputs beside it, below their labels.
        if (field.control == Control::Checkbox) out += "<div class=\"pt-md-4 mt-md-2\">\n";
        append_control(out, field);
        if (field.control == Control::Checkbox) out += "</div>\n";
        out += "</div>\n";
    }
    out += "</div>\n";
}

}  // namespace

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

Field checkbox(std::string_view name, std::string_view label, bool checked) {
    Field field;
    field.control = Control::Checkbox;
    field.name = name;
    field.label = label;
    field.checked = checked;
    return field;
}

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

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string checkbox_collector_script(std::string_view function_name, std::string_view group_name,
                                      std::string_view hidden_id) {
    return fmt::format(R"(<script>
function {}() {{
    const boxes = document.querySelectorAll('input[name="{}"]:checked');
    document.getElementById('{}').value = Array.from(boxes, function (box) {{
        return box.value;
    }}).join(',');
    return true;
}}
</script>
)",
                       function_name, group_name, hidden_id);
}

std::string render_form_body(const FormPage& page, const std::optional<std::string>& error) {
    std::string out;
    out += "<nav aria-label=\"breadcrumb\">\n<ol class=\"breadcrumb\">\n";
    for (const Crumb& crumb : page.crumbs) {
        out += R"(<li class="breadcrumb-item"><a href=")" + attr(crumb.href) + "\">" +
               html_escape(crumb.label) + "</a></li>\n";
    }
    out += R"(<li class="breadcrumb-item active" aria-current="page">)" + html_escape(page.title) +
           "</li>\n</ol>\n</nav>\n";
    out += "<h1>" + html_escape(page.title) + "</h1>\n";
    if (error) out += "<div class=\"alert alert-danger\">" + html_escape(*error) + "</div>\n";

    out += R"(<form method="post" action=")" + attr(page.action) + '"';
    if (!page.form_attributes.empty()) out += ' ' + page.form_attributes;
    out += ">\n";
    for (const Row& row : page.rows) append_row(out, row);
    const std::string buttons = R"(<button type="submit" class="btn btn-primary">)" +
                                html_escape(page.submit_label) + "</button>\n<a href=\"" +
                                attr(page.cancel_href) +
                                "\" class=\"btn btn-secondary\">Cancel</a>\n";
    if (page.buttons_in_box) {
        out += "<div class=\"d-flex gap-2\">\n" + buttons + "</div>\n";
    } else {
        out += buttons;
    }
    out += "</form>\n";
    out += page.after_form;
    return out;
}

std::string render_form_page(const FormPage& page, const std::optional<std::string>& error,
                             std::string_view user_name, std::string_view context,
                             std::string_view base_path) {
    return render_layout(page.shell_title.empty() ? page.title : page.shell_title, user_name,
                         render_form_body(page, error), context, std::nullopt, std::nullopt,
                         base_path);
}

FormPage record_form_page(const RecordFormKind& kind, std::string_view context,
                          std::string_view base_path, const std::optional<std::string>& edit_sid,
                          std::vector<Row> rows) {
    const std::string home = std::string(base_path) + "/c/" + std::string(context);
    const std::string list = home + "/" + std::string(kind.plural);
    FormPage page;
    page.title = edit_sid ? kind.edit_title : kind.new_title;
    page.shell_title = kind.shell_title;
    page.crumbs = {{"Home", home}, {std::string(kind.list_label), list}};
    page.action = edit_sid ? list + "/" + *edit_sid + "/edit" : list + "/new";
    page.form_attributes = kind.form_attributes;
    page.rows = std::move(rows);
    page.submit_label = edit_sid ? kind.update_label : kind.create_label;
    page.cancel_href = list;
    page.buttons_in_box = kind.buttons_in_box;
    return page;
}

}  // namespace zorv::form
