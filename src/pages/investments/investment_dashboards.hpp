#pragma once
// The investment dashboard (figures over the context's transactions,
// contracts, companies and instruments) and the investment roadmap (the
// investment transactions oldest first, with a running total). Both only
// read; a list that cannot be loaded counts as empty. Amounts of every
// currency are added together.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/router.hpp"
#include "store/page_records.hpp"
#include "ui/page_links.hpp"

namespace zorv {

// Sums by key, in the order in which the keys first appeared.
using OrderedSums = std::vector<std::pair<std::string, double>>;

struct InvestmentFigures {
    double invested = 0;      // investment transactions
    double repaid = 0;        // repayment transactions
    double interest = 0;      // interest transactions
    double dividends = 0;     // dividend transactions
    double income = 0;        // interest + dividends
    double net_position = 0;  // invested - repaid
    double roi = 0;           // percent; 0 unless something was invested
    // The investment transactions' amounts by the company of their contract.
    OrderedSums by_company;
    // The instruments' amounts by type word (instruments without an amount left out).
    OrderedSums by_type;
};

InvestmentFigures investment_figures(const std::vector<TransactionView>& transactions,
                                     const std::vector<ContractView>& contracts,
                                     const std::vector<InstrumentView>& instruments);

// "text-success" for a return of 0 or more, else "text-danger".
std::string_view roi_class(double roi);

std::string render_investment_dashboard_body(const PageLinks& links,
                                             const std::vector<TransactionView>& transactions,
                                             const std::vector<ContractView>& contracts,
                                             const std::vector<CompanyView>& companies,
                                             const std::vector<InstrumentView>& instruments);

std::string render_investment_roadmap_body(const PageLinks& links,
                                           const std::vector<TransactionView>& transactions,
                                           const std::vector<ContractView>& contracts,
                                           const std::vector<CompanyView>& companies,
                                           const std::vector<PersonView>& persons);

// GET /c/:context/investments/dashboard and /c/:context/investments/roadmap.
void register_investment_dashboard_routes(Router& router);

}  // namespace zorv
