#pragma once
// Create/edit pages of the CRM records. Each renderer takes its parameter
// record: no record for the new form, the record to edit (or the posted
// values after a failed save) otherwise; the select lists in the order
// they are offered; and an optional error shown above the form.

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"
#include "ui/form_inputs.hpp"

namespace zorv {

// The select lists of each form, in the order they are offered.
struct PersonSelects {
    std::vector<CompanyView> companies{};
};
struct ContactSelects {
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
};
struct OpportunitySelects {
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
};
struct DealSelects {
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
    std::vector<OpportunityView> opportunities{};
};

using PersonFormParams = FormInputs<PersonView, PersonSelects>;
using CompanyFormParams = FormInputs<CompanyView>;
using ContactFormParams = FormInputs<ContactView, ContactSelects>;
using OpportunityFormParams = FormInputs<OpportunityView, OpportunitySelects>;
using DealFormParams = FormInputs<DealView, DealSelects>;

std::string render_person_form(const PersonFormParams& params);
std::string render_company_form(const CompanyFormParams& params);
std::string render_contact_form(const ContactFormParams& params);
std::string render_opportunity_form(const OpportunityFormParams& params);
std::string render_deal_form(const DealFormParams& params);

}  // namespace zorv
