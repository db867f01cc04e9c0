/*
 * Gives the detail pages' related-record queries their answers, each a fresh empty vector returned
 * by value and owned by the caller. The functions share no state, leave the store untouched and do
 * not depend on one another, so they can be called in any order.
 */
#include "store/related_records.hpp"

// Each answers the empty list until the records say which belong together.

namespace zorv {

// The parameters are unnamed because nothing reads them: an empty, malformed or unknown sid gets
// the same answer as a stored one.
std::vector<ContractView> get_person_contracts(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<ContactView> get_person_contacts(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<OpportunityView> get_person_opportunities(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<DealView> get_person_deals(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<ProjectView> get_person_projects(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<TaskView> get_person_tasks(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<MilestoneView> get_person_milestones(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<InstrumentView> get_company_instruments(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<ContractView> get_company_contracts(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<OpportunityView> get_company_opportunities(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<DealView> get_company_deals(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<ContactView> get_company_contacts(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<ContactView> get_opportunity_contacts(Store&, std::string_view, std::string_view) {
    return {};
}

// From here on the context comes before the sid, the reverse of the queries above. Both are string
// views, so swapped arguments compile without complaint; check the order at each call site.
std::vector<ContractView> instrument_contracts(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<TransactionView> contract_transactions(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<ContactView> contract_contacts(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<MilestoneView> project_milestones(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<TaskView> project_tasks(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<TaskView> milestone_tasks(Store&, std::string_view, std::string_view) {
    return {};
}

// The comment queries return Comment values rather than page records, and keep the context-first
// argument order.
std::vector<Comment> instrument_comments(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<Comment> contract_comments(Store&, std::string_view, std::string_view) {
    return {};
}

std::vector<Comment> milestone_comments(Store&, std::string_view, std::string_view) {
    return {};
}

}  // namespace zorv
