#pragma once
// The related records of the detail pages: a person's contracts, a company's
// deals, a contract's transactions and the like. No rule says which stored
// records belong together, so each query answers the empty list at once,
// without a record-store call, and cannot fail. The pages show whatever
// these answer, in the answered order.

#include <string_view>
#include <vector>

#include "store/comment.hpp"
#include "store/page_records.hpp"
#include "store/store.hpp"

namespace zorv {

// The person, company and opportunity queries take the record's sid, then the context.
std::vector<ContractView> get_person_contracts(Store& store, std::string_view person_sid,
                                               std::string_view context);
std::vector<ContactView> get_person_contacts(Store& store, std::string_view person_sid,
                                             std::string_view context);
std::vector<OpportunityView> get_person_opportunities(Store& store, std::string_view person_sid,
                                                      std::string_view context);
std::vector<DealView> get_person_deals(Store& store, std::string_view person_sid,
                                       std::string_view context);
std::vector<ProjectView> get_person_projects(Store& store, std::string_view person_sid,
                                             std::string_view context);
std::vector<TaskView> get_person_tasks(Store& store, std::string_view person_sid,
                                       std::string_view context);
std::vector<MilestoneView> get_person_milestones(Store& store, std::string_view person_sid,
                                                 std::string_view context);
std::vector<InstrumentView> get_company_instruments(Store& store, std::string_view company_sid,
                                                    std::string_view context);
std::vector<ContractView> get_company_contracts(Store& store, std::string_view company_sid,
                                                std::string_view context);
std::vector<OpportunityView> get_company_opportunities(Store& store, std::string_view company_sid,
                                                       std::string_view context);
std::vector<DealView> get_company_deals(Store& store, std::string_view company_sid,
                                        std::string_view context);
std::vector<ContactView> get_company_contacts(Store& store, std::string_view company_sid,
                                              std::string_view context);
std::vector<ContactView> get_opportunity_contacts(Store& store, std::string_view opportunity_sid,
                                                  std::string_view context);

// The investment and project queries take the context, then the record's sid.
std::vector<ContractView> instrument_contracts(Store& store, std::string_view context,
                                               std::string_view instrument_sid);
std::vector<TransactionView> contract_transactions(Store& store, std::string_view context,
                                                   std::string_view contract_sid);
std::vector<ContactView> contract_contacts(Store& store, std::string_view context,
                                           std::string_view contract_sid);
std::vector<MilestoneView> project_milestones(Store& store, std::string_view context,
                                              std::string_view project_sid);
std::vector<TaskView> project_tasks(Store& store, std::string_view context,
                                    std::string_view project_sid);
std::vector<TaskView> milestone_tasks(Store& store, std::string_view context,
                                      std::string_view milestone_sid);
std::vector<Comment> instrument_comments(Store& store, std::string_view context,
                                         std::string_view instrument_sid);
std::vector<Comment> contract_comments(Store& store, std::string_view context,
                                       std::string_view contract_sid);
std::vector<Comment> milestone_comments(Store& store, std::string_view context,
                                        std::string_view milestone_sid);

}  // namespace zorv
