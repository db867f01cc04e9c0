// The record-page mechanism beyond what the person pages use: a type whose
// form lacks some stored members, whose update reads the stored record,
// whose form has no select lists, whose list loads more than its records and
// draws content around its table, and which draws its own card.

#include "pages/record_pages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pages/related_grids.hpp"
#include "pages_test_app.hpp"
#include "server/test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::record_pages_test {
namespace {

using namespace pages;
using Methods = std::vector<std::string>;

constexpr std::string_view kContext = "larkmoor";

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(RecordPages, OnlyAValidSidOtherThanTheNewRecordSidCanNameAStoredRecord) {
    for (const char* id : {"00ab", "zzzzzz", "0001", "00000"})
        EXPECT_TRUE(is_stored_record_id(id)) << id;
    for (const char* id : {"0000", "", "abc", "abcdefg", "ABCD", "ab-c", "ab cd", "%30000"})
        EXPECT_FALSE(is_stored_record_id(id)) << id;
}

TEST(RelatedGrids, AnEmptyGridIsHiddenOrShownWithItsCount) {
    const PageLinks links("", "larkmoor");
    EXPECT_EQ(related_grid(kDealsGrid, std::vector<DealView>{}, links).str(), "");
    const std::string shown = related_grid(kMilestonesGrid, std::vector<MilestoneView>{}, links,
                                           WhenEmpty::ShownWithCount)
                                  .str();
    EXPECT_TRUE(contains(shown, "<i class=\"bi bi-flag\"></i> Milestones (0)")) << shown;
    EXPECT_TRUE(contains(shown, "<tbody></tbody>")) << shown;
    const std::string rows =
        related_grid(kDealsGrid.titled("Won"),
                     std::vector<DealView>{{.sid = "00d1", .name = "<D>", .close_date = "2024"},
                                           {.sid = "00d2", .name = "E"}},
                     links)
            .str();
    EXPECT_TRUE(contains(rows, "Won (2)"));
    EXPECT_TRUE(contains(rows,
                         "<tr><td><a href=\"/c/larkmoor/deals/00d1\">00d1</a></td>"
                         "<td>&lt;D&gt;</td><td>2024</td></tr>\n<tr>"))
        << rows;
}

// --- A test record type on contacts --------------------------------------------------

// Its form carries neither the contract, opportunity nor deal of a contact,
// and its build sees the stored record.
constexpr FormRule<ContactView> kNoteForm[] = {
    none_when_empty<&ContactView::person_sid>("person_sid"),
    enum_word<&ContactView::contact_type, ContactType::Other>("contact_type"),
    required_date<&ContactView::contact_date>("contact_date", "Date is required", "When"),
    none_when_empty<&ContactView::subject>("subject"),
};

void finish_note(ContactView& note, const PostedForm<ContactView>&,
                 const BuildInputs<ContactView>& in) {
    note.summary = in.stored ? "was " + in.stored->subject.value_or("-") : "new";
}

std::optional<std::string> check_note(const PostedForm<ContactView>& form) {
    if (form.value("subject") == "bad") return "Bad subject";
    return std::nullopt;
}

std::string render_note_form(const FormInputs<ContactView>& in) {
    return "form of " +
           (in.record ? "[" + in.record->sid + " " + in.record->subject.value_or("-") + "]"
                      : std::string("none")) +
           " error " + in.error.value_or("none");
}

// The list loads the persons besides its notes.
struct NoteListExtra {
    std::size_t persons = 0;
};
NoteListExtra load_note_extra(Store& store, std::string_view context) {
    auto persons = load_all_persons(store, context);
    return {.persons = persons ? persons->size() : 0};
}

Html note_cells(const ListRow<ContactView, NoteListExtra>& row) {
    return td(row.record.subject.value_or(""));
}
std::string note_row_attributes(const ListRow<ContactView, NoteListExtra>& row) {
    return "data-type=\"" + html_escape(enum_word(row.record.contact_type)) + "\"";
}
Html note_count(const ListInputs<ContactView, NoteListExtra>& list) {
    return Html(std::to_string(list.records.size()) + " notes, " +
                std::to_string(list.extra.persons) + " persons");
}
Html note_script(const ListInputs<ContactView, NoteListExtra>&) {
    return "<script>filter()</script>"_html;
}

// Notes draw their own list heading bar and detail card.
Html note_bar(const PageLinks& links) {
    return "<div id=\"own-bar\">"_html + link(links.home() + "/notes/new", "Add") + "</div>"_html;
}

DetailContent note_detail(const DetailInputs<ContactView>& in) {
    return {.title = "Note " + in.record.sid,
            .leading_crumbs = {{.label = "Home", .href = in.links.home()}},
            .last_crumb = in.record.subject.value_or(""),
            .card = two_column_card({.heading = "<h4>"_html + Html(in.record.sid) + "</h4>"_html,
                                     .header_end = "<b>end</b>"_html,
                                     .left = labelled("Subject:", in.record.subject.value_or("")),
                                     .right = labelled("Date:", in.record.contact_date),
                                     .footer = source_footer(in)}),
            .below_card = {"<p id=\"below\"></p>"_html}};
}

constexpr std::string_view kNoteColumns[] = {"ID", "Subject"};
constexpr std::string_view kNoteFinished[] = {"summary"};

constexpr auto kNotePages = checked(RecordPages<ContactView, NoSelects, NoteListExtra>{
    .words = {.plural = "notes",
              .not_found = "Note not found",
              .update_failed = "Failed to update note: {}"},
    .list = {.title = "Notes",
             .columns = kNoteColumns,
             .cells = &note_cells,
             .row_attributes = &note_row_attributes,
             .before_table = &note_count,
             .after_table = &note_script,
             .load_extra = &load_note_extra,
             .heading_bar = &note_bar},
    .detail = &note_detail,
    .form = kNoteForm,
    .check = &check_note,
    .finish = &finish_note,
    .finished_members = kNoteFinished,
    .update_reads_stored = true,
    .render_form = &render_note_form,
});

// A description whose texts are incomplete is not `complete()`; `checked`
// refuses it when the program is compiled.
static_assert(!RecordPages<ContactView>{
    .list = {.title = "Notes",
             .new_label = "New",
             .columns = kNoteColumns,
             .cells = +[](const ListRow<ContactView>&) { return Html(); }},
    .detail = &note_detail,
    .form = {},
    .render_form = &render_note_form}
                   .complete());

class NotePages : public ::testing::Test {
  protected:
    std::string store_note(const ContactView& note) {
        auto sid = save_contact(app_.store(), note, kContext);
        EXPECT_TRUE(sid) << sid.error().text();
        return sid ? *sid : std::string();
    }
    ContactView stored_note(const std::string& sid) {
        auto note = get_contact(app_.store(), sid, kContext);
        EXPECT_TRUE(note) << note.error().text();
        return note ? *note : ContactView{};
    }

    testing::PagesApp app_{[](Router& router) { register_record_pages(router, kNotePages); }};
};

const ContactView kStoredNote{.person_sid = "00p1",
                              .contract_sid = "00n1",
                              .opportunity_sid = "00o1",
                              .deal_sid = "00d1",
                              .subject = "old",
                              .contact_date = "2024-01-15"};

TEST_F(NotePages, UpdateKeepsWhatItsFormDoesNotCarryFromItsOwnReadAndReplacesTheRest) {
    const std::string sid = store_note(kStoredNote);
    app_.calls().clear();
    const auto r = app_.post("/c/larkmoor/notes/" + sid + "/edit",
                             "contact_type=call&contact_date=2024-02-01&subject=new");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(testing::header_of(r, "location"), "/c/larkmoor/notes/" + sid);
    // The update's own read serves the kept members: one read, one write.
    EXPECT_EQ(app_.calls().methods(), (Methods{"contact.get", "contact.set"}));
    const ContactView note = stored_note(sid);
    EXPECT_EQ(note.subject, "new");
    EXPECT_EQ(note.contact_date, "2024-02-01");
    EXPECT_EQ(note.summary, "was old");  // the build saw the stored record
    EXPECT_EQ(note.contract_sid, "00n1");
    EXPECT_EQ(note.opportunity_sid, "00o1");
    EXPECT_EQ(note.deal_sid, "00d1");
    EXPECT_EQ(note.person_sid, std::nullopt);  // carried by the form, posted as none
}

TEST_F(NotePages, CreateBuildsWithoutAStoredRecordAndKeepsNothing) {
    const auto r =
        app_.post("/c/larkmoor/notes/new", "contact_type=call&contact_date=2024-02-01&subject=s");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(testing::header_of(r, "location"), "/c/larkmoor/notes");
    EXPECT_EQ(app_.calls().methods(), (Methods{"contact.set"}));
    auto notes = load_all_contacts(app_.store(), kContext);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0].summary, "new");
    EXPECT_EQ((*notes)[0].contract_sid, std::nullopt);
}

TEST_F(NotePages, TheChecksRunRequiredThenOwnThenDatesAndReadNoSelects) {
    const std::string sid = store_note(kStoredNote);
    app_.calls().clear();
    EXPECT_EQ(app_.get("/c/larkmoor/notes/new").body, "form of none error none");
    EXPECT_TRUE(app_.calls().methods().empty());
    EXPECT_EQ(app_.get("/c/larkmoor/notes/" + sid + "/edit").body,
              "form of [" + sid + " old] error none");
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"contact_date=+&subject=bad", "Date is required"},
        {"contact_date=soon&subject=bad", "Bad subject"},
        {"contact_date=soon&subject=ok", "When must be a date (YYYY-MM-DD)"},
    };
    // The refused form comes back with the posted values.
    for (const Case& c : cases) {
        const std::string subject = c.body.substr(c.body.find("subject=") + 8);
        EXPECT_EQ(app_.post("/c/larkmoor/notes/new", c.body).body,
                  "form of [ " + subject + "] error " + c.message);
        app_.calls().clear();
        EXPECT_EQ(app_.post("/c/larkmoor/notes/" + sid + "/edit", c.body).body,
                  "form of [" + sid + " " + subject + "] error " + c.message);
        EXPECT_EQ(app_.calls().methods(), (Methods{"contact.get"}));
    }
    // A record the store does not hold gets the new form; one whose read the
    // store failed keeps its edit form, so posting it again creates nothing.
    EXPECT_EQ(app_.post("/c/larkmoor/notes/zzzz/edit", cases[1].body).body,
              "form of [ bad] error Bad subject");
    app_.calls().fail("contact.get");
    EXPECT_EQ(app_.post("/c/larkmoor/notes/" + sid + "/edit", cases[1].body).body,
              "form of [" + sid + " bad] error Bad subject");
    app_.calls().fail_nothing();
    EXPECT_EQ(stored_note(sid).subject, "old");
}

TEST_F(NotePages, AListLoadsMoreThanItsRecordsAndDrawsAroundItsTable) {
    const std::string sid = store_note(kStoredNote);
    ASSERT_TRUE(save_person(app_.store(), PersonView{.name = "P"}, kContext));
    app_.calls().clear();
    const auto list = app_.get("/c/larkmoor/notes", "/p");
    EXPECT_EQ(app_.calls().methods(),
              (Methods{"contact.list", "contact.get", "person.list", "person.get"}));
    EXPECT_TRUE(contains(list.body,
                         "<div id=\"own-bar\"><a href=\"/p/c/larkmoor/notes/new\">Add</a></div>\n"
                         "1 notes, 1 persons\n<div class=\"table-responsive\" tabindex=\"0\" "
                         "role=\"region\" aria-label=\"Notes\">"))
        << list.body;
    EXPECT_TRUE(contains(
        list.body, "<tr data-type=\"email\"><td><a href=\"/p/c/larkmoor/notes/" + sid + "\">"));
    EXPECT_TRUE(contains(list.body, "</table>\n</div>\n<script>filter()</script>\n"));
}

TEST_F(NotePages, ATypeMayDrawItsOwnCardAndEndItsBreadcrumbInTheName) {
    const std::string sid = store_note(kStoredNote);
    const auto detail = app_.get("/c/larkmoor/notes/" + sid);
    EXPECT_TRUE(contains(detail.body,
                         "<li class=\"breadcrumb-item\"><a href=\"/c/larkmoor\">Home</a>"
                         "</li>\n<li class=\"breadcrumb-item\"><a "
                         "href=\"/c/larkmoor/notes\">Notes</a></li>\n"
                         "<li class=\"breadcrumb-item active\" aria-current=\"page\">old</li>"));
    EXPECT_TRUE(contains(detail.body,
                         "<div class=\"card mb-4\">\n<div class=\"card-header d-flex "
                         "justify-content-between\">\n<h4>" +
                             sid + "</h4>\n<div><b>end</b></div>\n</div>"));
    EXPECT_TRUE(contains(detail.body,
                         "<div class=\"col-md-8\">\n<p><strong>Subject:</strong> "
                         "old</p>\n</div>\n<div class=\"col-md-4\">\n"
                         "<p><strong>Date:</strong> 2024-01-15</p>"));
    EXPECT_TRUE(contains(detail.body, "/c/larkmoor/notes/" + sid + "/edit"));  // the footer
    EXPECT_TRUE(contains(detail.body, "\n<p id=\"below\"></p>\n"));
    EXPECT_FALSE(contains(detail.body, "<dl class=\"row\">"));
    EXPECT_EQ(app_.get("/c/larkmoor/notes/zzzz").body, "Note not found");
}

TEST_F(NotePages, AnUpdateOfAnUnreadableIdFailsWithoutCreatingIt) {
    const auto r =
        app_.post("/c/larkmoor/notes/zzzz/edit", "contact_type=call&contact_date=2024-02-01");
    EXPECT_EQ(r.status, 200);
    // The update's read failed, so the save reads for the kept members and
    // fails as that read does.
    EXPECT_EQ(app_.calls().methods(), (Methods{"contact.get", "contact.get"}));
    EXPECT_TRUE(r.body.starts_with(
        "form of [zzzz -] error Failed to update note: Not found: Contact with id 'zzzz'"))
        << r.body;
    auto notes = load_all_contacts(app_.store(), kContext);
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->empty());
}

}  // namespace
}  // namespace zorv::record_pages_test
