#pragma once
// The investment record pages (instruments, contracts, transactions), each
// type's six routes under /c/:context/{plural}.

#include "server/router.hpp"

namespace zorv {

void register_instrument_routes(Router& router);
void register_contract_routes(Router& router);
void register_transaction_routes(Router& router);

// All investment routes.
void register_investment_routes(Router& router);

}  // namespace zorv
