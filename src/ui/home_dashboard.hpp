#pragma once
// The home page of a tenant context: three section cards (CRM, Finance,
// Projects), each with a button to its dashboard and one count tile a record
// type linking to its list page.

#include <cstdint>
#include <string>

namespace zorv {

struct HomeDashboardParams {
    std::string context;
    std::string user_name;
    std::string base_path;
    std::string script_nonce;  // what the page's scripts carry
    std::uint64_t persons = 0;
    std::uint64_t companies = 0;
    std::uint64_t contacts = 0;
    std::uint64_t opportunities = 0;
    std::uint64_t deals = 0;
    std::uint64_t instruments = 0;
    std::uint64_t contracts = 0;
    std::uint64_t transactions = 0;
    std::uint64_t projects = 0;
    std::uint64_t active_projects = 0;  // status active or in_progress
    std::uint64_t milestones = 0;
    std::uint64_t tasks = 0;
    std::uint64_t open_tasks = 0;  // status neither done nor cancelled

    friend bool operator==(const HomeDashboardParams&, const HomeDashboardParams&) = default;
};

// The whole page, in the page shell under the title "Dashboard". Every link
// begins with the base path; the context is escaped wherever it goes.
std::string render_home_dashboard(const HomeDashboardParams& params);

}  // namespace zorv
