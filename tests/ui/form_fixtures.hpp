/*
 * Fixed record lists that the form tests pass as choices for select elements, built anew on each
 * call so that a test may move or change its copy. Expected option texts in the tests spell out
 * these sids and names, so a change here changes what those tests must expect.
 */
#pragma once
// Small record lists for the form selects.

#include <vector>

#include "store/page_records.hpp"

namespace zorv::test {

inline std::vector<CompanyView> companies() {
    return {CompanyView{.sid = "c001", .name = "Acme"},
            CompanyView{.sid = "c002", .name = "Beta & Co"}};
}

inline std::vector<PersonView> persons() {
    return {PersonView{.sid = "p001", .name = "Ann"}, PersonView{.sid = "p002", .name = "Bob"}};
}

inline std::vector<OpportunityView> opportunities() {
    return {OpportunityView{.sid = "o001", .name = "Seed round"}};
}

// i002 has no name, so its option label has to come from the sid.
inline std::vector<InstrumentView> instruments() {
    return {
        InstrumentView{.sid = "i001", .name = "Bridge", .instrument_type = InstrumentType::Loan},
        InstrumentView{.sid = "i002", .instrument_type = InstrumentType::Convertible}};
}

// k001 has an amount and a currency and k002 has neither, which gives both shapes of the option
// label.
inline std::vector<ContractView> contracts() {
    return {
        ContractView{
            .sid = "k001", .amount = 1500.0, .currency = "eur", .status = ContractStatus::Active},
        ContractView{.sid = "k002", .status = ContractStatus::Draft}};
}

inline std::vector<ProjectView> projects() {
    return {ProjectView{.sid = "j001", .name = "Website"},
            ProjectView{.sid = "j002", .name = "App"}};
}

// The project_sid values are sids from projects() above.
inline std::vector<MilestoneView> milestones() {
    return {MilestoneView{.sid = "m001", .name = "Beta", .project_sid = "j001"},
            MilestoneView{.sid = "m002", .name = "Launch", .project_sid = "j002"}};
}

}  // namespace zorv::test
