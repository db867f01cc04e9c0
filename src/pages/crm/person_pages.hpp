#pragma once
// The person pages under /c/:context/persons: list, detail, new form,
// create, edit form and update, on the record-page mechanism.

#include "server/router.hpp"

namespace zorv {

void register_person_routes(Router& router);

}  // namespace zorv
