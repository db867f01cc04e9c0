/*
 * Converts the list fields of the person and company forms in two steps: text into words, then
 * words into enum members. The form's type selects the parse_list_field overload.
 */
#include "pages/crm/crm_form_bodies.hpp"

#include "pages/form_values.hpp"

namespace zorv {

std::vector<std::string> parse_list_field(const PersonForm& form) {
    return pages::split_list_field(form.roles_list);
}

std::vector<std::string> parse_list_field(const CompanyForm& form) {
    return pages::split_list_field(form.types_list);
}

std::vector<PersonRole> person_roles_from_list(const std::vector<std::string>& items) {
    return pages::members_from_words<PersonRole>(items);
}

std::vector<CompanyType> company_types_from_list(const std::vector<std::string>& items) {
    return pages::members_from_words<CompanyType>(items);
}

}  // namespace zorv
