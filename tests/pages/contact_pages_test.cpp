// The contact pages as the router serves them, against the real vadu-local
// record store (and a store whose every call fails), with the store calls
// each page makes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "ui/external_checks.hpp"

namespace zorv::contact_pages_test {
namespace {

using testing::alert_text;
using testing::between;
using testing::contains;
using testing::expect_store_unavailable;
using testing::form_action;
using testing::header_of;
using testing::is_html_page;
using testing::Methods;

// Context for records that tests save straight into the store. It has to match the one in
// kContacts, or the pages would not find those persons and companies.
constexpr std::string_view kContext = "larkmoor";
const std::string kContacts = "/c/larkmoor/contacts";
// A body that a create accepts. It has no subject, so created() and the tests can append their
// own.
const std::string kValid = "contact_type=call&direction=inbound&contact_date=2024-03-01";

void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Contact not found");
}

// Adds created(), which tests the form rules from end to end: it posts a form and returns what the
// store then holds.
class ContactPages : public testing::RecordPageTest<ContactView> {
  protected:
    // The contact that a create of `body` with the subject `tag` stored.
    ContactView created(const std::string& tag, const std::string& body) {
        // tag goes into the body as it is, so it must need no URL encoding. It must also be unique
        // within the test, since the first stored contact with that subject is returned.
        const auto r = app_.post(kContacts + "/new", body + "&subject=" + tag);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a function that returns a contact.
        EXPECT_EQ(r.status, 303) << body << "\n" << r.body;
        for (const ContactView& c : stored_all())
            if (c.subject == tag) return c;
        ADD_FAILURE() << "no contact " << tag;
        // The failure is already recorded; the caller goes on with an empty contact, so its own
        // checks may fail as well.
        return {};
    }
};

// Leaves the person and company links unset, so its detail page needs no further reads. The
// subject and summary hold characters that must be escaped.
const ContactView kMeeting{.contact_type = ContactType::Linkedin,
                           .subject = "Intro <1>",
                           .summary = "Met & talked",
                           .contact_date = "2024-01-15"};

TEST_F(ContactPages, ListShowsEveryContactInStoreOrderWithItsCells) {
    const std::string met = store(kMeeting);
    const std::string bare = store(ContactView{.contact_date = "2024-02-01"});
    // One contact.list, then one contact.get per contact, so two stored contacts make three calls.
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts); }),
              (Methods{"contact.list", "contact.get", "contact.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Contacts - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<h1>Contacts</h1>\n<a href=\"/c/larkmoor/contacts/new\" class=\"btn "
                         "btn-primary\"><i class=\"bi bi-plus-lg\"></i> Log Contact</a>"));
    EXPECT_TRUE(contains(r.body, "<tr><th>ID</th><th>Type</th><th>Date</th><th>Subject</th></tr>"));
    const std::string met_row = "<tr><td><a href=\"/c/larkmoor/contacts/" + met + "\">" + met +
                                "</a></td><td>linkedin</td><td>2024-01-15</td><td>Intro "
                                "&lt;1&gt;</td></tr>";
    // A contact stored without a type shows as email, the default, and an absent subject leaves
    // its cell empty.
    const std::string bare_row = "<tr><td><a href=\"/c/larkmoor/contacts/" + bare + "\">" + bare +
                                 "</a></td><td>email</td><td>2024-02-01</td><td></td></tr>";
    const auto contacts = stored_all();
    ASSERT_EQ(contacts.size(), 2u);
    // The rows follow the order in which the store returns the contacts, which the test cannot
    // know beforehand.
    const std::string rows =
        contacts[0].sid == met ? met_row + "\n" + bare_row : bare_row + "\n" + met_row;
    EXPECT_TRUE(contains(r.body, "<tbody>\n" + rows + "\n</tbody>")) << r.body;

    // Breaking the store comes last, because the checks above still need to read from it.
    app_.break_store();
    expect_store_unavailable(app_.get(kContacts));
}

TEST_F(ContactPages, DetailShowsTheLinkedPersonAndCompanyByNameOrBySid) {
    const auto person = save_person(app_.store(), PersonView{.name = "Ada & Co"}, kContext);
    const auto company = save_company(app_.store(), CompanyView{.name = "<Acme>"}, kContext);
    // Both saves must have returned a sid before the results are dereferenced below.
    ASSERT_TRUE(person && company);
    ContactView linked = kMeeting;
    linked.person_sid = *person;
    linked.company_sid = *company;
    const std::string sid = store(linked);
    // The contact is read first because it holds the sids of the person and the company, which are
    // then read in that order.
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts + "/" + sid, "/crm"); }),
              (Methods{"contact.get", "person.get", "company.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Contact " + sid + " - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body, "<h2 class=\"mb-0\">Contact " + sid + "</h2>"));
    EXPECT_TRUE(contains(r.body,
                         "<li class=\"breadcrumb-item\"><a "
                         "href=\"/crm/c/larkmoor/contacts\">Contacts</a></li>\n"
                         "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                             sid + "</li>"));
    // The whole list is compared, so its rows and their order are fixed. A linked record appears
    // as a link under the base path, with its escaped name as the text.
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              "<dt class=\"col-sm-3\">ID</dt>\n<dd class=\"col-sm-9\"><code>" + sid +
                  "</code></dd>\n"
                  "<dt class=\"col-sm-3\">Type</dt>\n<dd class=\"col-sm-9\">linkedin</dd>\n"
                  "<dt class=\"col-sm-3\">Date</dt>\n<dd class=\"col-sm-9\">2024-01-15</dd>\n"
                  "<dt class=\"col-sm-3\">Person</dt>\n<dd class=\"col-sm-9\"><a "
                  "href=\"/crm/c/larkmoor/persons/" +
                  *person +
                  "\">Ada &amp; Co</a></dd>\n"
                  "<dt class=\"col-sm-3\">Company</dt>\n<dd class=\"col-sm-9\"><a "
                  "href=\"/crm/c/larkmoor/companies/" +
                  *company +
                  "\">&lt;Acme&gt;</a></dd>\n"
                  "<dt class=\"col-sm-3\">Subject</dt>\n<dd class=\"col-sm-9\">Intro "
                  "&lt;1&gt;</dd>\n"
                  "<dt class=\"col-sm-3\">Summary</dt>\n<dd class=\"col-sm-9\">Met &amp; "
                  "talked</dd>\n");
    EXPECT_TRUE(contains(r.body, "href=\"/crm/c/larkmoor/contacts/" + sid + "/edit\""));
    EXPECT_TRUE(contains(r.body, "No comments yet."));

    // Links that cannot be read show their sid; no links show nothing.
    const std::string dangling = store(ContactView{.person_sid = "zzzz", .company_sid = "yyyy"});
    const auto d = app_.get(kContacts + "/" + dangling);
    EXPECT_TRUE(contains(d.body, "Person</dt>\n<dd class=\"col-sm-9\">zzzz</dd>"));
    EXPECT_TRUE(contains(d.body, "Company</dt>\n<dd class=\"col-sm-9\">yyyy</dd>"));
    const std::string none = store(ContactView{});
    // With no sids to follow, the page makes no person or company read.
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts + "/" + none); }), Methods{"contact.get"});
    EXPECT_TRUE(contains(last_.body, "Person</dt>\n<dd class=\"col-sm-9\"></dd>"));
    EXPECT_TRUE(contains(last_.body, "Company</dt>\n<dd class=\"col-sm-9\"></dd>"));
    EXPECT_TRUE(contains(last_.body, "Subject</dt>\n<dd class=\"col-sm-9\"></dd>"));
}

TEST_F(ContactPages, DetailAndEditFormOfAContactThatCannotBeReadAnswer404) {
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts + "/zzzz"); }), Methods{"contact.get"});
    expect_not_found(last_);
    // The edit page loads both lists before it reads the contact, so even a missing contact costs
    // the two list calls. No persons or companies are stored here, so no gets appear between them.
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts + "/zzzz/edit"); }),
              (Methods{"person.list", "company.list", "contact.get"}));
    expect_not_found(last_);
}

TEST_F(ContactPages, FormPagesLoadPersonsThenCompanies) {
    ASSERT_TRUE(save_person(app_.store(), PersonView{.name = "Ada"}, kContext));
    ASSERT_TRUE(save_company(app_.store(), CompanyView{.name = "Acme"}, kContext));
    const std::string sid = store(kMeeting);
    // Loading a list takes one list call and then one get per record, here one of each. The
    // persons are loaded completely before the companies.
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts + "/new"); }),
              (Methods{"person.list", "person.get", "company.list", "company.get"}));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/contacts/new");
    EXPECT_TRUE(contains(last_.body, ">Ada</option>"));
    EXPECT_TRUE(contains(last_.body, ">Acme</option>"));
    // The edit page makes the same four calls and reads the contact last.
    EXPECT_EQ(calls_of([&] { return app_.get(kContacts + "/" + sid + "/edit", "/crm"); }),
              (Methods{"person.list", "person.get", "company.list", "company.get", "contact.get"}));
    EXPECT_EQ(form_action(last_.body), "/crm/c/larkmoor/contacts/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Intro &lt;1&gt;\""));
}

TEST_F(ContactPages, CreateMapsTypeDirectionAndTheOtherFieldsByTheirRules) {
    struct Case {
        std::string body;
        ContactType type;
        Direction direction;
    };
    // Values must match exactly, in lower case and without blanks around them. Anything else is
    // not refused but replaced: the type becomes Other and the direction Outbound. So Email, email
    // after a blank and an empty value all give Other, and inbound with a blank after it gives
    // Outbound.
    const Case cases[] = {
        {"contact_type=whatsapp&direction=inbound", ContactType::Whatsapp, Direction::Inbound},
        {"contact_type=Email&direction=Inbound", ContactType::Other, Direction::Outbound},
        {"contact_type=+email&direction=", ContactType::Other, Direction::Outbound},
        {"contact_type=&direction=outbound", ContactType::Other, Direction::Outbound},
        {"contact_type=other&direction=inbound+", ContactType::Other, Direction::Outbound},
        {"contact_type=meeting&direction=inbound", ContactType::Meeting, Direction::Inbound},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The tags t0, t1 and so on keep the subjects distinct, so created() finds the contact of
        // this row and not an earlier one.
        const std::string tag = "t" + std::to_string(n++);
        const ContactView contact = created(tag, c.body + "&contact_date=2024-03-01");
        EXPECT_EQ(contact.contact_type, c.type) << c.body;
        EXPECT_EQ(contact.direction, c.direction) << c.body;
    }

    const ContactView full =
        created("full", kValid +
                            "&person_sid=00p1&company_sid=&summary=+&follow_up_date=2024-04-01"
                            "&follow_up_done=&author=Bo&tags=+a+%2C%2C+b+%2C");
    // No person is stored under 00p1, so a create does not check that the link leads anywhere.
    EXPECT_EQ(full.person_sid, "00p1");
    // An empty company_sid counts as absent, while a summary of one blank is kept as it is.
    EXPECT_EQ(full.company_sid, std::nullopt);
    EXPECT_EQ(full.summary, " ");
    EXPECT_EQ(full.contact_date, "2024-03-01");
    EXPECT_EQ(full.follow_up_date, "2024-04-01");
    // The key was posted with an empty value; its presence alone sets the flag.
    EXPECT_TRUE(full.follow_up_done);
    EXPECT_EQ(full.author, "Bo");
    // The posted tags decode to " a ,, b ,": blanks are trimmed and empty items are dropped,
    // including the one after the last comma.
    EXPECT_EQ(full.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full.contract_sid, std::nullopt);

    // The counterpart to the contact above: with the optional keys left out, there is no flag, no
    // follow-up date and no tags.
    const ContactView bare = created("bare", kValid);
    EXPECT_FALSE(bare.follow_up_done);
    EXPECT_EQ(bare.follow_up_date, std::nullopt);
    EXPECT_TRUE(bare.tags.empty());
    // A date with blanks around it is the date.
    EXPECT_EQ(created("blanks", "contact_type=call&direction=inbound&contact_date=+2024-03-02+")
                  .contact_date,
              "2024-03-02");
}

TEST_F(ContactPages, CreateRedirectsToTheListUnderTheBasePath) {
    // A successful create makes the save and nothing else; the person and company lists are loaded
    // when the form has to be shown again.
    EXPECT_EQ(calls_of([&] { return app_.post(kContacts + "/new", kValid, "/crm"); }),
              Methods{"contact.set"});
    ASSERT_EQ(last_.status, 303);
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/contacts");
}

TEST_F(ContactPages, CreateRefusesABlankOrUnreadableDateAndSavesNothing) {
    struct Case {
        std::string date;
        std::string message;
    };
    // A blank date, here a space and a tab, gets its own message, and text that is not a plain
    // date gets the other. A date with a time (%3A is the colon) is refused as well, not cut down
    // to its date part.
    const Case cases[] = {
        {"+%09", "Contact date is required"},
        {"yesterday", "Date must be a date (YYYY-MM-DD)"},
        {"2024-01-15T10%3A00", "Date must be a date (YYYY-MM-DD)"},
    };
    for (const Case& c : cases) {
        // There is no contact.set among the calls, because the date is checked before the save.
        // The two list calls fill the choices of the form that is shown again.
        EXPECT_EQ(calls_of([&] {
                      return app_.post(kContacts + "/new",
                                       "contact_type=call&direction=inbound&subject=kept&"
                                       "contact_date=" +
                                           c.date);
                  }),
                  (Methods{"person.list", "company.list"}))
            << c.date;
        EXPECT_EQ(alert_text(last_.body), c.message) << c.date;
        EXPECT_EQ(form_action(last_.body), "/c/larkmoor/contacts/new");
        EXPECT_TRUE(contains(last_.body, "value=\"kept\""));
    }
    // The contact date is valid here, but an unreadable follow-up date refuses the form too, and
    // the message names that field.
    EXPECT_EQ(alert_text(app_.post(kContacts + "/new", kValid + "&follow_up_date=soon").body),
              "Follow-up Date must be a date (YYYY-MM-DD)");
    // None of the refused posts above may leave a contact behind.
    EXPECT_TRUE(stored_all().empty());
}

TEST_F(ContactPages, CreateWhoseSaveFailsShowsTheFormWithThePostedValues) {
    app_.break_store();
    // The save comes first, and the lists are loaded after it has failed. Those loads fail as
    // well, yet the form is still shown, so the posted values are not lost.
    EXPECT_EQ(calls_of([&] { return app_.post(kContacts + "/new", kValid + "&subject=Kept"); }),
              (Methods{"contact.set", "person.list", "company.list"}));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to save contact: " + std::string(store_unavailable_text(false)));
    EXPECT_TRUE(contains(last_.body, "value=\"Kept\""));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/contacts/new");
}

TEST_F(ContactPages, UpdateKeepsTheLinkIdsItsFormDoesNotCarry) {
    // The form carries person_sid but not contract_sid, opportunity_sid or deal_sid. Setting all
    // four lets one update show both outcomes.
    ContactView original = kMeeting;
    original.person_sid = "00p1";
    original.contract_sid = "00k1";
    original.opportunity_sid = "00o1";
    original.deal_sid = "00d1";
    const std::string sid = store(original);
    // The save reads the stored contact for the kept ids, then writes.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kContacts + "/" + sid + "/edit",
                                   "contact_type=email&direction=outbound&contact_date=2024-05-05"
                                   "&subject=Changed",
                                   "/crm");
              }),
              (Methods{"contact.get", "contact.set"}));
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/contacts/" + sid);
    // Two rules meet here: a form field left out of the post is cleared, while a link id that the
    // form does not have is taken over from the stored contact. If one of these ids is added to
    // the form, it moves to the first rule.
    const ContactView after = stored(sid);
    EXPECT_EQ(after.subject, "Changed");
    EXPECT_EQ(after.contact_type, ContactType::Email);
    EXPECT_EQ(after.contact_date, "2024-05-05");
    EXPECT_EQ(after.summary, std::nullopt);     // carried by the form: replaced
    EXPECT_EQ(after.person_sid, std::nullopt);  // likewise
    EXPECT_EQ(after.contract_sid, "00k1");
    EXPECT_EQ(after.opportunity_sid, "00o1");
    EXPECT_EQ(after.deal_sid, "00d1");
}

TEST_F(ContactPages, UpdateWithABlankOrUnreadableDateShowsThePostedValues) {
    const std::string sid = store(kMeeting);
    for (const std::string date : {"+", "31.12.2024"}) {
        // After the lists, the contact is read to choose between the edit form and the new form.
        // Its stored values are not shown; the posted subject takes their place.
        EXPECT_EQ(calls_of([&] {
                      return app_.post(kContacts + "/" + sid + "/edit",
                                       "contact_type=call&direction=inbound&subject=Posted"
                                       "&contact_date=" +
                                           date);
                  }),
                  (Methods{"person.list", "company.list", "contact.get"}))
            << date;
        EXPECT_EQ(form_action(last_.body), "/c/larkmoor/contacts/" + sid + "/edit");
        EXPECT_FALSE(contains(last_.body, "value=\"Intro &lt;1&gt;\""));
        EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
    }
    // last_ still holds the response to 31.12.2024, the final date of the loop, hence the format
    // message and not the one for a blank date.
    EXPECT_EQ(alert_text(last_.body), "Date must be a date (YYYY-MM-DD)");
    EXPECT_EQ(stored(sid).subject, "Intro <1>");

    // A contact the store does not hold: the new form.
    const auto r =
        app_.post(kContacts + "/zzzz/edit", "contact_type=call&direction=inbound&contact_date=");
    // This is not a 404: the date is refused first, and with no contact to edit, the form posts to
    // the create page.
    EXPECT_EQ(alert_text(r.body), "Contact date is required");
    EXPECT_EQ(form_action(r.body), "/c/larkmoor/contacts/new");
}

TEST_F(ContactPages, UpdateWhoseSaveFailsShowsTheEditFormWithThePostedValues) {
    const std::string sid = store(kMeeting);
    app_.break_store();
    // The update begins by reading the contact for the ids to keep. That read fails, so
    // contact.set is not reached and the user sees a failed update. The lists are then tried for
    // the form and fail too.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kContacts + "/" + sid + "/edit", kValid + "&subject=Posted");
              }),
              (Methods{"contact.get", "person.list", "company.list"}));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to update contact: " + std::string(store_unavailable_text(false)));
    // The edit form comes back although the contact could not be read: a store failure is not
    // taken for a missing contact, which would give the new form.
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/contacts/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
}

TEST_F(ContactPages, EveryPageIsWellFormedHtml) {
    // The check needs an external program, so the test is skipped rather than failed where that is
    // not installed.
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    const std::string sid = store(kMeeting);
    // Gives the company list a row and the contact form a company to choose, so their markup is
    // checked as well.
    ASSERT_TRUE(save_company(app_.store(), CompanyView{.name = "Acme"}, kContext));
    for (const std::string& path : std::vector<std::string>{
             kContacts, kContacts + "/" + sid, kContacts + "/new", kContacts + "/" + sid + "/edit",
             std::string("/c/larkmoor/companies"), std::string("/c/larkmoor/companies/new")}) {
        const auto r = app_.get(path);
        ASSERT_TRUE(is_html_page(r)) << path;
        // Comparing with an empty list makes a failure print the problems that tidy reported,
        // along with the path.
        EXPECT_EQ(test::tidy_problems(r.body), std::vector<std::string>{}) << path;
    }
}

}  // namespace
}  // namespace zorv::contact_pages_test
