#pragma once
// The person pages under /c/:context/persons: list, detail, new form,
// create, edit form and update, on the record-page mechanism.

#include <optional>
#include <string>

#include "pages/crm/crm_form_bodies.hpp"
#include "server/http_types.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"
#include "store/page_records.hpp"

namespace zorv {

Response persons_list(RequestContext& ctx);
Response person_detail(RequestContext& ctx);
Response person_new_form(RequestContext& ctx);
Response person_create(RequestContext& ctx);
Response person_edit_form(RequestContext& ctx);
Response person_update(RequestContext& ctx);

void register_person_routes(Router& router);

// "Person name is required" when the name is blank.
std::optional<std::string> check_person_form(const PersonForm& form);

// The person that create (empty sid) and update (the path's id) save: the
// name trimmed, the country upper-cased, the lists split, the roles matched
// exactly, `active` set by the key's presence.
PersonView person_from_form(const PersonForm& form, std::string sid);

}  // namespace zorv
