#pragma once
// The contact pages under /c/:context/contacts: list, detail, new form,
// create, edit form and update, on the record-page mechanism.

#include "server/router.hpp"

namespace zorv {

void register_contact_routes(Router& router);

}  // namespace zorv
