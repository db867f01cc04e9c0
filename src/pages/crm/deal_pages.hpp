#pragma once
// The deal pages under /c/:context/deals: list, detail, new form, create,
// edit form and update, on the record-page mechanism.

#include "server/router.hpp"

namespace zorv {

void register_deal_routes(Router& router);

}  // namespace zorv
