#pragma once
// The CRM dashboard page of one context, computed from its five CRM record
// lists: four figure cards, the sales pipeline by stage, the top
// opportunities, the most recent deals and activities, and the companies by
// type. The renderer orders copies; the lists it is given stay as they are.

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"

namespace zorv {

struct CrmDashboardParams {
    std::string context{};
    std::string user_name{};
    std::vector<PersonView> persons{};
    std::vector<CompanyView> companies{};
    std::vector<OpportunityView> opportunities{};
    std::vector<DealView> deals{};
    std::vector<ContactView> contacts{};  // the activities
    std::string base_path{};
    std::string script_nonce{};  // what the page's scripts carry
};

// The whole page in the page shell, titled "CRM Dashboard", without the
// record tool buttons.
std::string render_crm_dashboard(const CrmDashboardParams& params);

// A money figure as the dashboard shows it: the nearest whole number, a value
// halfway between two going to the even one (2.5 -> "2", 3.5 -> "4"), with
// no currency and no grouping; "0" for minus zero.
std::string dashboard_whole_number(double value);

// An amount the dashboard adds up: none for no amount, NaN or an infinity
// (one such record would make every sum unreadable).
std::optional<double> dashboard_amount(const std::optional<double>& amount);

}  // namespace zorv
