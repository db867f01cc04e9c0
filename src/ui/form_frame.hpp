#pragma once
// The create/edit form frame shared by every record form and the admin user
// form: breadcrumb, heading, error box, the form with its fields and its
// submit and Cancel buttons, inside the page shell. A form is described by
// its fields (rows of `form::Field`), built from the record it shows; the
// frame writes them, escaping every value.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/enums.hpp"
#include "ui/number_format.hpp"

namespace zorv::form {

struct Option {
    std::string value;
    std::string label;
};

enum class Control {
    Input,          // <input type=...>
    TextArea,       // <textarea>
    Select,         // <select> with options
    Checkbox,       // one checkbox, "checked" when set
    CheckboxGroup,  // inline checkboxes sharing one name
    Hidden,         // <input type="hidden">, no label, no wrapper
    Heading,        // an <h5> between the fields
    PlainText,      // a read-only value: hidden input plus the value as text
};

// One control with its label. `name` is both its id and its name. Texts are
// plain: the frame escapes them when it writes the page.
struct Field {
    Control control = Control::Input;
    std::string name;
    std::string label;
    std::string input_type = "text";
    std::string value;
    bool required = false;
    std::string placeholder;
    // Further fixed attributes (step, min, max, maxlength), written as given.
    std::string attributes;
    int text_rows = 0;
    // Select: the label of a first option with the empty value, if any.
    std::optional<std::string> empty_option;
    std::vector<Option> options;
    std::optional<std::string> selected;
    bool checked = false;
    std::vector<std::string> checked_values;
    std::string id_prefix;
    // Column width in twelfths inside its row; 0 for a full-width field.
    int width = 0;

    Field&& col(int w) && {
        width = w;
        return std::move(*this);
    }
    Field&& require() && {
        required = true;
        return std::move(*this);
    }
    Field&& hint(std::string text) && {
        placeholder = std::move(text);
        return std::move(*this);
    }
    Field&& attrs(std::string text) && {
        attributes = std::move(text);
        return std::move(*this);
    }
};

// One row of the form: a single full-width field, or fields in columns.
using Row = std::vector<Field>;

Field input(std::string_view type, std::string_view name, std::string_view label,
            std::string value);
inline Field text(std::string_view name, std::string_view label, std::string value) {
    return input("text", name, label, std::move(value));
}
inline Field date(std::string_view name, std::string_view label, std::string value) {
    return input("date", name, label, std::move(value));
}
// A number input; `step` empty for none.
Field number(std::string_view name, std::string_view label, std::string value,
             std::string_view step);
Field textarea(std::string_view name, std::string_view label, int rows, std::string value);
Field select(std::string_view name, std::string_view label, std::vector<Option> options,
             std::optional<std::string> selected,
             std::optional<std::string> empty_option = std::nullopt);
// A select of linked records (`record_options`) with a first empty option.
// A current choice that no option has (a record the list could not load, or
// one the store no longer holds) is kept as an option of its own, labelled
// by its sid, so the form posts it back and a save never drops a link the
// form did not show.
Field record_select(std::string_view name, std::string_view label, std::vector<Option> options,
                    const std::optional<std::string>& selected, std::string empty_option);
Field checkbox(std::string_view name, std::string_view label, bool checked);
Field checkbox_group(std::string_view name, std::string_view label, std::string_view id_prefix,
                     std::vector<Option> options, std::vector<std::string> checked_values);
Field hidden(std::string_view name, std::string value);
Field heading(std::string_view text);
Field plain_text(std::string_view name, std::string_view label, std::string value);

// --- Values -------------------------------------------------------------------

std::string joined(const std::vector<std::string>& items, std::string_view separator);
inline std::string or_empty(const std::optional<std::string>& text) {
    return text.value_or("");
}
inline std::string or_empty(const std::optional<double>& value) {
    return value ? format_shortest(*value) : std::string();
}
template <std::integral T>
std::string or_empty(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string();
}

// The "Tags (comma-separated)" field of every record form.
inline Field tags(const std::vector<std::string>& values, std::string_view placeholder) {
    return text("tags", "Tags (comma-separated)", joined(values, ", "))
        .hint(std::string(placeholder));
}

// The sid of the record an edit form shows; none for the new form. A record
// without a sid is one not stored yet (posted values shown again after a
// failed create): it gets the new form, whose action creates it, because an
// edit action with an empty id leads nowhere and would lose the input.
template <class View>
std::optional<std::string> edit_sid(const std::optional<View>& record) {
    if (!record || record->sid.empty()) return std::nullopt;
    return record->sid;
}

// Every member of the enumeration with its form label, in declaration order.
template <WordEnum E>
std::vector<Option> enum_options() {
    std::vector<Option> options;
    for (E member : enum_members<E>()) {
        options.push_back({std::string(enum_word(member)), std::string(enum_label(member))});
    }
    return options;
}

// The given members, in the given order.
template <WordEnum E>
std::vector<Option> enum_options(std::initializer_list<E> members) {
    std::vector<Option> options;
    for (E member : members) {
        options.push_back({std::string(enum_word(member)), std::string(enum_label(member))});
    }
    return options;
}

template <WordEnum E>
std::vector<std::string> enum_word_list(const std::vector<E>& members) {
    std::vector<std::string> words;
    for (E member : members) words.emplace_back(enum_word(member));
    return words;
}

// One option per record, valued by its sid and labelled by `label(record)`.
template <class Record, class Label>
std::vector<Option> record_options(const std::vector<Record>& records, Label label) {
    std::vector<Option> options;
    options.reserve(records.size());
    for (const Record& record : records)
        options.push_back({record.sid, std::string(label(record))});
    return options;
}

template <class Record>
std::vector<Option> record_options(const std::vector<Record>& records) {
    return record_options(records, [](const Record& r) -> const std::string& { return r.name; });
}

// --- The frame ----------------------------------------------------------------

struct Crumb {
    std::string label;
    std::string href;  // unescaped
};

struct FormPage {
    std::string title;          // breadcrumb's active item and the <h1>
    std::string shell_title;    // handed to the page shell
    std::vector<Crumb> crumbs;  // before the active item
    std::string action;         // unescaped
    // Fixed attributes of the <form> element after method and action.
    std::string form_attributes;
    std::vector<Row> rows;
    std::string submit_label;
    std::string cancel_href;  // unescaped
    // Submit and Cancel together in a "d-flex gap-2" box, or directly in the form.
    bool buttons_in_box = true;
    // Below the error box, one warning box each (a select list that could
    // not be loaded).
    std::vector<std::string> warnings;
};

// The page body: breadcrumb, heading, error box, warning boxes, form.
std::string render_form_body(const FormPage& page, const std::optional<std::string>& error);

// The body inside the page shell (no entity type or id).
std::string render_form_page(const FormPage& page, const std::optional<std::string>& error,
                             std::string_view user_name, std::string_view context,
                             std::string_view base_path, std::string_view script_nonce);

// What distinguishes one record type's form page; see record_form_page.
struct RecordFormKind {
    std::string_view plural;      // "persons": the path word
    std::string_view list_label;  // "People": the breadcrumb's list entry
    std::string_view new_title;
    std::string_view edit_title;
    std::string_view shell_title;  // empty: the page title
    std::string_view create_label;
    std::string_view update_label;
    bool buttons_in_box = true;
    std::string_view form_attributes = {};
};

// The frame of a record form: the new form when `edit_sid` is absent,
// otherwise the edit form of the record with that sid. The action and the
// breadcrumb and Cancel links lie under {base}/c/{context}/{plural}.
FormPage record_form_page(const RecordFormKind& kind, std::string_view context,
                          std::string_view base_path, const std::optional<std::string>& edit_sid,
                          std::vector<Row> rows);

// The members every form parameter record shares.
template <class Params>
std::string render_record_form(const RecordFormKind& kind, const Params& params,
                               const std::optional<std::string>& edit_sid, std::vector<Row> rows) {
    FormPage page =
        record_form_page(kind, params.context, params.base_path, edit_sid, std::move(rows));
    page.warnings = params.warnings;
    return render_form_page(page, params.error, params.user_name, params.context, params.base_path,
                            params.script_nonce);
}

}  // namespace zorv::form
