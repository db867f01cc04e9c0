#pragma once
// The company pages under /c/:context/companies: list, detail, new form,
// create, edit form and update, on the record-page mechanism.

#include <string_view>

#include "server/router.hpp"
#include "ui/markup.hpp"

namespace zorv {

void register_company_routes(Router& router);

// The Website value of a company's page: a link opened in a new window when
// the text is an http or https URL; any other text as escaped text (a
// "javascript:" URL would run script); nothing when empty.
Html website_value(std::string_view website);

}  // namespace zorv
