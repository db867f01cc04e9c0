/*
 * Renders the person, company, contact, opportunity and deal forms from view records and reads the
 * resulting HTML back through the helpers of the form test support. Small builder functions fix
 * the context, the user name and the choice lists, so that a test varies only the record: none
 * gives the form for a new entry, a view gives the edit form. The checks then pick out single
 * start tags, option lists and textareas by field name or id. Values are compared as they stand in
 * the page, so expected texts are written in their escaped form. The tests share no state; each
 * renders its own pages.
 */
#include "ui/crm_forms.hpp"

#include <gtest/gtest.h>

#include "ui/form_fixtures.hpp"
#include "ui/form_test_support.hpp"

namespace zorv {
namespace {

using test::attribute_value;
using test::has_attribute;
using test::selected_options;
using test::start_tag;
using Values = std::vector<std::string>;

// The company list is passed for the company select; without it a stored company_sid would have no
// named option to match. The empty base path makes the form's addresses start at /c/larkmoor.
std::string person_form(std::optional<PersonView> person) {
    return render_person_form({.record = std::move(person),
                               .context = "larkmoor",
                               .user_name = "Demo",
                               .selects = {.companies = test::companies()},
                               .base_path = ""});
}

// A new person starts active, so the defaults of the form are not simply all boxes off.
TEST(PersonForm, NewFormIsActiveWithNothingTicked) {
    std::string page = person_form(std::nullopt);
    EXPECT_TRUE(has_attribute(start_tag(page, "active"), "checked"));
    // The field that gathers the ticked roles has to agree with the boxes: nothing ticked, so
    // nothing listed.
    EXPECT_EQ(attribute_value(start_tag(page, "roles_list"), "value"), "");
    // One box for each of the nine roles that the declaration order test below spells out.
    EXPECT_EQ(
        test::count_of(page, "class=\"form-check-input\" type=\"checkbox\" name=\"person_role\""),
        9u);
    // In a ticked box the word checked follows the id directly, so this text can be found only
    // when the investor box is ticked.
    EXPECT_EQ(page.find("name=\"person_role\" value=\"investor\" id=\"role_investor\" checked"),
              std::string::npos);
    // The blank first option carries no selected mark of its own, hence an empty list rather than
    // one empty value.
    EXPECT_EQ(selected_options(page, "company_sid"), Values{});
}

// Every field differs from what a new form shows, so a field that ignored the record would be
// noticed.
TEST(PersonForm, EditFormShowsTheStoredPerson) {
    std::string page = person_form(PersonView{.sid = "p9",
                                              .name = "Ada \"Countess\" <L>",
                                              .description = "line 1\nline 2",
                                              .tags = {"vip", "board"},
                                              .emails = {"a@x.io", "b@x.io"},
                                              .phones = {"+1-555-1"},
                                              .roles = {PersonRole::Founder, PersonRole::Investor},
                                              .country = "GB",
                                              .company_sid = "c002",
                                              .active = false});
    // The quotes in the name must be escaped here: a raw one would end the value attribute after
    // Ada and lose the rest of the name on the next save.
    EXPECT_EQ(attribute_value(start_tag(page, "name"), "value"),
              "Ada &quot;Countess&quot; &lt;L&gt;");
    // The line break has to survive as it is, since a textarea shows its content literally.
    EXPECT_EQ(test::textarea_text(page, "description"), "line 1\nline 2");
    // Lists that are edited as text are joined by a comma and a blank, unlike the list of roles
    // further down.
    EXPECT_EQ(attribute_value(start_tag(page, "emails"), "value"), "a@x.io, b@x.io");
    EXPECT_EQ(attribute_value(start_tag(page, "phones"), "value"), "+1-555-1");
    EXPECT_EQ(attribute_value(start_tag(page, "country"), "value"), "GB");
    EXPECT_EQ(attribute_value(start_tag(page, "country"), "maxlength"), "2");
    EXPECT_EQ(attribute_value(start_tag(page, "tags"), "value"), "vip, board");
    EXPECT_EQ(selected_options(page, "company_sid"), Values{"c002"});
    // The stored false must win over the form's default, which is ticked; otherwise saving an edit
    // would make an inactive person active again.
    EXPECT_FALSE(has_attribute(start_tag(page, "active"), "checked"));
    // Stored order, no blank.
    EXPECT_EQ(attribute_value(start_tag(page, "roles_list"), "value"), "founder,investor");
    // A box's id is role_ followed by the role's word, which lets a single box be looked up
    // although all of them share one name.
    for (std::string_view role : {"founder", "investor"}) {
        EXPECT_TRUE(has_attribute(start_tag(page, "role_" + std::string(role)), "checked")) << role;
    }
    // A role the person does not have stays unticked, so the two ticks above come from the record.
    EXPECT_FALSE(has_attribute(start_tag(page, "role_advisor"), "checked"));
}

// Checks order by position: each box must be found further into the page than the one before it.
TEST(PersonForm, RoleBoxesInDeclarationOrderAndTheCollectingScript) {
    std::string page = person_form(std::nullopt);
    std::size_t previous = 0;
    for (auto [word, label] :
         std::vector<std::pair<std::string, std::string>>{{"investor", "Investor"},
                                                          {"employee", "Employee"},
                                                          {"advisor", "Advisor"},
                                                          {"founder", "Founder"},
                                                          {"contact", "Contact"},
                                                          {"legal", "Legal"},
                                                          {"accountant", "Accountant"},
                                                          {"consultant", "Consultant"},
                                                          {"board_member", "Board Member"}}) {
        // The whole box is compared, label included. The label's for must equal the input's id, or
        // a click on the label would not tick the box. The bracket right after the id also shows
        // that the box is unticked.
        std::string box =
            "<div class=\"form-check form-check-inline\"><input class=\"form-check-input\" "
            "type=\"checkbox\" name=\"person_role\" value=\"" +
            word + "\" id=\"role_" + word + "\"><label class=\"form-check-label\" for=\"role_" +
            word + "\">" + label + "</label></div>";
        std::size_t at = page.find(box);
        // Has to stop the test here: npos is the largest size_t, so a missing box would pass the
        // greater-than check below.
        ASSERT_NE(at, std::string::npos) << box;
        EXPECT_GT(at, previous);
        previous = at;
    }
    // The form itself names what is collected: the boxes called person_role go into the field
    // roles_list. Both names must match those of the inputs, or the ticked roles would not reach
    // that field.
    EXPECT_NE(
        page.find("<form method=\"post\" action=\"/c/larkmoor/persons/new\" id=\"personForm\" "
                  "data-collect-checkboxes=\"person_role\" data-collect-into=\"roles_list\">"),
        std::string::npos);
}

// Needs no choice lists, unlike the other builders: the stages and types are fixed words and the
// form refers to no other record.
std::string company_form(std::optional<CompanyView> company) {
    return render_company_form({.record = std::move(company),
                                .context = "larkmoor",
                                .user_name = "Demo",
                                .base_path = ""});
}

// The match is on the stored word, not on the label and not regardless of case: seed selects its
// option, while Seed, which is how the label reads, selects none.
TEST(CompanyForm, StageIsSelectedOnlyByItsExactWord) {
    struct Case {
        std::optional<std::string> stage;
        Values selected;
    };
    // A stage that matches nothing must also not fall back to the first real stage, so an unknown
    // word and a missing one both leave the select without a selected option.
    for (const Case& c : {Case{"seed", {"seed"}}, Case{"series-c", {"series-c"}}, Case{"Seed", {}},
                          Case{std::nullopt, {}}}) {
        std::string page = company_form(CompanyView{.sid = "c1", .stage = c.stage});
        EXPECT_EQ(selected_options(page, "stage"), c.selected) << c.stage.value_or("(none)");
    }
    // The blank before the closing bracket is where the word selected would stand. The word and
    // the label can differ by more than case: series-c is shown as Series C+.
    EXPECT_EQ(test::option_lines(company_form(std::nullopt), "stage"),
              (Values{"<option value=\"\">Select stage...</option>",
                      "<option value=\"seed\" >Seed</option>",
                      "<option value=\"series-a\" >Series A</option>",
                      "<option value=\"series-b\" >Series B</option>",
                      "<option value=\"series-c\" >Series C+</option>",
                      "<option value=\"growth\" >Growth</option>",
                      "<option value=\"public\" >Public</option>"}));
}

// Checks the edit form against a stored company first, then the defaults of a new one at the end.
TEST(CompanyForm, EditFormShowsTheStoredCompany) {
    std::string page = company_form(CompanyView{.sid = "c1",
                                                .name = "Acme",
                                                .website = "https://acme.test/?a=1&b=2",
                                                .founded = 1999,
                                                .types = {CompanyType::Fintech, CompanyType::Fund},
                                                .sector = "Finance",
                                                .active = false});
    EXPECT_EQ(attribute_value(start_tag(page, "website"), "type"), "url");
    // An ampersand in an address is escaped like any other text; the browser turns it back into a
    // plain one when it reads the attribute.
    EXPECT_EQ(attribute_value(start_tag(page, "website"), "value"),
              "https://acme.test/?a=1&amp;b=2");
    EXPECT_EQ(attribute_value(start_tag(page, "founded"), "value"), "1999");
    // The browser accepts a year from 1800 to 2100, both included.
    EXPECT_EQ(attribute_value(start_tag(page, "founded"), "min"), "1800");
    EXPECT_EQ(attribute_value(start_tag(page, "founded"), "max"), "2100");
    EXPECT_EQ(attribute_value(start_tag(page, "sector"), "value"), "Finance");
    // Types are collected as roles are: stored order, a comma and no blank.
    EXPECT_EQ(attribute_value(start_tag(page, "types_list"), "value"), "fintech,fund");
    EXPECT_TRUE(has_attribute(start_tag(page, "type_fintech"), "checked"));
    EXPECT_TRUE(has_attribute(start_tag(page, "type_fund"), "checked"));
    // Tech is not among the stored types, so its box shows that ticking follows the record.
    EXPECT_FALSE(has_attribute(start_tag(page, "type_tech"), "checked"));
    EXPECT_FALSE(has_attribute(start_tag(page, "active"), "checked"));
    // A word with an underscore gets a label of separate capitalised words, while the id keeps the
    // underscore.
    EXPECT_NE(page.find("<label class=\"form-check-label\" for=\"type_service_provider\">Service "
                        "Provider</label>"),
              std::string::npos);
    // The same collecting attributes as on the person form, with this form's own names.
    EXPECT_NE(
        page.find("data-collect-checkboxes=\"company_type\" data-collect-into=\"types_list\""),
        std::string::npos);

    // A company without a founding year gives an empty field, not 0, which would lie below the
    // field's minimum.
    std::string fresh = company_form(std::nullopt);
    EXPECT_TRUE(has_attribute(start_tag(fresh, "active"), "checked"));
    EXPECT_EQ(attribute_value(start_tag(fresh, "founded"), "value"), "");
}

// A contact can point to a person and to a company, so both lists are needed. A sid is looked up
// in its own list for the label of its option.
std::string contact_form(std::optional<ContactView> contact) {
    return render_contact_form(
        {.record = std::move(contact),
         .context = "larkmoor",
         .user_name = "Demo",
         .selects = {.persons = test::persons(), .companies = test::companies()},
         .base_path = ""});
}

// This select has no blank option, so one direction must be marked in every case: outbound for a
// new contact, otherwise the record's. The outbound record gives the same result as the default;
// the inbound one shows that the record is used.
TEST(ContactForm, DirectionDefaultsToOutboundAndFollowsTheRecord) {
    EXPECT_EQ(test::option_lines(contact_form(std::nullopt), "direction"),
              (Values{"<option value=\"outbound\" selected>Outbound (we initiated)</option>",
                      "<option value=\"inbound\" >Inbound (they initiated)</option>"}));
    EXPECT_EQ(
        selected_options(contact_form(ContactView{.sid = "k", .direction = Direction::Inbound}),
                         "direction"),
        Values{"inbound"});
    EXPECT_EQ(
        selected_options(contact_form(ContactView{.sid = "k", .direction = Direction::Outbound}),
                         "direction"),
        Values{"outbound"});
}

// The record mixes a person that is in the fixture list with a company that is not, so both ways
// of filling a select are covered on one page.
TEST(ContactForm, EditFormShowsTheLoggedContact) {
    std::string page = contact_form(ContactView{.sid = "k1",
                                                .person_sid = "p002",
                                                .company_sid = "nope",
                                                .contact_type = ContactType::Whatsapp,
                                                .subject = "Intro",
                                                .summary = "Talked <briefly>",
                                                .contact_date = "2024-03-04",
                                                .follow_up_date = "2024-04-01",
                                                .follow_up_done = true,
                                                .author = "Ann"});
    EXPECT_EQ(selected_options(page, "person_sid"), Values{"p002"});
    // Not in the list (gone, or a list that could not be loaded): kept as an
    // option labelled by its sid, so saving the form keeps the link.
    EXPECT_EQ(selected_options(page, "company_sid"), Values{"nope"});
    // The kept option is added after the listed ones, which is why the last line is the one
    // compared.
    EXPECT_EQ(test::option_lines(page, "company_sid").back(),
              "<option value=\"nope\" selected>nope</option>");
    EXPECT_EQ(selected_options(page, "contact_type"), Values{"whatsapp"});
    // The label has capitals inside the word, which capitalising the first letter of linkedin
    // would not give.
    EXPECT_NE(page.find("<option value=\"linkedin\" >LinkedIn</option>"), std::string::npos);
    EXPECT_EQ(attribute_value(start_tag(page, "contact_date"), "value"), "2024-03-04");
    // The browser will not submit the form without a contact date.
    EXPECT_TRUE(has_attribute(start_tag(page, "contact_date"), "required"));
    // Escaping matters in a textarea too: a text holding its closing tag would otherwise end the
    // field and spill into the page.
    EXPECT_EQ(test::textarea_text(page, "summary"), "Talked &lt;briefly&gt;");
    EXPECT_EQ(attribute_value(start_tag(page, "summary"), "rows"), "4");
    EXPECT_TRUE(has_attribute(start_tag(page, "follow_up_done"), "checked"));
    EXPECT_EQ(attribute_value(start_tag(page, "author"), "value"), "Ann");
    // A new contact starts with its follow-up open, in contrast to the active box of persons and
    // companies, which starts ticked.
    EXPECT_FALSE(has_attribute(start_tag(contact_form(std::nullopt), "follow_up_done"), "checked"));
}

// Passes the same two lists as the contact form, since an opportunity also links to a person and a
// company.
std::string opportunity_form(std::optional<OpportunityView> opportunity) {
    return render_opportunity_form(
        {.record = std::move(opportunity),
         .context = "larkmoor",
         .user_name = "Demo",
         .selects = {.persons = test::persons(), .companies = test::companies()},
         .base_path = ""});
}

// The default currency stands in only for a missing one. A stored empty text is a value and stays
// empty, and usd is shown as stored, without being turned into capitals.
TEST(OpportunityForm, CurrencyAmountAndProbability) {
    struct Case {
        std::optional<std::string> currency;
        std::optional<double> amount;
        std::string shown_currency, shown_amount;
    };
    // Amounts are written without needless digits: 1000.0 becomes 1000 and 1234.56 keeps both
    // decimals. No amount gives an empty field, so that unknown is not mistaken for zero.
    for (const Case& c : {Case{std::nullopt, 1000.0, "EUR", "1000"},
                          Case{"usd", 1234.56, "usd", "1234.56"}, Case{"", std::nullopt, "", ""}}) {
        std::string page = opportunity_form(OpportunityView{
            .sid = "o1", .amount = c.amount, .currency = c.currency, .probability = 40});
        EXPECT_EQ(attribute_value(start_tag(page, "currency"), "value"), c.shown_currency);
        EXPECT_EQ(attribute_value(start_tag(page, "amount"), "value"), c.shown_amount);
        // A number field takes steps of 1 unless told otherwise, and the browser would then refuse
        // 1234.56.
        EXPECT_EQ(attribute_value(start_tag(page, "amount"), "step"), "0.01");
        EXPECT_EQ(attribute_value(start_tag(page, "probability"), "value"), "40");
    }
}

// Covers the selects with fixed words and those filled from lists, with a record that sets all
// four.
TEST(OpportunityForm, EnumerationsAndSelects) {
    std::string page =
        opportunity_form(OpportunityView{.sid = "o1",
                                         .company_sid = "c001",
                                         .person_sid = "p001",
                                         .opportunity_type = OpportunityType::Acquisition,
                                         .stage = OpportunityStage::DueDiligence,
                                         .lost_reason = "price"});
    EXPECT_EQ(selected_options(page, "opportunity_type"), Values{"acquisition"});
    EXPECT_EQ(selected_options(page, "stage"), Values{"due_diligence"});
    // The option's value keeps the underscore of the stored word; only the label is made readable.
    EXPECT_NE(page.find("<option value=\"due_diligence\" selected>Due Diligence</option>"),
              std::string::npos);
    EXPECT_EQ(selected_options(page, "company_sid"), Values{"c001"});
    EXPECT_EQ(selected_options(page, "person_sid"), Values{"p001"});
    EXPECT_EQ(attribute_value(start_tag(page, "lost_reason"), "value"), "price");
    // The blank option comes first and stays unmarked when a company is chosen. Names from the
    // list are escaped, as in Beta &amp; Co.
    EXPECT_EQ(test::option_lines(page, "company_sid"),
              (Values{"<option value=\"\">Select company...</option>",
                      "<option value=\"c001\" selected>Acme</option>",
                      "<option value=\"c002\" >Beta &amp; Co</option>"}));
}

// Renders directly instead of through a builder, as this is the only deal page here. The form also
// takes the opportunities, from which a deal picks the one it belongs to.
TEST(DealForm, SelectsAndValues) {
    std::string page = render_deal_form({.record = DealView{.sid = "d1",
                                                            .name = "Series A",
                                                            .opportunity_sid = "o001",
                                                            .deal_type = DealType::Exit,
                                                            .amount = 2.5,
                                                            .close_date = "2024-09-30",
                                                            .owner = "Bob"},
                                         .context = "larkmoor",
                                         .user_name = "Demo",
                                         .selects = {.persons = test::persons(),
                                                     .companies = test::companies(),
                                                     .opportunities = test::opportunities()},
                                         .base_path = ""});
    EXPECT_EQ(selected_options(page, "deal_type"), Values{"exit"});
    // The option shows the opportunity's name, Seed round, while the value sent back is its sid.
    EXPECT_EQ(test::option_lines(page, "opportunity_sid"),
              (Values{"<option value=\"\">Select opportunity...</option>",
                      "<option value=\"o001\" selected>Seed round</option>"}));
    // Shown as 2.5, not padded to 2.50, by the same rule as the opportunity's amount.
    EXPECT_EQ(attribute_value(start_tag(page, "amount"), "value"), "2.5");
    // The record has no currency, so the default appears on an edit form too.
    EXPECT_EQ(attribute_value(start_tag(page, "currency"), "value"), "EUR");
    EXPECT_EQ(attribute_value(start_tag(page, "close_date"), "value"), "2024-09-30");
    // The close date is required, as the contact date is on its form.
    EXPECT_TRUE(has_attribute(start_tag(page, "close_date"), "required"));
    EXPECT_EQ(attribute_value(start_tag(page, "owner"), "value"), "Bob");
}

}  // namespace
}  // namespace zorv
