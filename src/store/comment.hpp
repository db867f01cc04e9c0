#pragma once
// A comment attached to one record. The system keeps no comment store: the
// record's comment queries answer empty lists, and the comment endpoints build
// comments without storing them.

#include <optional>
#include <string>

namespace zorv {

struct Comment {
    std::string sid{};  // a version-4 UUID text for a new comment
    // The record the comment belongs to: at most one of these is set.
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> instrument_sid{};
    std::optional<std::string> contract_sid{};
    std::optional<std::string> opportunity_sid{};
    std::optional<std::string> deal_sid{};
    std::optional<std::string> project_sid{};
    std::optional<std::string> task_sid{};
    std::optional<std::string> milestone_sid{};
    std::optional<std::string> transaction_sid{};
    std::optional<std::string> contact_sid{};
    std::optional<std::string> author{};
    std::string date{};  // "YYYY-MM-DD" (UTC)
    std::string comment{};

    friend bool operator==(const Comment&, const Comment&) = default;
};

}  // namespace zorv
