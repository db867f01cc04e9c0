/*
 * Builds the create and edit pages of the five CRM record kinds. Each renderer takes the given
 * record, or a blank one with a few starting values, has a matching function turn it into rows of
 * fields, and passes those rows to form::render_record_form with the fixed wording of its kind.
 * The sid is taken from params.record and not from the filled-in copy, so the starting values of a
 * blank record play no part in it. Fields that share a row carry widths that add up to 12, the
 * Bootstrap grid, so a changed width has to be balanced within its row.
 */
#include "ui/crm_forms.hpp"

#include "model/entity_type.hpp"
#include "ui/form_frame.hpp"

namespace zorv {

namespace {

using form::Field;
using form::Option;
using form::or_empty;
using form::Row;

// The two names in form_attributes have to match person_fields: "person_role" is the checkbox
// group and "roles_list" the hidden field that holds the collected list. Renaming one side alone
// breaks the pairing. The designators follow the declaration order of RecordFormKind, which C++
// requires, so a new entry cannot be put just anywhere.
constexpr form::RecordFormKind kPersonForm{
    .plural = type_words(EntityType::Person).plural,
    .list_label = "People",
    .new_title = "New Person",
    .edit_title = "Edit Person",
    .shell_title = {},
    .create_label = "Save Person",
    .update_label = "Save Person",
    .buttons_in_box = false,
    .form_attributes =
        R"attr(id="personForm" data-collect-checkboxes="person_role" data-collect-into="roles_list")attr",
};

// Works like the person form with its own pair of names: "company_type" for the checkbox group and
// "types_list" for the hidden field, both created in company_fields.
constexpr form::RecordFormKind kCompanyForm{
    .plural = type_words(EntityType::Company).plural,
    .list_label = type_words(EntityType::Company).title,
    .new_title = "New Company",
    .edit_title = "Edit Company",
    .shell_title = {},
    .create_label = "Save Company",
    .update_label = "Save Company",
    .buttons_in_box = false,
    .form_attributes =
        R"attr(id="companyForm" data-collect-checkboxes="company_type" data-collect-into="types_list")attr",
};

// Sets no form_attributes, since contact_fields has no checkbox group whose values need collecting
// into a hidden field.
constexpr form::RecordFormKind kContactForm{
    .plural = type_words(EntityType::Contact).plural,
    .list_label = type_words(EntityType::Contact).title,
    .new_title = "Log New Contact",
    .edit_title = "Edit Contact",
    .shell_title = {},
    .create_label = "Save Contact",
    .update_label = "Save Contact",
    .buttons_in_box = false,
};

// Leaves buttons_in_box and form_attributes at the defaults of RecordFormKind, where the person,
// company and contact forms switch buttons_in_box off. A change of that default therefore reaches
// this form and the deal form only.
constexpr form::RecordFormKind kOpportunityForm{
    .plural = type_words(EntityType::Opportunity).plural,
    .list_label = type_words(EntityType::Opportunity).title,
    .new_title = "New Opportunity",
    .edit_title = "Edit Opportunity",
    .shell_title = {},
    .create_label = "Create Opportunity",
    .update_label = "Update Opportunity",
};

// Relies on the same defaults as the opportunity form. The create and update labels differ here,
// so both have to be kept in step when the wording changes.
constexpr form::RecordFormKind kDealForm{
    .plural = type_words(EntityType::Deal).plural,
    .list_label = type_words(EntityType::Deal).title,
    .new_title = "New Deal",
    .edit_title = "Edit Deal",
    .shell_title = {},
    .create_label = "Create Deal",
    .update_label = "Update Deal",
};

// The company stage is free text; these are the stages the form offers.
const std::vector<Option> kCompanyStages = {
    {"seed", "Seed"},          {"series-a", "Series A"}, {"series-b", "Series B"},
    {"series-c", "Series C+"}, {"growth", "Growth"},     {"public", "Public"},
};

// Shared by the person and company forms. The maxlength attribute stops typing after two
// characters, and "US" is passed as a hint, not as the value, so a record with an empty country
// does not turn into a US one when it is saved.
Field country_field(const std::string& country) {
    return form::text("country", "Country (ISO 2-letter code)", country)
        .attrs(R"(maxlength="2")")
        .hint("US");
}

// Opportunities and deals show "EUR" for a record without a currency.
Field crm_currency_field(const std::optional<std::string>& currency) {
    // value_or replaces an absent currency only: no currency gives "EUR", "USD" stays "USD", and a
    // currency that is present but empty stays empty. "EUR" is a real value here and not just the
    // hint, so saving the form unchanged submits it.
    return form::text("currency", "Currency", currency.value_or("EUR")).hint("EUR");
}

// Used by the contact, opportunity and deal forms, which share the label "Company". The person
// form builds its own select under the same "company_sid" key because its label is "Primary
// Company".
Field company_select(const std::vector<CompanyView>& companies,
                     const std::optional<std::string>& selected) {
    return form::record_select("company_sid", "Company", form::record_options(companies), selected,
                               "Select company...");
}

// The label is a parameter because the contact form says "Person" where the opportunity and deal
// forms say "Contact Person". The key stays "person_sid" for all three.
Field person_select(std::string_view label, const std::vector<PersonView>& persons,
                    const std::optional<std::string>& selected) {
    return form::record_select("person_sid", label, form::record_options(persons), selected,
                               "Select person...");
}

// The roles go in twice from the same list: joined with a bare comma in the hidden "roles_list"
// field, and as the ticked boxes of the "person_role" group. Both have to start from person.roles,
// or the hidden list would disagree with the boxes before anything is clicked. Emails and phones
// are joined with a comma and a space for reading, so two phones show as "+1-555-1234,
// +1-555-5678". Of params, only the company list is used.
std::vector<Row> person_fields(const PersonView& person, const PersonFormParams& params) {
    return {
        {form::hidden("roles_list", form::joined(form::enum_word_list(person.roles), ","))},
        {form::text("name", "Full Name *", person.name).require()},
        {form::textarea("description", "Description / Bio", 3, person.description)},
        {form::text("emails", "Email Addresses (comma-separated)",
                    form::joined(person.emails, ", "))
             .hint("alice@example.com, bob@example.com")
             .col(6),
         form::text("phones", "Phone Numbers (comma-separated)", form::joined(person.phones, ", "))
             .hint("+1-555-1234, +1-555-5678")
             .col(6)},
        {country_field(person.country).col(6),
         form::record_select("company_sid", "Primary Company",
                             form::record_options(params.selects.companies), person.company_sid,
                             "Select company...")
             .col(6)},
        {form::checkbox_group("person_role", "Roles", "role_", form::enum_options<PersonRole>(),
                              form::enum_word_list(person.roles))},
        {form::tags(person.tags, "vip, investor, advisor")},
        {form::checkbox("active", "Active", person.active)},
    };
}

// Needs no params, as a company form offers no lists of other records. The types are written
// twice, as the roles are in person_fields, and both copies must come from company.types. The
// limits 1800 and 2100 on the founding year are input attributes that the browser applies.
std::vector<Row> company_fields(const CompanyView& company) {
    return {
        {form::hidden("types_list", form::joined(form::enum_word_list(company.types), ","))},
        {form::text("name", "Company Name *", company.name).require()},
        {form::textarea("description", "Description", 3, company.description)},
        {country_field(company.country).col(6),
         form::input("url", "website", "Website", company.website)
             .hint("https://www.example.com")
             .col(6)},
        {form::input("number", "founded", "Year Founded", or_empty(company.founded))
             .attrs(R"(min="1800" max="2100")")
             .col(4),
         form::select("stage", "Stage", kCompanyStages, company.stage, "Select stage...").col(4),
         form::text("sector", "Sector", or_empty(company.sector))
             .hint("Technology, Healthcare, etc.")
             .col(4)},
        {form::checkbox_group("company_type", "Company Types", "type_",
                              form::enum_options<CompanyType>(),
                              form::enum_word_list(company.types))},
        {form::tags(company.tags, "startup, saas, b2b")},
        {form::checkbox("active", "Active", company.active)},
    };
}

// Type, direction and date are the required fields, and their labels carry the asterisk by hand,
// so a change to require() needs the same change in the label.
std::vector<Row> contact_fields(const ContactView& contact, const ContactFormParams& params) {
    // Written out instead of taken from form::enum_options because the labels explain who made the
    // contact. The two values must stay equal to the words chosen for the direction field below,
    // or no option would match the record's direction.
    const std::vector<Option> directions = {{"outbound", "Outbound (we initiated)"},
                                            {"inbound", "Inbound (they initiated)"}};
    return {
        {person_select("Person", params.selects.persons, contact.person_sid).col(6),
         company_select(params.selects.companies, contact.company_sid).col(6)},
        {form::select("contact_type", "Contact Type *", form::enum_options<ContactType>(),
                      std::string(enum_word(contact.contact_type)))
             .require()
             .col(4),
         form::select("direction", "Direction *", directions,
                      contact.direction == Direction::Inbound ? "inbound" : "outbound")
             .require()
             .col(4),
         form::date("contact_date", "Date *", contact.contact_date).require().col(4)},
        {form::text("subject", "Subject", or_empty(contact.subject))
             .hint("Meeting to discuss partnership")},
        {form::textarea("summary", "Summary / Notes", 4, or_empty(contact.summary))
             .hint("Key points discussed, action items, etc.")},
        {form::date("follow_up_date", "Follow-up Date", or_empty(contact.follow_up_date)).col(4),
         form::checkbox("follow_up_done", "Follow-up completed", contact.follow_up_done).col(4),
         form::text("author", "Logged by", or_empty(contact.author)).hint("Your name").col(4)},
        {form::tags(contact.tags, "important, follow-up, sales")},
    };
}

// The amount row is the tightest one: 4 for the stage, 3 for the amount, 2 for the currency and 3
// for the probability make 12. The probability is a percentage from 0 to 100, not a fraction, so
// an even chance is entered as 50. The lost reason is shown at every stage, whatever the stage
// field says.
std::vector<Row> opportunity_fields(const OpportunityView& opportunity,
                                    const OpportunityFormParams& params) {
    return {
        {form::text("name", "Name *", opportunity.name).require().col(8),
         form::select("opportunity_type", "Type", form::enum_options<OpportunityType>(),
                      std::string(enum_word(opportunity.opportunity_type)))
             .col(4)},
        {form::textarea("description", "Description", 3, opportunity.description)},
        {company_select(params.selects.companies, opportunity.company_sid).col(6),
         person_select("Contact Person", params.selects.persons, opportunity.person_sid).col(6)},
        {form::select("stage", "Stage", form::enum_options<OpportunityStage>(),
                      std::string(enum_word(opportunity.stage)))
             .col(4),
         form::number("amount", "Amount", or_empty(opportunity.amount), "0.01").col(3),
         crm_currency_field(opportunity.currency).col(2),
         form::input("number", "probability", "Probability (%)", or_empty(opportunity.probability))
             .attrs(R"(min="0" max="100")")
             .col(3)},
        {form::date("expected_close", "Expected Close Date", or_empty(opportunity.expected_close))
             .col(4),
         form::text("source", "Source", or_empty(opportunity.source))
             .hint("How was this sourced?")
             .col(4),
         form::text("owner", "Owner", or_empty(opportunity.owner)).col(4)},
        {form::text("lost_reason", "Lost Reason (if applicable)",
                    or_empty(opportunity.lost_reason))},
        {form::tags(opportunity.tags, "tag1, tag2, tag3")},
    };
}

// The one form that also offers opportunities, to name the one a deal came from. The close date is
// required here, while the expected close date of an opportunity may stay empty.
std::vector<Row> deal_fields(const DealView& deal, const DealFormParams& params) {
    return {
        {form::text("name", "Name *", deal.name).require().col(8),
         form::select("deal_type", "Type", form::enum_options<DealType>(),
                      std::string(enum_word(deal.deal_type)))
             .col(4)},
        {form::textarea("description", "Description", 3, deal.description)},
        {company_select(params.selects.companies, deal.company_sid).col(4),
         person_select("Contact Person", params.selects.persons, deal.person_sid).col(4),
         form::record_select("opportunity_sid", "Source Opportunity",
                             form::record_options(params.selects.opportunities),
                             deal.opportunity_sid, "Select opportunity...")
             .col(4)},
        {form::number("amount", "Amount", or_empty(deal.amount), "0.01").col(4),
         crm_currency_field(deal.currency).col(2),
         form::date("close_date", "Close Date *", deal.close_date).require().col(3),
         form::text("owner", "Owner", or_empty(deal.owner)).col(3)},
        {form::tags(deal.tags, "tag1, tag2, tag3")},
    };
}

}  // namespace

// The blank person is active, so the box of a new form starts ticked. A given record replaces the
// blank one as a whole: an inactive person being edited, or posted values with the box cleared,
// stay inactive.
std::string render_person_form(const PersonFormParams& params) {
    const PersonView person = params.record.value_or(PersonView{.active = true});
    return form::render_record_form(kPersonForm, params, form::edit_sid(params.record),
                                    person_fields(person, params));
}

// Starts a new company as active, by the same rule as a new person. The rows need the record
// alone, so params goes only to the page frame.
std::string render_company_form(const CompanyFormParams& params) {
    const CompanyView company = params.record.value_or(CompanyView{.active = true});
    return form::render_record_form(kCompanyForm, params, form::edit_sid(params.record),
                                    company_fields(company));
}

std::string render_contact_form(const ContactFormParams& params) {
    // A new contact starts as an outbound email. Both values are set here because the two selects
    // always show one of the enum's words and have no "Select..." entry to fall back on.
    const ContactView contact = params.record.value_or(
        ContactView{.contact_type = ContactType::Email, .direction = Direction::Outbound});
    return form::render_record_form(kContactForm, params, form::edit_sid(params.record),
                                    contact_fields(contact, params));
}

std::string render_opportunity_form(const OpportunityFormParams& params) {
    // A new opportunity starts as an investment at the lead stage. These values count only when
    // there is no record, so a form shown again after a failed save keeps the posted type and
    // stage.
    const OpportunityView opportunity = params.record.value_or(OpportunityView{
        .opportunity_type = OpportunityType::Investment, .stage = OpportunityStage::Lead});
    return form::render_record_form(kOpportunityForm, params, form::edit_sid(params.record),
                                    opportunity_fields(opportunity, params));
}

std::string render_deal_form(const DealFormParams& params) {
    // Only the type gets a starting value; the other fields of a new deal come from the defaults
    // of DealView, with "EUR" filled in later for a missing currency.
    const DealView deal = params.record.value_or(DealView{.deal_type = DealType::Investment});
    return form::render_record_form(kDealForm, params, form::edit_sid(params.record),
                                    deal_fields(deal, params));
}

}  // namespace zorv
