// The record-page mechanism beyond what the person pages use: a type whose
// form lacks some stored members, whose update reads the stored record, and
// whose form has no select lists.

#include "pages/record_pages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pages/crm/crm_form_bodies.hpp"
#include "pages/form_values.hpp"
#include "pages_test_app.hpp"
#include "server/test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"

namespace zorv {
namespace {

using pages::BuildInputs;
using pages::DetailContent;
using pages::DetailInputs;
using pages::FormInputs;
using pages::NoSelects;
using pages::PageLinks;

constexpr std::string_view kContext = "larkmoor";

TEST(RecordPages, OnlyAValidSidOtherThanTheNewRecordSidCanNameAStoredRecord) {
    for (const char* id : {"00ab", "zzzzzz", "0001", "00000"})
        EXPECT_TRUE(pages::is_stored_record_id(id)) << id;
    for (const char* id : {"0000", "", "abc", "abcdefg", "ABCD", "ab-c", "ab cd", "%30000"})
        EXPECT_FALSE(pages::is_stored_record_id(id)) << id;
}

// A test record type on contacts: its form carries neither the contract,
// opportunity nor deal of a contact, and its build sees the stored record.
ContactView build_note(const ContactForm& form, const BuildInputs<ContactView>& in) {
    ContactView note{.sid = in.sid,
                     .subject = pages::non_empty(form.subject),
                     .contact_date = form.contact_date};
    note.summary = in.stored ? "was " + in.stored->subject.value_or("-") : "new";
    return note;
}

std::string render_note_form(const FormInputs<ContactView, NoSelects>& in) {
    return "form of " + (in.record ? "[" + in.record->sid + "]" : std::string("none")) + " error " +
           in.error.value_or("none");
}

std::string note_cells(const ContactView& note, const PageLinks&) {
    return "<td>" + note.subject.value_or("") + "</td>";
}

// Notes draw their own list heading bar and detail card.
std::string note_bar(const PageLinks& links) {
    return "<div id=\"own-bar\"><a href=\"" + links.home() + "/notes/new\">Add</a></div>";
}

DetailContent note_detail(const DetailInputs<ContactView>& in) {
    return {.title = "Note " + in.record.sid,
            .leading_crumbs = {{.label = "Home", .href = in.links.home()}},
            .card_html = "<div id=\"own-card\">" + in.record.subject.value_or("") + "</div>",
            .below_card = {"<p id=\"below\"></p>"}};
}

std::optional<std::string> check_note(const ContactForm& form) {
    if (pages::is_blank(form.contact_date)) return "Date is required";
    return std::nullopt;
}

constexpr std::array<std::string_view, 2> kNoteColumns = {"ID", "Subject"};

constexpr pages::RecordPages<ContactView, ContactForm> kNotePages{
    .words = {.plural = "notes",
              .not_found = "Note not found",
              .create_failed = "Failed to save note: {}",
              .update_failed = "Failed to update note: {}"},
    .load_all = &load_all_contacts,
    .read = &get_contact,
    .save = &save_contact,
    .form_carries = pages::FormCarries::all_but(kContactFormOmits),
    .list = {.title = "Notes",
             .new_label = "New Note",
             .columns = kNoteColumns,
             .cells = &note_cells,
             .heading_bar = &note_bar},
    .detail = &note_detail,
    .check = &check_note,
    .build = &build_note,
    .update_reads_stored = true,
    .render_form = &render_note_form,
};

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

    testing::PagesApp app_{
        [](Router& router) { pages::register_record_pages(router, kNotePages); }};
};

const ContactView kStoredNote{.person_sid = "00p1",
                              .contract_sid = "00n1",
                              .opportunity_sid = "00o1",
                              .deal_sid = "00d1",
                              .subject = "old",
                              .contact_date = "2024-01-15"};

TEST_F(NotePages, UpdateKeepsWhatItsFormDoesNotCarryAndReplacesTheRest) {
    const std::string sid = store_note(kStoredNote);
    const auto r =
        app_.post("/c/larkmoor/notes/" + sid + "/edit",
                  "contact_type=call&direction=inbound&contact_date=2024-02-01&subject=new");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(testing::header_of(r, "location"), "/c/larkmoor/notes/" + sid);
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
        app_.post("/c/larkmoor/notes/new",
                  "contact_type=call&direction=inbound&contact_date=2024-02-01&subject=s");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(testing::header_of(r, "location"), "/c/larkmoor/notes");
    auto notes = load_all_contacts(app_.store(), kContext);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0].summary, "new");
    EXPECT_EQ((*notes)[0].contract_sid, std::nullopt);
}

TEST_F(NotePages, FormsWithoutSelectListsAndTheCheckOfEachRoute) {
    const std::string sid = store_note(kStoredNote);
    EXPECT_EQ(app_.get("/c/larkmoor/notes/new").body, "form of none error none");
    EXPECT_EQ(app_.get("/c/larkmoor/notes/" + sid + "/edit").body,
              "form of [" + sid + "] error none");
    const std::string blank_date = "contact_type=call&direction=inbound&contact_date=+";
    EXPECT_EQ(app_.post("/c/larkmoor/notes/new", blank_date).body,
              "form of none error Date is required");
    EXPECT_EQ(app_.post("/c/larkmoor/notes/" + sid + "/edit", blank_date).body,
              "form of [" + sid + "] error Date is required");
    EXPECT_EQ(stored_note(sid).subject, "old");
}

TEST_F(NotePages, ATypeMayDrawItsOwnHeadingBarAndCard) {
    const std::string sid = store_note(kStoredNote);
    const auto list = app_.get("/c/larkmoor/notes", "/p");
    EXPECT_TRUE(list.body.find("<div id=\"own-bar\"><a href=\"/p/c/larkmoor/notes/new\">Add</a>"
                               "</div>\n<div class=\"table-responsive\">") != std::string::npos);
    EXPECT_EQ(list.body.find("New Note"), std::string::npos);

    const auto detail = app_.get("/c/larkmoor/notes/" + sid);
    EXPECT_TRUE(detail.body.find("<li class=\"breadcrumb-item\"><a href=\"/c/larkmoor\">Home</a>"
                                 "</li>\n<li class=\"breadcrumb-item\"><a "
                                 "href=\"/c/larkmoor/notes\">Notes</a></li>") != std::string::npos);
    EXPECT_TRUE(
        detail.body.find("</nav>\n<div id=\"own-card\">old</div>\n<p id=\"below\"></p>\n") !=
        std::string::npos);
    EXPECT_EQ(detail.body.find("<dl class=\"row\">"), std::string::npos);
    EXPECT_NE(detail.body.find("No comments yet."), std::string::npos);
}

TEST_F(NotePages, AnUpdateOfAnUnstoredIdWhoseFormLacksMembersFailsWithoutCreatingIt) {
    const auto r = app_.post("/c/larkmoor/notes/zzzz/edit",
                             "contact_type=call&direction=inbound&contact_date=2024-02-01");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("form of [zzzz] error Failed to update note: Internal error: "))
        << r.body;
    auto notes = load_all_contacts(app_.store(), kContext);
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->empty());
}

TEST(RecordPagesRegistration, RefusesADescriptionWithoutAllItsOperations) {
    Router router;
    auto without_build = kNotePages;
    without_build.build = nullptr;
    EXPECT_THROW(pages::register_record_pages(router, without_build), std::logic_error);
    auto without_placeholder = kNotePages;
    without_placeholder.words.update_failed = "Failed to update note";
    EXPECT_THROW(pages::register_record_pages(router, without_placeholder), std::logic_error);
    auto without_selects = pages::RecordPages<ContactView, ContactForm, std::vector<PersonView>>{
        .words = kNotePages.words,
        .load_all = kNotePages.load_all,
        .read = kNotePages.read,
        .save = kNotePages.save,
        .form_carries = kNotePages.form_carries,
        .list = kNotePages.list,
        .detail = kNotePages.detail,
        .check = kNotePages.check,
        .build = kNotePages.build,
        .render_form =
            [](const FormInputs<ContactView, std::vector<PersonView>>&) { return std::string(); },
    };
    EXPECT_THROW(pages::register_record_pages(router, without_selects), std::logic_error);
    EXPECT_TRUE(router.routes().empty());
    pages::register_record_pages(router, kNotePages);
    EXPECT_EQ(router.routes().size(), 6u);
}

}  // namespace
}  // namespace zorv
