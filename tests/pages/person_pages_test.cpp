// The person pages as the router serves them, against the real vadu-local
// record store (and a store whose every call fails).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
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
#include "ui/html_escape.hpp"

namespace zorv::person_pages_test {
namespace {

using testing::between;
using testing::contains;
using testing::expect_store_unavailable;
using testing::form_action;
using testing::header_of;
using testing::is_html_page;

// Runs the person pages from request to answer and, where a post is involved, on to the record
// that ends up in the store. A test stores its persons, sends requests through app_, compares
// parts of the markup and reads the records back with stored or stored_all. Tests of an
// unreachable store call break_store, which PagesApp has no call to undo, so storing and reading
// back have to come before it. The calls that a page makes to the store are compared in one test
// of their own, which clears the shared log before each request.
constexpr std::string_view kContext = "larkmoor";
const std::string kPersons = "/c/larkmoor/persons";

// Searches on from one character after each hit, so overlapping hits count too: "aa" is in "aaa"
// twice. The part should not be empty, as that is found at every position and gives the length
// plus one.
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The shared helper compares the whole body, so a 404 wrapped in the page's HTML would fail.
void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Person not found");
}

// The tests count on starting with an empty store: several compare the exact number of records
// after a request.
class PersonPages : public testing::RecordPageTest<PersonView> {};

// Two emails, two phones and two roles, because the pages treat them differently: the list shows
// the first email alone, the detail page joins them all. The name and description hold characters
// that HTML must escape.
const PersonView kAda{.name = "Ada <Lovelace>",
                      .description = "Analyst & \"engine\" friend",
                      .emails = {"ada@example.org", "ada@work.example"},
                      .phones = {"+44 20", "555"},
                      .roles = {PersonRole::BoardMember, PersonRole::Investor},
                      .country = "GB",
                      .active = true};
const PersonView kBob{.name = "Bob", .active = false};

TEST_F(PersonPages, ListShowsEveryPersonInStoreOrderWithItsCells) {
    const std::string ada = store(kAda);
    const std::string bob = store(kBob);
    const auto r = app_.get(kPersons);
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Persons - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<div class=\"d-flex justify-content-between align-items-center mb-4\">\n"
                         "<h1>Persons</h1>\n<a href=\"/c/larkmoor/persons/new\" class=\"btn "
                         "btn-primary\"><i class=\"bi bi-plus-lg\"></i> New Person</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<thead>\n<tr><th>ID</th><th>Name</th><th>Types</th><th>Email</th>"
                         "<th>Country</th><th>Status</th></tr>"));

    // Each role badge is followed by a space, the last one too, so the cell ends in a space before
    // its closing tag.
    const std::string ada_row =
        "<tr><td><a href=\"/c/larkmoor/persons/" + ada + "\">" + ada +
        "</a></td><td>Ada &lt;Lovelace&gt;</td><td><span class=\"badge "
        "bg-secondary\">board_member</span> <span class=\"badge bg-secondary\">investor</span> "
        "</td><td>ada@example.org</td><td>GB</td><td><span class=\"badge "
        "bg-success\">Active</span></td></tr>";
    const std::string bob_row = "<tr><td><a href=\"/c/larkmoor/persons/" + bob + "\">" + bob +
                                "</a></td><td>Bob</td><td></td><td></td><td></td><td><span "
                                "class=\"badge bg-secondary\">Inactive</span></td></tr>";
    // Store order, whatever it is: the rows follow the loader's list.
    const auto persons = stored_all();
    // Guards the access to persons[0] below. With exactly two records, knowing which comes first
    // settles the whole order.
    ASSERT_EQ(persons.size(), 2u);
    const bool ada_first = persons[0].sid == ada;
    const std::string rows = ada_first ? ada_row + "\n" + bob_row : bob_row + "\n" + ada_row;
    EXPECT_TRUE(contains(r.body, "<tbody>\n" + rows + "\n</tbody>")) << r.body;
}

TEST_F(PersonPages, ListWithAFailedLoadAnswers503NotAnEmptyTable) {
    // With a person in the store, an empty table would be a false answer and not just a bare one.
    store(kBob);
    app_.break_store();
    expect_store_unavailable(app_.get(kPersons));
}

TEST_F(PersonPages, DetailShowsThePersonInItsCard) {
    const std::string sid = store(kAda);
    const auto r = app_.get(kPersons + "/" + sid);
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    // The name titles the page; the breadcrumb and ID row show the sid.
    EXPECT_TRUE(contains(r.body, "<title>Ada &lt;Lovelace&gt; - RedaDod</title>"));
    EXPECT_TRUE(
        contains(r.body,
                 "<li class=\"breadcrumb-item\"><a href=\"/c/larkmoor/persons\">Persons</a></li>\n"
                 "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                     sid + "</li>"));
    EXPECT_TRUE(contains(r.body,
                         "<h2 class=\"mb-0\">Ada &lt;Lovelace&gt; <span class=\"badge "
                         "bg-success\">Active</span></h2>"));
    const std::string fields = between(r.body, "<dl class=\"row\">\n", "</dl>");
    // Compares the whole list, so the order of the rows counts, and so does the absence of rows
    // for fields that this person leaves unset, such as the company.
    EXPECT_EQ(fields,
              "<dt class=\"col-sm-3\">ID</dt>\n<dd class=\"col-sm-9\"><code>" + sid +
                  "</code></dd>\n"
                  "<dt class=\"col-sm-3\">Description</dt>\n<dd class=\"col-sm-9\">Analyst &amp; "
                  "&quot;engine&quot; friend</dd>\n"
                  "<dt class=\"col-sm-3\">Types</dt>\n<dd class=\"col-sm-9\"><span class=\"badge "
                  "bg-primary\">board_member</span> <span class=\"badge "
                  "bg-primary\">investor</span> </dd>\n"
                  "<dt class=\"col-sm-3\">Email</dt>\n<dd class=\"col-sm-9\">ada@example.org, "
                  "ada@work.example</dd>\n"
                  "<dt class=\"col-sm-3\">Phone</dt>\n<dd class=\"col-sm-9\">+44 20, 555</dd>\n"
                  "<dt class=\"col-sm-3\">Country</dt>\n<dd class=\"col-sm-9\">GB</dd>\n");
    // The source footer closes the card: its Edit link leads to the edit form.
    const auto footer = r.body.find("href=\"/c/larkmoor/persons/" + sid + "/edit\"");
    // Has to be checked before the positions are compared: a failed find gives npos, the largest
    // value, and would pass as lying after the closing tag. The check for the comments text
    // further down does the same for the last comparison.
    EXPECT_NE(footer, std::string::npos);
    EXPECT_LT(r.body.find("</dl>"), footer);
    // No related record is known, so no sub-grid; the comments are empty.
    EXPECT_FALSE(contains(r.body, "class=\"subgrid"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));
    EXPECT_LT(footer, r.body.find("No comments yet."));
}

// A record page runs only its own scripts, and no cache keeps it or the
// record's JSON: each load names a fresh nonce that every script carries.
TEST_F(PersonPages, DetailAndTheRecordsJsonAreKeptByNoCacheAndRunOnlyTheirScripts) {
    const std::string sid = store(kAda);
    std::string last_nonce;
    // Two loads of the same page, so that the second nonce can be compared with the first.
    for (int load = 0; load < 2; ++load) {
        const auto r = app_.get(kPersons + "/" + sid);
        ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
        EXPECT_EQ(header_of(r, "cache-control"), "no-store");
        const std::string policy = header_of(r, "content-security-policy");
        const std::string nonce = between(policy, "script-src 'nonce-", "'");
        // Also stops a policy without a nonce: between would then return its "<missing ...>" text,
        // which is 28 characters long here, and the checks below would search for that.
        ASSERT_EQ(nonce.size(), 22u) << policy;
        EXPECT_NE(nonce, last_nonce);
        last_nonce = nonce;
        EXPECT_GE(count_of(r.body, "<script nonce=\"" + nonce + "\""), 10u);
        // The second count takes in script tags with and without the nonce, so equal counts mean
        // that no script tag lacks it. Closing tags begin with "</" and are not counted.
        EXPECT_EQ(count_of(r.body, "<script nonce=\"" + nonce + "\""), count_of(r.body, "<script"));
        // An inline handler cannot carry a nonce, so under this policy the browser would refuse to
        // run it.
        EXPECT_FALSE(contains(r.body, " onclick="));
    }
    const auto json = app_.get("/api/links/larkmoor/persons/" + sid);
    ASSERT_EQ(json.status, 200) << json.body;
    // Compares just the beginning, as a charset may follow the media type.
    EXPECT_TRUE(header_of(json, "content-type").starts_with("application/json"));
    EXPECT_EQ(header_of(json, "cache-control"), "no-store");
    EXPECT_EQ(header_of(json, "x-content-type-options"), "nosniff");
}

TEST_F(PersonPages, DetailOfAnInactivePersonWithoutRolesOrMail) {
    const std::string sid = store(kBob);
    const auto r = app_.get(kPersons + "/" + sid);
    ASSERT_TRUE(is_html_page(r));
    EXPECT_TRUE(contains(r.body,
                         "<h2 class=\"mb-0\">Bob <span class=\"badge "
                         "bg-secondary\">Inactive</span></h2>"));
    // A person without roles or emails keeps both rows, with nothing in them.
    EXPECT_TRUE(
        contains(r.body, "<dt class=\"col-sm-3\">Types</dt>\n<dd class=\"col-sm-9\"></dd>"));
    EXPECT_TRUE(
        contains(r.body, "<dt class=\"col-sm-3\">Email</dt>\n<dd class=\"col-sm-9\"></dd>"));
}

TEST_F(PersonPages, DetailAndEditFormOfAPersonThatIsNotThereAnswer404WithoutTheShell) {
    store(kBob);
    // None of these ids is stored, and the answer is the same whether the id merely is unknown,
    // like zzzz, or cannot name a record at all, like no-sid.
    for (const std::string id : {"zzzz", "no-sid", "0000"}) {
        SCOPED_TRACE(id);
        expect_not_found(app_.get(kPersons + "/" + id));
        expect_not_found(app_.get(kPersons + "/" + id + "/edit"));
    }
    // A store that cannot be reached is no missing person.
    const std::string sid = store(kAda);
    // The sid is a stored one, so a 404 from here on would wrongly tell the user that the person
    // is gone.
    app_.break_store();
    expect_store_unavailable(app_.get(kPersons + "/" + sid));
    expect_store_unavailable(app_.get(kPersons + "/" + sid + "/edit"));
}

TEST_F(PersonPages, NewFormOffersTheCompaniesAndPostsToCreate) {
    const auto company = save_company(app_.store(), CompanyView{.name = "Engines & Co"}, kContext);
    ASSERT_TRUE(company);
    const auto r = app_.get(kPersons + "/new");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_EQ(form_action(r.body), "/c/larkmoor/persons/new");
    EXPECT_TRUE(contains(r.body, "<h1>New Person</h1>"));
    EXPECT_TRUE(contains(r.body, "<option value=\"" + *company + "\" >Engines &amp; Co</option>"));
    EXPECT_FALSE(contains(r.body, "alert-danger"));

    // Without its company list the form is not drawn.
    app_.break_store();
    expect_store_unavailable(app_.get(kPersons + "/new"));
}

// Form-encodes `text` whole.
std::string form_encoded(std::string_view text) {
    std::string out;
    // Reads the bytes as unsigned because std::isalnum is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            // Two digits even for small bytes, as percent encoding demands: a newline becomes %0A,
            // a space %20, a double quote %22.
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Whatever a description holds, the person it was saved with stays readable
// everywhere it shows, and editable through the application.
TEST_F(PersonPages, ADescriptionThatLooksLikeRecordLinesLeavesEveryPageReadable) {
    // Each text has a line that sets a sid of its own, in different quoting and after different
    // first lines. Were such a line taken for part of the record, the person would be looked up
    // under the wrong sid.
    const std::string texts[] = {
        "first line\nsid = \"zzzz\"\nlast line",
        "sid = 'zzzz'",
        "[table]\n\"sid\" = \"zzzz\"",
        "P:\nsid = \"00aa\"",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The distance between the addresses is the index, 0 to 3, which works because the loop
        // variable is a reference into the array. The shared word Person is what the search below
        // looks for.
        const std::string name = "Person " + std::to_string(&text - texts);
        const auto created = app_.post(
            kPersons + "/new", "name=" + form_encoded(name) + "&description=" + form_encoded(text));
        ASSERT_EQ(created.status, 303) << created.body;
    }
    const auto persons = stored_all();
    ASSERT_EQ(persons.size(), std::size(texts));
    for (const PersonView& person : persons) {
        SCOPED_TRACE(person.description);
        // Besides the person's own pages this takes in the contact form and the search, which show
        // persons as well, so one unreadable record would be noticed there too.
        for (const std::string& target :
             {kPersons, kPersons + "/" + person.sid, kPersons + "/" + person.sid + "/edit",
              std::string("/c/larkmoor/contacts/new"),
              std::string("/c/larkmoor/search?q=Person")}) {
            const auto r = app_.get(target);
            EXPECT_EQ(r.status, 200) << target << "\n" << r.body.substr(0, 300);
            // The name is looked for as the text of an element or, on the edit form, as the value
            // of an input.
            EXPECT_TRUE(contains(r.body, ">" + html_escape(person.name)) ||
                        contains(r.body, "value=\"" + html_escape(person.name)))
                << target;
        }
        const auto edit = app_.get(kPersons + "/" + person.sid + "/edit");
        EXPECT_TRUE(contains(edit.body, html_escape(person.description)));
    }
    EXPECT_EQ(persons[0].description, texts[0]);
}

TEST_F(PersonPages, CreateSavesTheMappedPersonAndRedirectsToTheList) {
    // The name decodes to " Ada L." plus a no-break space, and both ends are trimmed, while the
    // description keeps its spaces. The phones decode to " 1 ,, 2 ": split at the commas, trimmed,
    // the empty piece dropped, they give 1 and 2. The country is stored in upper case.
    const auto r = app_.post(kPersons + "/new",
                             "name=+Ada+L.%C2%A0&description=+spaced+&emails=a%40x.org%2C+b%40y.org"
                             "&phones=+1+%2C%2C+2+&country=de&company_sid=00ab"
                             "&roles_list=investor%2CBoard_Member%2C%2Cfounder&person_role=investor"
                             "&tags=vip&active=");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(header_of(r, "location"), kPersons);
    const auto persons = stored_all();
    ASSERT_EQ(persons.size(), 1u);
    const PersonView& p = persons[0];
    EXPECT_FALSE(p.sid.empty());
    EXPECT_EQ(p.name, "Ada L.");
    EXPECT_EQ(p.description, " spaced ");
    EXPECT_EQ(p.emails, (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(p.phones, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(p.country, "DE");
    EXPECT_EQ(p.company_sid, "00ab");
    // Board_Member is dropped because role words must match exactly, and the empty piece between
    // the two commas is skipped. The investor posted as person_role adds no second entry.
    EXPECT_EQ(p.roles, (std::vector<PersonRole>{PersonRole::Investor, PersonRole::Founder}));
    EXPECT_EQ(p.tags, std::vector<std::string>{"vip"});
    // Being posted is what counts: active= with an empty value still makes the person active, and
    // leaving the field out, as the update test does, makes the person inactive.
    EXPECT_TRUE(p.active);
}

TEST_F(PersonPages, CreateWithABlankNameShowsTheNewFormWithThePostedValuesAndSavesNothing) {
    // The name decodes to space, tab, space, which counts as blank.
    const auto r = app_.post(kPersons + "/new", "name=+%09+&description=kept+here&active=on");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(
        contains(r.body, "<div class=\"alert alert-danger\">Person name is required</div>"));
    EXPECT_EQ(form_action(r.body), "/c/larkmoor/persons/new");
    EXPECT_TRUE(contains(r.body, "\nkept here</textarea>"));
    EXPECT_TRUE(stored_all().empty());
}

TEST_F(PersonPages, CreateWhoseSaveFailsShowsTheNewFormWithThePostedValues) {
    // Every store call fails from here, the company list for the form included. The form is drawn
    // all the same, so what the user typed is not lost, whereas opening the new form under the
    // same failure answers 503.
    app_.break_store();
    const auto r = app_.post(kPersons + "/new",
                             "name=Ada&description=Analyst+%3Cb%3E&country=gb&roles_list=founder");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    const std::string alert = between(r.body, "<div class=\"alert alert-danger\">", "</div>");
    EXPECT_EQ(alert, "Failed to save person: " + std::string(store_unavailable_text(false)));
    // The values as built (country upper-cased).
    EXPECT_TRUE(contains(r.body, "value=\"Ada\""));
    EXPECT_TRUE(contains(r.body, "Analyst &lt;b&gt;"));
    EXPECT_TRUE(contains(r.body, "value=\"GB\""));
    EXPECT_TRUE(contains(r.body, "id=\"role_founder\" checked"));
}

// Sending the page again must create the person, so it is the new form
// (posting to the create route), not an edit form of an empty id.
TEST_F(PersonPages, CreateWhoseSaveFailsPostsToTheCreateRouteAgain) {
    app_.break_store();
    const auto r = app_.post(kPersons + "/new", "name=Ada");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "value=\"Ada\""));
    EXPECT_EQ(form_action(r.body), kPersons + "/new");
    EXPECT_TRUE(contains(r.body, "<h1>New Person</h1>"));
}

TEST_F(PersonPages, EditFormShowsTheStoredPersonAndPostsToUpdate) {
    const std::string sid = store(kAda);
    const auto r = app_.get(kPersons + "/" + sid + "/edit");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_EQ(form_action(r.body), kPersons + "/" + sid + "/edit");
    EXPECT_TRUE(contains(r.body, "<h1>Edit Person</h1>"));
    EXPECT_TRUE(contains(r.body, "value=\"Ada &lt;Lovelace&gt;\""));
    // The emails come back joined by a comma and a space in one input, the same shape that a post
    // splits again, so saving the form unchanged keeps both.
    EXPECT_TRUE(contains(r.body, "value=\"ada@example.org, ada@work.example\""));
}

TEST_F(PersonPages, UpdateSavesUnderThePathIdAndRedirectsToTheDetailPage) {
    const std::string sid = store(kAda);
    // A second person, so that the count below shows the update neither added a record nor removed
    // one.
    store(kBob);
    const auto r = app_.post(kPersons + "/" + sid + "/edit",
                             "name=Ada+King&country=fr&roles_list=legal&emails=ak%40x.org");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(header_of(r, "location"), kPersons + "/" + sid);
    EXPECT_EQ(stored_all().size(), 2u);
    const PersonView p = stored(sid);
    EXPECT_EQ(p.name, "Ada King");
    EXPECT_EQ(p.country, "FR");
    EXPECT_EQ(p.roles, std::vector<PersonRole>{PersonRole::Legal});
    EXPECT_EQ(p.emails, std::vector<std::string>{"ak@x.org"});
    // The form replaces the whole record. Ada had two phones, but the post names none, so none are
    // left; stored values are not merged in.
    EXPECT_TRUE(p.phones.empty());
    EXPECT_FALSE(p.active);  // the box was not ticked
}

TEST_F(PersonPages, UpdateWithABlankNameShowsThePostedValuesNotTheStoredOnes) {
    const std::string sid = store(kAda);
    const auto r = app_.post(kPersons + "/" + sid + "/edit", "name=++&description=posted+text");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(
        contains(r.body, "<div class=\"alert alert-danger\">Person name is required</div>"));
    EXPECT_EQ(form_action(r.body), kPersons + "/" + sid + "/edit");
    // The stored name must not come back into the form, or the message about a blank name would
    // stand beside a filled input.
    EXPECT_FALSE(contains(r.body, "value=\"Ada &lt;Lovelace&gt;\""));
    EXPECT_TRUE(contains(r.body, "\nposted text</textarea>"));
    EXPECT_EQ(stored(sid).name, kAda.name);

    // A person the store does not hold: the new form with the message.
    const auto unknown = app_.post(kPersons + "/zzzz/edit", "name=");
    ASSERT_TRUE(is_html_page(unknown));
    EXPECT_TRUE(contains(unknown.body, "Person name is required"));
    EXPECT_EQ(form_action(unknown.body), kPersons + "/new");
}

TEST_F(PersonPages, UpdateOfAnIdThatCannotNameAStoredRecordAnswers404AndSavesNothing) {
    store(kBob);
    // Capitals, a hyphen, three characters, seven characters and 0000. The posted name is a good
    // one, so the id is the sole reason for the 404.
    for (const std::string id : {"0000", "no-sid", "ABCD", "abc", "abcdefg"}) {
        SCOPED_TRACE(id);
        expect_not_found(app_.post(kPersons + "/" + id + "/edit", "name=Mallory"));
    }
    // Still just Bob: none of the posts created a record under the id it was sent to.
    EXPECT_EQ(stored_all().size(), 1u);
}

TEST_F(PersonPages, UpdateWhoseSaveFailsShowsTheEditFormWithThePostedValues) {
    const std::string sid = store(kAda);
    // Broken only after the sid is known. The edit form can still be drawn because its action and
    // values come from the path and the post.
    app_.break_store();
    const auto r = app_.post(kPersons + "/" + sid + "/edit", "name=Ada+King&country=fr");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    const std::string alert = between(r.body, "<div class=\"alert alert-danger\">", "</div>");
    EXPECT_EQ(alert, "Failed to update person: " + std::string(store_unavailable_text(false)));
    EXPECT_EQ(form_action(r.body), kPersons + "/" + sid + "/edit");
    EXPECT_TRUE(contains(r.body, "value=\"Ada King\""));
    EXPECT_TRUE(contains(r.body, "value=\"FR\""));
}

TEST_F(PersonPages, BodiesThatDoNotDecodeAreRefusedBeforeAnythingIsSaved) {
    const std::string sid = store(kBob);
    // Create and update must refuse alike, so the same three bodies go to both routes.
    for (const std::string& target : {kPersons + "/new", kPersons + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        const auto json = app_.post_as("application/json", target, "{\"name\":\"Eve\"}");
        EXPECT_EQ(json.status, 415);
        EXPECT_EQ(json.body,
                  "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
        // Field names are case-sensitive: Name does not stand in for name, which is therefore
        // reported as absent.
        const auto missing = app_.post(target, "Name=Eve&description=x");
        EXPECT_EQ(missing.status, 422);
        EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `name`");
        const auto twice = app_.post(target, "name=Eve&tags=a&tags=b");
        EXPECT_EQ(twice.status, 422);
        EXPECT_EQ(twice.body, "Failed to deserialize form body: duplicate field `tags`");
    }
    const auto persons = stored_all();
    ASSERT_EQ(persons.size(), 1u);
    // Covers the edit route, where a wrongly accepted body would have renamed Bob to Eve.
    EXPECT_EQ(persons[0].name, "Bob");
}

TEST_F(PersonPages, EachPageMakesItsStoreCallsInOrder) {
    using testing::Methods;
    const std::string sid = store(kAda);
    store(kBob);
    struct Case {
        std::string what;
        std::function<Response()> request;
        Methods methods;
    };
    // The cases run in this order against one store. The create adds a third person, so a list
    // case placed after it would need three gets. Update writes without reading the person first.
    // A refused post loads the companies to draw its form, and a refused update reads the person
    // as well.
    const Case cases[] = {
        {"list", [&] { return app_.get(kPersons); }, {"person.list", "person.get", "person.get"}},
        {"detail", [&] { return app_.get(kPersons + "/" + sid); }, {"person.get"}},
        {"new form", [&] { return app_.get(kPersons + "/new"); }, {"company.list"}},
        {"edit form",
         [&] { return app_.get(kPersons + "/" + sid + "/edit"); },
         {"company.list", "person.get"}},
        {"create", [&] { return app_.post(kPersons + "/new", "name=Cy"); }, {"person.set"}},
        {"create refused",
         [&] { return app_.post(kPersons + "/new", "name=+"); },
         {"company.list"}},
        {"update",
         [&] { return app_.post(kPersons + "/" + sid + "/edit", "name=Ada"); },
         {"person.set"}},
        {"update refused",
         [&] { return app_.post(kPersons + "/" + sid + "/edit", "name="); },
         {"company.list", "person.get"}},
    };
    for (const Case& c : cases) {
        // Drops the calls of seeding and of the case before, so each comparison sees one request.
        app_.calls().clear();
        const Response r = c.request();
        // Saves answer 303 and refused forms 200, so one bound fits both.
        EXPECT_LT(r.status, 400) << c.what;
        EXPECT_EQ(app_.calls().methods(), c.methods) << c.what;
    }
    // A failed save loads the selects again to draw the form.
    app_.break_store();
    // The broken store writes to the same log as the one it replaced, so earlier calls have to be
    // cleared here too.
    app_.calls().clear();
    app_.post(kPersons + "/" + sid + "/edit", "name=Ada");
    EXPECT_EQ(app_.calls().methods(), (Methods{"person.set", "company.list"}));
}

TEST_F(PersonPages, EveryLinkAndRedirectBeginsWithTheBasePath) {
    const std::string prefix = "/pre/fix";
    const std::string sid = store(kBob);
    const std::string base = prefix + "/c/larkmoor/persons";

    // The prefix goes in as a header while the target stays unprefixed, as behind a proxy that
    // strips it.
    const auto list = app_.get(kPersons, prefix);
    EXPECT_TRUE(contains(list.body, "<a href=\"" + base + "/new\" class=\"btn btn-primary\">"));
    EXPECT_TRUE(contains(list.body, "<td><a href=\"" + base + "/" + sid + "\">"));
    // Catches links that skip the prefix: a right one begins with href="/pre/fix/c/ and does not
    // contain this text.
    EXPECT_EQ(count_of(list.body, "href=\"/c/"), 0u);

    const auto detail = app_.get(kPersons + "/" + sid, prefix);
    EXPECT_TRUE(contains(detail.body, "<a href=\"" + base + "\">Persons</a>"));
    EXPECT_TRUE(contains(detail.body, "href=\"" + base + "/" + sid + "/edit\""));
    EXPECT_EQ(count_of(detail.body, "href=\"/c/"), 0u);

    EXPECT_EQ(form_action(app_.get(kPersons + "/new", prefix).body), base + "/new");
    EXPECT_EQ(form_action(app_.get(kPersons + "/" + sid + "/edit", prefix).body),
              base + "/" + sid + "/edit");

    const auto created = app_.post(kPersons + "/new", "name=Cy", prefix);
    EXPECT_EQ(created.status, 303);
    EXPECT_EQ(header_of(created, "location"), base);
    const auto updated = app_.post(kPersons + "/" + sid + "/edit", "name=Bob+B", prefix);
    EXPECT_EQ(updated.status, 303);
    EXPECT_EQ(header_of(updated, "location"), base + "/" + sid);
}

TEST_F(PersonPages, EveryPageIsWellFormedHtml) {
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    const std::string sid = store(kAda);
    // With both persons stored, the list page is checked with a full row and with one that has
    // empty cells.
    store(kBob);
    const std::vector<std::string> targets = {kPersons, kPersons + "/" + sid, kPersons + "/new",
                                              kPersons + "/" + sid + "/edit"};
    for (const std::string& target : targets) {
        const auto r = app_.get(target);
        ASSERT_EQ(r.status, 200) << target;
        // Comparing the lists, and not just their length, makes a failure print the problems
        // found.
        EXPECT_EQ(test::tidy_problems(r.body), std::vector<std::string>{}) << target;
    }
    // The refused form comes only from a post, so it is not among the targets above; it adds the
    // alert box to the markup.
    const auto refused = app_.post(kPersons + "/new", "name=");
    EXPECT_EQ(test::tidy_problems(refused.body), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv::person_pages_test
