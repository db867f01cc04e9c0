#pragma once
// The urlencoded bodies that the five CRM record forms post, one rule table
// each (pages/form_rules.hpp): a row per posted key, in declaration order
// (it decides which missing key a refused body names), with the rule that
// turns the posted text into its page member.
//
// Keys the tables do not list are skipped: the person_role and company_type
// boxes, whose ticked words the page's script joins into roles_list and
// types_list.

#include "model/enums.hpp"
#include "pages/form_rules.hpp"
#include "store/page_records.hpp"

namespace zorv {

inline constexpr pages::FormRule<PersonView> kPersonForm[] = {
    pages::required<&PersonView::name>("name", "Person name is required"),
    pages::plain<&PersonView::description>("description"),
    pages::comma_list<&PersonView::emails>("emails"),
    pages::comma_list<&PersonView::phones>("phones"),
    pages::upper_case<&PersonView::country>("country"),
    pages::none_when_empty<&PersonView::company_sid>("company_sid"),
    pages::enum_list<&PersonView::roles>("roles_list", "roles"),
    pages::comma_list<&PersonView::tags>("tags"),
    pages::presence<&PersonView::active>("active"),
};

inline constexpr pages::FormRule<CompanyView> kCompanyForm[] = {
    pages::required<&CompanyView::name>("name", "Company name is required"),
    pages::plain<&CompanyView::description>("description"),
    pages::upper_case<&CompanyView::country>("country"),
    pages::plain<&CompanyView::website>("website"),
    pages::unsigned_number<&CompanyView::founded>("founded"),
    pages::none_when_empty<&CompanyView::stage>("stage"),
    pages::none_when_empty<&CompanyView::sector>("sector"),
    pages::enum_list<&CompanyView::types>("types_list", "types"),
    pages::comma_list<&CompanyView::tags>("tags"),
    pages::presence<&CompanyView::active>("active"),
};

inline constexpr pages::FormRule<ContactView> kContactForm[] = {
    pages::none_when_empty<&ContactView::person_sid>("person_sid"),
    pages::none_when_empty<&ContactView::company_sid>("company_sid"),
    pages::enum_word<&ContactView::contact_type, ContactType::Other>("contact_type")
        .must_be_posted(),
    pages::enum_word<&ContactView::direction, Direction::Outbound>("direction").must_be_posted(),
    pages::required_date<&ContactView::contact_date>("contact_date", "Contact date is required",
                                                     "Date"),
    pages::none_when_empty<&ContactView::subject>("subject"),
    pages::none_when_empty<&ContactView::summary>("summary"),
    pages::date<&ContactView::follow_up_date>("follow_up_date", "Follow-up Date"),
    pages::presence<&ContactView::follow_up_done>("follow_up_done"),
    pages::none_when_empty<&ContactView::author>("author"),
    pages::comma_list<&ContactView::tags>("tags"),
};

// created_date and closed_date are the opportunity pages' own (clock and stored record).
inline constexpr pages::FormRule<OpportunityView> kOpportunityForm[] = {
    pages::required_as_posted<&OpportunityView::name>("name", "Name is required"),
    pages::plain<&OpportunityView::description>("description"),
    pages::none_when_empty<&OpportunityView::company_sid>("company_sid"),
    pages::none_when_empty<&OpportunityView::person_sid>("person_sid"),
    pages::enum_word<&OpportunityView::opportunity_type, OpportunityType::Other>("opportunity_type")
        .must_be_posted(),
    pages::enum_word<&OpportunityView::stage, OpportunityStage::Lead>("stage").must_be_posted(),
    pages::float_number<&OpportunityView::amount>("amount"),
    pages::none_when_empty<&OpportunityView::currency>("currency"),
    pages::unsigned_number<&OpportunityView::probability>("probability"),
    pages::date<&OpportunityView::expected_close>("expected_close", "Expected Close Date"),
    pages::none_when_empty<&OpportunityView::source>("source"),
    pages::none_when_empty<&OpportunityView::owner>("owner"),
    pages::none_when_empty<&OpportunityView::lost_reason>("lost_reason"),
    pages::comma_list<&OpportunityView::tags>("tags"),
};

// instrument_sid, contract_sid and links have no field: an update keeps them as stored.
inline constexpr pages::FormRule<DealView> kDealForm[] = {
    pages::required_as_posted<&DealView::name>("name", "Name is required"),
    pages::plain<&DealView::description>("description"),
    pages::none_when_empty<&DealView::company_sid>("company_sid"),
    pages::none_when_empty<&DealView::person_sid>("person_sid"),
    pages::none_when_empty<&DealView::opportunity_sid>("opportunity_sid"),
    pages::enum_word<&DealView::deal_type, DealType::Other>("deal_type").must_be_posted(),
    pages::float_number<&DealView::amount>("amount"),
    pages::none_when_empty<&DealView::currency>("currency"),
    pages::required_date<&DealView::close_date>("close_date", "Close date is required",
                                                "Close Date"),
    pages::none_when_empty<&DealView::owner>("owner"),
    pages::comma_list<&DealView::tags>("tags"),
};

static_assert(pages::is_well_formed<PersonView>(kPersonForm));
static_assert(pages::is_well_formed<CompanyView>(kCompanyForm));
static_assert(pages::is_well_formed<ContactView>(kContactForm));
static_assert(pages::is_well_formed<OpportunityView>(kOpportunityForm));
static_assert(pages::is_well_formed<DealView>(kDealForm));

}  // namespace zorv
