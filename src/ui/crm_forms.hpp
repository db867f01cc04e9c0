#pragma once
// Create/edit pages of the CRM records. Each renderer takes its parameter
// record: no record for the new form, the record to edit (or the posted
// values after a failed save) otherwise; the select lists in the order
// they are offered; and an optional error shown above the form.

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"

namespace zorv {

struct PersonFormParams {
    std::optional<PersonView> person{};
    std::string context{};
    std::string user_name{};
    std::vector<CompanyView> companies{};
    std::string base_path{};
    std::optional<std::string> error{};
};

struct CompanyFormParams {
    std::optional<CompanyView> company{};
    std::string context{};
    std::string user_name{};
    std::string base_path{};
    std::optional<std::string> error{};
};

struct ContactFormParams {
    std::optional<ContactView> contact{};
    std::string context{};
    std::string user_name{};
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
    std::string base_path{};
    std::optional<std::string> error{};
};

struct OpportunityFormParams {
    std::optional<OpportunityView> opportunity{};
    std::string context{};
    std::string user_name{};
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
    std::string base_path{};
    std::optional<std::string> error{};
};

struct DealFormParams {
    std::optional<DealView> deal{};
    std::string context{};
    std::string user_name{};
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
    std::vector<OpportunityView> opportunities{};
    std::string base_path{};
    std::optional<std::string> error{};
};

std::string render_person_form(const PersonFormParams& params);
std::string render_company_form(const CompanyFormParams& params);
std::string render_contact_form(const ContactFormParams& params);
std::string render_opportunity_form(const OpportunityFormParams& params);
std::string render_deal_form(const DealFormParams& params);

}  // namespace zorv
