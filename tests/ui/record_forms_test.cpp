// What every record form shares: titles, action, breadcrumb, buttons, the
// error box, the shell around it, well-formed HTML; for each of the eleven
// record types in both modes.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ui/crm_forms.hpp"
#include "ui/external_checks.hpp"
#include "ui/form_fixtures.hpp"
#include "ui/form_test_support.hpp"
#include "ui/investment_forms.hpp"
#include "ui/project_forms.hpp"

namespace zorv {
namespace {

using test::count_of;

// The part of a rendering that the tests vary. The defaults let a test name only what it changes:
// {.edit = true} leaves the base path empty and shows no error.
struct FormRequest {
    bool edit = false;
    std::string base_path{};
    std::optional<std::string> error{};
};

// The expectations for one record type, together with the function that renders its form. The
// tests loop over these rows, so a new record type is covered by adding a row.
struct FormCase {
    // Doubles as the path segment of the links and as the label in failure messages. It can differ
    // from the visible list label: "persons" is shown as "People".
    std::string plural;
    std::string list_label;
    std::string new_title;
    std::string edit_title;
    std::string shell_title;  // empty: the page title
    std::string create_label;
    std::string update_label;
    // True when the buttons follow directly after the opening of a flex box; false when they are
    // the last thing before </form>.
    bool buttons_in_box;
    // The new form's values that are not empty: input values and the
    // selected option of selects.
    std::map<std::string, std::string> new_defaults;
    // The posted field names in page order (a checkbox group once).
    std::string field_order;
    // Hides the different parameter types behind one signature, so that a single loop can render
    // every form.
    std::function<std::string(const FormRequest&)> render;
};

// Fills the members every parameter record shares.
template <class Params>
Params common(Params params, const FormRequest& request) {
    // Works for any parameter type with these four members; a type lacking one fails to compile.
    // The record and selects set by the caller are left alone.
    params.context = "larkmoor";
    params.user_name = "Demo";
    params.base_path = request.base_path;
    params.error = request.error;
    return params;
}

// Returns the record to put into the form: nothing in new mode, which is how a renderer learns
// that it is creating, or the given view with a fixed sid in edit mode.
template <class View>
std::optional<View> stored(const FormRequest& request, View view) {
    if (!request.edit) return std::nullopt;
    // The edit action is expected to contain this same sid, as in /persons/s123/edit, so the two
    // must change together.
    view.sid = "s123";
    return view;
}

// Builds one row for each of the eleven record types. The rows are filled by position, so their
// values must stay in the order of FormCase's members; a member added in the middle shifts every
// row.
std::vector<FormCase> form_cases() {
    using R = const FormRequest&;
    return {
        {"persons",
         "People",
         "New Person",
         "Edit Person",
         "",
         "Save Person",
         "Save Person",
         false,
         {},
         "roles_list name description emails phones country company_sid person_role tags active",
         [](R r) {
             // The person form offers companies for its company_sid. No defaults are listed above,
             // so a new person starts with every checked control empty.
             return render_person_form(
                 common(PersonFormParams{.record = stored(r, PersonView{}),
                                         .selects = {.companies = test::companies()}},
                        r));
         }},
        {"companies",
         "Companies",
         "New Company",
         "Edit Company",
         "",
         "Save Company",
         "Save Company",
         false,
         {},
         "types_list name description country website founded stage sector company_type tags "
         "active",
         [](R r) {
             // The only form here that is given no records to choose from: none of its fields
             // refers to another record.
             return render_company_form(
                 common(CompanyFormParams{.record = stored(r, CompanyView{})}, r));
         }},
        {"contacts",
         "Contacts",
         "Log New Contact",
         "Edit Contact",
         "",
         "Save Contact",
         "Save Contact",
         false,
         {{"contact_type", "email"}, {"direction", "outbound"}},
         "person_sid company_sid contact_type direction contact_date subject summary "
         "follow_up_date follow_up_done author tags",
         [](R r) {
             // A new contact starts as an outbound email. Its title, "Log New Contact", also
             // breaks the "New ..." pattern of the others, which is why titles are spelled out and
             // not built from the type's name.
             return render_contact_form(common(
                 ContactFormParams{
                     .record = stored(r, ContactView{}),
                     .selects = {.persons = test::persons(), .companies = test::companies()}},
                 r));
         }},
        {"opportunities",
         "Opportunities",
         "New Opportunity",
         "Edit Opportunity",
         "",
         "Create Opportunity",
         "Update Opportunity",
         true,
         {{"opportunity_type", "investment"}, {"stage", "lead"}, {"currency", "EUR"}},
         "name opportunity_type description company_sid person_sid stage amount currency "
         "probability expected_close source owner lost_reason tags",
         [](R r) {
             // From this row on, the button label depends on the mode, "Create" or "Update", and
             // the buttons sit in their box.
             return render_opportunity_form(common(
                 OpportunityFormParams{
                     .record = stored(r, OpportunityView{}),
                     .selects = {.persons = test::persons(), .companies = test::companies()}},
                 r));
         }},
        {"deals",
         "Deals",
         "New Deal",
         "Edit Deal",
         "",
         "Create Deal",
         "Update Deal",
         true,
         {{"deal_type", "investment"}, {"currency", "EUR"}},
         "name deal_type description company_sid person_sid opportunity_sid amount currency "
         "close_date owner tags",
         [](R r) {
             // Three lists are passed, one for each reference among the fields: person, company
             // and opportunity.
             return render_deal_form(
                 common(DealFormParams{.record = stored(r, DealView{}),
                                       .selects = {.persons = test::persons(),
                                                   .companies = test::companies(),
                                                   .opportunities = test::opportunities()}},
                        r));
         }},
        {"contracts",
         "Contracts",
         "New Contract",
         "Edit Contract",
         "Contract Form",
         "Create Contract",
         "Update Contract",
         true,
         {{"status", "draft"}, {"currency", "eur"}},
         "name status description company_sid person_sid instrument_sid amount currency shares "
         "purpose signed_date fund_sid fee_monthly fee_success links tags",
         [](R r) {
             // The shell title is "Contract Form" in both modes, while the heading still follows
             // the mode. The default currency is the lower-case "eur", unlike the "EUR" of
             // opportunities, deals and projects; the comparison is exact, so the two spellings
             // are not interchangeable.
             return render_contract_form(
                 common(ContractFormParams{.record = stored(r, ContractView{}),
                                           .selects = {.companies = test::companies(),
                                                       .persons = test::persons(),
                                                       .instruments = test::instruments()}},
                        r));
         }},
        {"instruments",
         "Instruments",
         "New Instrument",
         "Edit Instrument",
         "Instrument Form",
         "Create Instrument",
         "Update Instrument",
         true,
         {{"instrument_type", "loan"}, {"status", "draft"}, {"currency", "eur"}},
         "name company_sid instrument_type status description amount currency interest start_date "
         "end_date maturity_date valuation_pre valuation_post valuation_cap discount share_price "
         "shares_pre shares_post shares_issued repayment tags",
         [](R r) {
             // Three selects or inputs start filled here: type, status and currency. Amounts,
             // dates and share counts are expected to be empty and not "0".
             return render_instrument_form(
                 common(InstrumentFormParams{.record = stored(r, InstrumentView{}),
                                             .selects = {.companies = test::companies()}},
                        r));
         }},
        {"transactions",
         "Transactions",
         "New Transaction",
         "Edit Transaction",
         "Transaction Form",
         "Create Transaction",
         "Update Transaction",
         true,
         {{"transaction_type", "investment"}, {"direction", "outbound"}, {"currency", "eur"}},
         "contract_sid transaction_type amount currency date description reference bank_account "
         "direction confirmed tags",
         [](R r) {
             // The contract is the only reference, so contracts are the only list. It also comes
             // first in the field order.
             return render_transaction_form(
                 common(TransactionFormParams{.record = stored(r, TransactionView{}),
                                              .selects = {.contracts = test::contracts()}},
                        r));
         }},
        {"projects",
         "Projects",
         "New Project",
         "Edit Project",
         "",
         "Create Project",
         "Update Project",
         true,
         {{"status", "planning"}, {"priority", "medium"}, {"currency", "EUR"}},
         "name description status priority company_sid owner_sid start_date target_date budget "
         "currency tags",
         [](R r) {
             // The view is default-built, so in edit mode the form shows a project with nothing
             // but a sid set by stored().
             return render_project_form(common(
                 ProjectFormParams{
                     .record = stored(r, ProjectView{}),
                     .selects = {.companies = test::companies(), .persons = test::persons()}},
                 r));
         }},
        {"milestones",
         "Milestones",
         "New Milestone",
         "Edit Milestone",
         "",
         "Create Milestone",
         "Update Milestone",
         true,
         {{"status", "not_started"}, {"priority", "medium"}},
         "name description project_sid owner_sid status priority due_date deliverables tags",
         [](R r) {
             // Milestones start as "not_started", whereas projects start as "planning" and tasks
             // as "backlog"; each has its own set of status words.
             return render_milestone_form(common(
                 MilestoneFormParams{
                     .record = stored(r, MilestoneView{}),
                     .selects = {.projects = test::projects(), .persons = test::persons()}},
                 r));
         }},
        {"tasks",
         "Tasks",
         "New Task",
         "Edit Task",
         "",
         "Create Task",
         "Update Task",
         true,
         {{"status", "backlog"}, {"priority", "medium"}},
         "name description project_sid milestone_sid assignee_sid status priority due_date "
         "estimated_hours tags",
         [](R r) {
             // Passes milestones beside projects and persons, as a task can point to all three.
             return render_task_form(
                 common(TaskFormParams{.record = stored(r, TaskView{}),
                                       .selects = {.projects = test::projects(),
                                                   .milestones = test::milestones(),
                                                   .persons = test::persons()}},
                        r));
         }},
    };
}

TEST(RecordForms, TitlesActionAndButtonsInBothModes) {
    for (const FormCase& f : form_cases()) {
        for (bool edit : {false, true}) {
            // Adds the record type and mode to each failure inside the loop; without it the
            // message would not tell which of the 22 renderings failed.
            SCOPED_TRACE(f.plural + (edit ? " edit" : " new"));
            std::string page = f.render({.edit = edit, .base_path = "/zorv"});
            const std::string& title = edit ? f.edit_title : f.new_title;
            // An empty shell title stands for the mode's own title. For contracts in edit mode the
            // page title is "Contract Form" and the heading "Edit Contract".
            const std::string shell = f.shell_title.empty() ? title : f.shell_title;
            // For persons this gives /zorv/c/larkmoor/persons; the action adds /new, or /s123/edit
            // in edit mode. The breadcrumb and the Cancel link both lead back to the list.
            const std::string list = "/zorv/c/larkmoor/" + f.plural;
            const std::string action = edit ? list + "/s123/edit" : list + "/new";
            const std::string button = edit ? f.update_label : f.create_label;

            EXPECT_NE(page.find("<title>" + shell + " - RedaDod</title>"), std::string::npos);
            EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos);
            // The three breadcrumb items are searched as one string, so their order and the line
            // breaks between them are checked as well. Only the last one, the current page, has no
            // link.
            EXPECT_NE(
                page.find(
                    "<li class=\"breadcrumb-item\"><a href=\"/zorv/c/larkmoor\">Home</a></li>\n"
                    "<li class=\"breadcrumb-item\"><a href=\"" +
                    list + "\">" + f.list_label +
                    "</a></li>\n"
                    "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                    title + "</li>"),
                std::string::npos);
            // The pattern ends with the quote after the action, so the form tag may carry further
            // attributes.
            EXPECT_NE(page.find("<form method=\"post\" action=\"" + action + "\""),
                      std::string::npos);
            EXPECT_EQ(count_of(page, "<form method=\"post\""), 1u);
            const std::string buttons = "<button type=\"submit\" class=\"btn btn-primary\">" +
                                        button + "</button>\n<a href=\"" + list +
                                        "\" class=\"btn btn-secondary\">Cancel</a>\n";
            // The markup around the buttons is part of the pattern, so it is their place in the
            // form that is checked and not just their presence.
            EXPECT_NE(page.find(f.buttons_in_box ? "<div class=\"d-flex gap-2\">\n" + buttons
                                                 : buttons + "</form>"),
                      std::string::npos);
            // Forms are not record pages: no chat or debug tools.
            EXPECT_NE(page.find("<body>\n"), std::string::npos);
            // No error was requested, so there must be no alert box at all, not even an empty one.
            EXPECT_EQ(page.find("alert alert-danger"), std::string::npos);
        }
    }
}

// One control as found in the page. The start tag is kept whole so that each test can read the
// attributes it needs.
struct FormControl {
    std::string element;  // input, select or textarea
    std::string tag;      // the start tag
    std::string name;
};

// The controls between <form ...> and </form>, in page order.
std::vector<FormControl> form_controls(const std::string& page) {
    // The search starts at the post form, so controls elsewhere in the page, before or after it,
    // are left out.
    std::size_t begin = page.find("<form method=\"post\"");
    std::size_t end = page.find("</form>", begin);
    std::vector<FormControl> controls;
    // Steps from one "<" to the next. When no further one exists, find returns npos, which is not
    // below end, and the loop stops.
    for (std::size_t at = page.find('<', begin + 1); at < end; at = page.find('<', at + 1)) {
        for (std::string element : {"input", "select", "textarea"}) {
            // The blank after the element name demands a start tag with attributes: "<select "
            // matches, while "</select>" and "<option " do not. Buttons are skipped too.
            if (page.compare(at + 1, element.size() + 1, element + " ") != 0) continue;
            // Takes the first ">" as the end of the tag, which relies on ">" being escaped inside
            // attribute values.
            std::string tag = page.substr(at, page.find('>', at) + 1 - at);
            controls.push_back({element, tag, test::attribute_value(tag, "name")});
        }
    }
    return controls;
}

TEST(RecordForms, NewFormIsEmptyButForItsDefaults) {
    for (const FormCase& f : form_cases()) {
        std::string page = f.render({.edit = false});
        std::vector<FormControl> controls = form_controls(page);
        // Without this check a form whose controls were not found would pass, as the loop below
        // would have nothing to compare.
        ASSERT_FALSE(controls.empty()) << f.plural;
        for (const FormControl& c : controls) {
            SCOPED_TRACE(f.plural + " " + c.name);
            auto it = f.new_defaults.find(c.name);
            // A control without an entry in new_defaults must be empty, so a default newly added
            // to a form has to be entered in its row.
            const std::string expected = it == f.new_defaults.end() ? "" : it->second;
            const std::string type = test::attribute_value(c.tag, "type");
            // For a select, empty means that no option is marked as selected. A default means
            // exactly one marked option: a new deal gives {"investment"} for deal_type.
            if (c.element == "select") {
                std::string id = test::attribute_value(c.tag, "id");
                EXPECT_EQ(test::selected_options(page, id),
                          expected.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{expected});
            } else if (c.element == "textarea") {
                // Textareas are expected to be empty for every type; new_defaults is not consulted
                // for them.
                EXPECT_EQ(test::textarea_text(page, test::attribute_value(c.tag, "id")), "");
            } else if (type != "checkbox") {
                // Checkboxes are left out because their value attribute is what gets posted when
                // the box is ticked and says nothing about whether it is ticked. Other inputs,
                // hidden ones included, are compared.
                EXPECT_EQ(test::attribute_value(c.tag, "value"), expected);
            }
        }
    }
}

TEST(RecordForms, FieldsInPageOrder) {
    for (const FormCase& f : form_cases()) {
        std::string names;
        std::string last;
        // Uses edit mode; the field order is listed once for each type and not by mode.
        for (const FormControl& c : form_controls(f.render({.edit = true}))) {
            // Only neighbours with the same name are merged. A name that came back later in the
            // form would be listed again and fail the comparison.
            if (c.name == last) continue;  // the next box of a checkbox group
            names += (names.empty() ? "" : " ") + c.name;
            last = c.name;
        }
        EXPECT_EQ(names, f.field_order) << f.plural;
    }
}

TEST(RecordForms, EmptyBasePathGivesRootedLinks) {
    for (const FormCase& f : form_cases()) {
        std::string page = f.render({.edit = false, .base_path = ""});
        // An empty base path must add nothing before the first slash: the new person form posts to
        // /c/larkmoor/persons/new, not to a relative path or one starting with two slashes.
        EXPECT_NE(page.find("action=\"/c/larkmoor/" + f.plural + "/new\""), std::string::npos)
            << f.plural;
        EXPECT_NE(
            page.find("<a href=\"/c/larkmoor/" + f.plural + "\" class=\"btn btn-secondary\">"),
            std::string::npos)
            << f.plural;
    }
}

TEST(RecordForms, ErrorShownOnceAboveTheFormAndEscaped) {
    for (const FormCase& f : form_cases()) {
        // The message holds "<", ">" and "&", so text put in unescaped would not match the box
        // below.
        std::string page =
            f.render({.edit = true, .base_path = "", .error = "Failed to save: <timeout> & more"});
        const std::string box =
            "<div class=\"alert alert-danger\">Failed to save: &lt;timeout&gt; &amp; more</div>";
        // Counts the class and not the whole box, so a second alert with other text would be
        // noticed too.
        EXPECT_EQ(count_of(page, "alert alert-danger"), 1u) << f.plural;
        std::size_t at = page.find(box);
        // Stops the test here if the box is missing, since the order checks below need a real
        // position.
        ASSERT_NE(at, std::string::npos) << f.plural;
        // Together with the next check this places the box between the heading and the form.
        EXPECT_LT(page.find("</h1>"), at) << f.plural;
        EXPECT_LT(at, page.find("<form method=\"post\"")) << f.plural;
    }
}

TEST(RecordForms, EveryControlHasItsLabelAndUniqueId) {
    for (const FormCase& f : form_cases()) {
        std::string page = f.render({.edit = true});
        std::vector<std::string> ids = test::all_ids(page);
        // Sorting puts equal ids side by side, where adjacent_find can see them; it returns the
        // end when there is no pair. Ids of the whole page are compared, the shell's included, as
        // a label's "for" must lead to one element.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << f.plural;
        // Starts at the ">" that closes the form tag, so an id on the form itself is not taken for
        // a control that needs a label.
        std::size_t form = page.find('>', page.find("<form method=\"post\""));
        std::size_t end = page.find("</form>", form);
        std::string body = page.substr(form, end - form);
        // Every element with an id inside the form is treated as a control. One that is only there
        // for layout would fail here if given an id.
        for (const std::string& id : test::all_ids(body)) {
            // Hidden inputs are never seen by the user and so need no label.
            if (test::attribute_value(test::start_tag(body, id), "type") == "hidden") continue;
            EXPECT_NE(body.find("for=\"" + id + "\""), std::string::npos) << f.plural << " " << id;
            // An id normally equals the posted name. Checkbox groups are the exception: their
            // boxes share one name but need separate ids, so ids starting with "role_" post as
            // person_role and those starting with "type_" as company_type.
            EXPECT_EQ(test::attribute_value(test::start_tag(body, id), "name"),
                      id.rfind("role_", 0) == 0   ? "person_role"
                      : id.rfind("type_", 0) == 0 ? "company_type"
                                                  : id)
                << f.plural << " " << id;
        }
    }
}

TEST(RecordForms, WellFormedHtml) {
    // Skipping returns from the test at once and reports it as skipped, so a machine without the
    // tool neither fails nor appears to have checked anything.
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    for (const FormCase& f : form_cases()) {
        for (bool edit : {false, true}) {
            // An error is passed in both modes so that the markup of the alert box is checked
            // along with the rest.
            std::string page = f.render({.edit = edit, .base_path = "/zorv", .error = "oops"});
            // Comparing with an empty list, and not just testing for emptiness, makes a failure
            // print the problems that were found.
            EXPECT_EQ(test::tidy_problems(page), std::vector<std::string>{})
                << f.plural << (edit ? " edit" : " new");
        }
    }
}

}  // namespace
}  // namespace zorv
