#pragma once
// The opportunity pages under /c/:context/opportunities: list, detail, new
// form, create, edit form and update, on the record-page mechanism.

#include "server/router.hpp"

namespace zorv {

void register_opportunity_routes(Router& router);

}  // namespace zorv
