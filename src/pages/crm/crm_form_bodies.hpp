#pragma once
// The urlencoded bodies that the five CRM record forms post, one form record
// each. Every member is the posted text, unchanged: a required field must be
// named in the body (it may be empty), an optional field is none when the
// body does not name it. Turning the texts into page-record values is the
// work of each record type's pages. Field order is declaration order: it
// decides which missing field a refused body names.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.hpp"
#include "server/form_body.hpp"

namespace zorv {

struct PersonForm {
    std::string name{};
    std::optional<std::string> description{};
    std::optional<std::string> emails{};
    std::optional<std::string> phones{};
    std::optional<std::string> country{};
    std::optional<std::string> company_sid{};
    // The ticked role words joined with "," (the person_role boxes themselves are skipped).
    std::optional<std::string> roles_list{};
    std::optional<std::string> tags{};
    // Named only when its checkbox is ticked; the value means nothing.
    std::optional<std::string> active{};

    static constexpr auto form_fields() {
        using F = PersonForm;
        return std::array{
            required_field("name", &F::name),
            optional_field("description", &F::description),
            optional_field("emails", &F::emails),
            optional_field("phones", &F::phones),
            optional_field("country", &F::country),
            optional_field("company_sid", &F::company_sid),
            optional_field("roles_list", &F::roles_list),
            optional_field("tags", &F::tags),
            optional_field("active", &F::active),
        };
    }
};

struct CompanyForm {
    std::string name{};
    std::optional<std::string> description{};
    std::optional<std::string> country{};
    std::optional<std::string> website{};
    std::optional<std::string> founded{};
    std::optional<std::string> stage{};
    std::optional<std::string> sector{};
    // The ticked type words joined with "," (the company_type boxes themselves are skipped).
    std::optional<std::string> types_list{};
    std::optional<std::string> tags{};
    std::optional<std::string> active{};

    static constexpr auto form_fields() {
        using F = CompanyForm;
        return std::array{
            required_field("name", &F::name),       optional_field("description", &F::description),
            optional_field("country", &F::country), optional_field("website", &F::website),
            optional_field("founded", &F::founded), optional_field("stage", &F::stage),
            optional_field("sector", &F::sector),   optional_field("types_list", &F::types_list),
            optional_field("tags", &F::tags),       optional_field("active", &F::active),
        };
    }
};

struct ContactForm {
    std::optional<std::string> person_sid{};
    std::optional<std::string> company_sid{};
    std::string contact_type{};
    std::string direction{};
    std::string contact_date{};
    std::optional<std::string> subject{};
    std::optional<std::string> summary{};
    std::optional<std::string> follow_up_date{};
    std::optional<std::string> follow_up_done{};
    std::optional<std::string> author{};
    std::optional<std::string> tags{};

    static constexpr auto form_fields() {
        using F = ContactForm;
        return std::array{
            optional_field("person_sid", &F::person_sid),
            optional_field("company_sid", &F::company_sid),
            required_field("contact_type", &F::contact_type),
            required_field("direction", &F::direction),
            required_field("contact_date", &F::contact_date),
            optional_field("subject", &F::subject),
            optional_field("summary", &F::summary),
            optional_field("follow_up_date", &F::follow_up_date),
            optional_field("follow_up_done", &F::follow_up_done),
            optional_field("author", &F::author),
            optional_field("tags", &F::tags),
        };
    }
};

struct OpportunityForm {
    std::string name{};
    std::optional<std::string> description{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::string opportunity_type{};
    std::string stage{};
    std::optional<std::string> amount{};
    std::optional<std::string> currency{};
    std::optional<std::string> probability{};
    std::optional<std::string> expected_close{};
    std::optional<std::string> source{};
    std::optional<std::string> owner{};
    std::optional<std::string> lost_reason{};
    std::optional<std::string> tags{};

    static constexpr auto form_fields() {
        using F = OpportunityForm;
        return std::array{
            required_field("name", &F::name),
            optional_field("description", &F::description),
            optional_field("company_sid", &F::company_sid),
            optional_field("person_sid", &F::person_sid),
            required_field("opportunity_type", &F::opportunity_type),
            required_field("stage", &F::stage),
            optional_field("amount", &F::amount),
            optional_field("currency", &F::currency),
            optional_field("probability", &F::probability),
            optional_field("expected_close", &F::expected_close),
            optional_field("source", &F::source),
            optional_field("owner", &F::owner),
            optional_field("lost_reason", &F::lost_reason),
            optional_field("tags", &F::tags),
        };
    }
};

struct DealForm {
    std::string name{};
    std::optional<std::string> description{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> opportunity_sid{};
    std::string deal_type{};
    std::optional<std::string> amount{};
    std::optional<std::string> currency{};
    std::string close_date{};
    std::optional<std::string> owner{};
    std::optional<std::string> tags{};

    static constexpr auto form_fields() {
        using F = DealForm;
        return std::array{
            required_field("name", &F::name),
            optional_field("description", &F::description),
            optional_field("company_sid", &F::company_sid),
            optional_field("person_sid", &F::person_sid),
            optional_field("opportunity_sid", &F::opportunity_sid),
            required_field("deal_type", &F::deal_type),
            optional_field("amount", &F::amount),
            optional_field("currency", &F::currency),
            required_field("close_date", &F::close_date),
            optional_field("owner", &F::owner),
            optional_field("tags", &F::tags),
        };
    }
};

// The hidden list field of the person and company forms (`roles_list`,
// `types_list`) as a list: split at ",", trimmed, empty items dropped, case
// and repeats kept; empty when the field is absent.
std::vector<std::string> parse_list_field(const PersonForm& form);
std::vector<std::string> parse_list_field(const CompanyForm& form);

// The roles and company types named exactly (case included) by the items;
// other items are dropped, order and repeats stay.
std::vector<PersonRole> person_roles_from_list(const std::vector<std::string>& items);
std::vector<CompanyType> company_types_from_list(const std::vector<std::string>& items);

}  // namespace zorv
