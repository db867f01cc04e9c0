/*
 * Holds each stored record as a plain aggregate that owns its values and has memberwise equality
 * as its only behaviour. The field tables point at these members; the decoder writes through them
 * and the encoder reads through them. No member checks its own range, so a struct filled by hand
 * can hold values that fail later, on encoding. Records refer to one another by sid text, not by
 * pointer, except that a project holds its lanes by value, which is why the lane type is defined
 * before it.
 */
#pragma once
// The store records: the form in which records live in the record store. Fields
// stand in declaration order, which is the order of the array form and of the
// missing-key check. Dates are whole seconds since the Unix epoch. Keys ending
// in `_sid` other than `sid` hold another record's sid text, unparsed.
// Every member has an initialiser, so designated initialisers may name only
// some of them; the defaults are what an absent key decodes to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sid.hpp"
#include "model/enums.hpp"

namespace zorv {

// --- CRM ---------------------------------------------------------------------

struct Person {
    Sid sid{};
    std::string name{};
    // None and an empty string differ: none leaves the key out of the text, while an empty string
    // is written as a value.
    std::optional<std::string> description{};
    // A list cannot record that its key was absent. A text without the key decodes to an empty
    // list, and encoding then writes that empty list.
    std::vector<std::string> tags{};
    std::vector<std::string> emails{};
    std::vector<std::string> phones{};
    std::vector<PersonRole> roles{};
    std::optional<std::string> country{};
    // Because this is plain text, a value such as "ab" loads here, while the same value in sid
    // fails the whole decode.
    std::optional<std::string> company_sid{};
    // Code that creates an active person must set this, since leaving it out gives false.
    bool active = false;

    // Compares members in declaration order and stops at the first difference. Lists compare
    // element by element, so the tags a, b and b, a are unequal.
    friend bool operator==(const Person&, const Person&) = default;
};

// Designated initialisers must follow this order: naming name and then active compiles, the
// reverse does not.
struct Company {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
    std::optional<std::string> country{};
    std::optional<std::string> website{};
    // Decoding accepts 0 to 65535, so 65536 is an error and does not become 0.
    std::optional<std::uint16_t> founded{};
    std::vector<CompanyType> types{};
    std::optional<std::string> stage{};  // free text, no enumeration
    std::optional<std::string> sector{};
    bool active = false;

    friend bool operator==(const Company&, const Company&) = default;
};

// One logged interaction; it has no name and no description.
struct Contact {
    Sid sid{};
    std::vector<std::string> tags{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> contract_sid{};
    std::optional<std::string> opportunity_sid{};
    std::optional<std::string> deal_sid{};
    // The default is a real type, not an unset marker, so a contact built without one counts as an
    // email.
    ContactType contact_type = ContactType::Email;
    Direction direction = Direction::Inbound;
    std::optional<std::string> subject{};
    std::optional<std::string> summary{};
    // Zero is a valid moment, the start of 1970, and cannot be told apart from a date nobody set.
    std::int64_t contact_date = 0;
    std::optional<std::int64_t> follow_up_date{};
    // Independent of follow_up_date: it can be true when no date is present.
    bool follow_up_done = false;
    std::optional<std::string> author{};

    friend bool operator==(const Contact&, const Contact&) = default;
};

struct Opportunity {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    OpportunityType opportunity_type = OpportunityType::Investment;
    OpportunityStage stage = OpportunityStage::Lead;
    // Amount and currency are separate optionals, so either may be present without the other.
    std::optional<double> amount{};
    std::optional<std::string> currency{};
    std::optional<std::uint8_t> probability{};  // percent, though 0 to 255 is accepted
    std::optional<std::int64_t> expected_close{};
    std::optional<std::string> source{};
    std::optional<std::string> owner{};
    std::optional<std::int64_t> created_date{};
    std::optional<std::int64_t> closed_date{};
    std::optional<std::string> lost_reason{};

    // Amounts compare as doubles, so an opportunity holding a NaN amount is not equal even to its
    // own copy.
    friend bool operator==(const Opportunity&, const Opportunity&) = default;
};

struct Deal {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
    std::optional<std::string> opportunity_sid{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> instrument_sid{};
    std::optional<std::string> contract_sid{};
    DealType deal_type = DealType::Investment;
    std::optional<double> amount{};
    std::optional<std::string> currency{};
    // Not optional, unlike an opportunity's closed_date, so readers need no presence check but
    // must allow for 0.
    std::int64_t close_date = 0;
    std::optional<std::string> owner{};
    std::vector<std::string> links{};

    friend bool operator==(const Deal&, const Deal&) = default;
};

// --- Investments ---------------------------------------------------------------

struct Contract {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> fund_sid{};
    std::optional<std::string> instrument_sid{};
    std::optional<double> amount{};
    // Present even when amount is none; it may then be an empty string.
    std::string currency{};
    // The member holds more than TOML can store. 9223372036854775807 encodes, but one more makes
    // the encode of the whole contract fail.
    std::optional<std::uint64_t> shares{};
    std::optional<std::string> purpose{};
    std::optional<std::int64_t> signed_date{};
    std::vector<std::string> links{};
    std::optional<double> fee_monthly{};
    std::optional<double> fee_success{};  // percent
    ContractStatus status = ContractStatus::Draft;

    friend bool operator==(const Contract&, const Contract&) = default;
};

struct Instrument {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
    // Required here, though optional in deals and contracts: an instrument text without it does
    // not decode.
    std::string company_sid{};
    InstrumentType instrument_type = InstrumentType::Loan;
    std::optional<double> amount{};
    std::string currency{};
    std::optional<double> interest{};  // percent: 5 means 5 %
    std::optional<std::int64_t> start_date{};
    std::optional<std::int64_t> end_date{};
    std::optional<std::int64_t> maturity_date{};
    std::optional<double> valuation_pre{};
    std::optional<double> valuation_post{};
    std::optional<double> valuation_cap{};
    std::optional<double> discount{};  // percent
    // The three share counts are stored independently. With 100 before and 20 issued, shares_post
    // keeps whatever it was given and is not recomputed.
    std::optional<std::uint64_t> shares_pre{};
    std::optional<std::uint64_t> shares_post{};
    std::optional<std::uint64_t> shares_issued{};
    std::optional<double> share_price{};
    std::optional<std::string> repayment{};
    InstrumentStatus status = InstrumentStatus::Draft;

    friend bool operator==(const Instrument&, const Instrument&) = default;
};

// One movement of money under a contract; it has no name.
struct Transaction {
    Sid sid{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
    std::string contract_sid{};
    TransactionType transaction_type = TransactionType::Investment;
    // Always written, so an untouched transaction stores 0.0; the sign is not tied to direction.
    double amount = 0.0;
    std::string currency{};
    std::int64_t transaction_date = 0;
    std::optional<std::string> reference{};
    std::optional<std::string> bank_account{};
    Direction direction = Direction::Inbound;
    bool confirmed = false;

    friend bool operator==(const Transaction&, const Transaction&) = default;
};

// --- Projects ------------------------------------------------------------------

// A lane of a project's kanban board; it lives only inside its project.
struct Swimlane {
    std::string name{};
    std::optional<std::string> description{};
    std::uint32_t order = 0;  // kept as stored; lanes are not sorted by it
    std::optional<std::string> color{};
    bool is_done = false;

    friend bool operator==(const Swimlane&, const Swimlane&) = default;
};

struct Project {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    // Unsigned, while the dates below are signed. Comparing them directly converts the signed
    // side, so a start_date of -1 would count as later than any created_at except the largest.
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::optional<std::uint32_t> security_policy{};
    std::vector<std::string> tags{};
    // Vector order is the order of the stored array, so reordering elements changes both the text
    // and equality.
    std::vector<Swimlane> swimlanes{};
    std::vector<std::uint32_t> fs_files{};
    ProjectStatus status = ProjectStatus::Planning;
    Priority priority = Priority::Low;
    std::optional<std::int64_t> start_date{};
    std::optional<std::int64_t> end_date{};
    std::optional<std::int64_t> target_date{};
    std::optional<std::uint32_t> owner_id{};
    std::optional<std::string> owner_sid{};
    std::optional<std::string> company_sid{};
    // Numeric ids, unlike owner_sid, which is text; the two forms cannot be compared without a
    // mapping.
    std::vector<std::uint32_t> member_ids{};
    std::optional<double> budget{};
    std::optional<std::string> currency{};
    std::optional<std::uint8_t> progress{};  // percent, though 0 to 255 is accepted
    std::vector<std::string> links{};

    friend bool operator==(const Project&, const Project&) = default;
};

struct Milestone {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::optional<std::uint32_t> security_policy{};
    std::vector<std::string> tags{};
    std::string project_sid{};
    std::optional<std::string> owner_sid{};
    MilestoneStatus status = MilestoneStatus::NotStarted;
    // Shares its enumeration with projects, while tasks have their own TaskPriority, so values do
    // not carry over directly.
    Priority priority = Priority::Low;
    std::optional<std::int64_t> due_date{};
    std::optional<std::int64_t> target_date{};
    // None is the unset state; 0 would be a real time, and status is not adjusted to match either.
    std::optional<std::uint64_t> completed_at{};
    std::optional<std::uint8_t> progress{};
    std::vector<std::string> deliverables{};
    std::vector<std::string> links{};

    friend bool operator==(const Milestone&, const Milestone&) = default;
};

struct Task {
    Sid sid{};
    std::string name{};
    std::optional<std::string> description{};
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::optional<std::uint32_t> security_policy{};
    std::vector<std::string> tags{};
    std::string title{};  // a second text beside `name`
    std::string project_sid{};
    TaskType task_type = TaskType::Task;
    TaskPriority priority = TaskPriority::Lowest;
    TaskStatus status = TaskStatus::Backlog;
    // Plain text that is not checked here against the lanes of the project, so a renamed lane
    // leaves this value unchanged.
    std::optional<std::string> swimlane{};
    std::vector<std::uint32_t> assignee_ids{};
    std::optional<std::string> assignee_sid{};
    // Not optional, so 0 stands both for an id of 0 and for a reporter never set.
    std::uint32_t reporter_id = 0;
    std::optional<std::string> milestone_sid{};
    std::optional<std::string> story_sid{};
    std::optional<std::int64_t> due_date{};
    std::optional<std::int32_t> estimate{};  // may be negative
    std::optional<double> estimated_hours{};
    std::optional<double> actual_hours{};
    std::vector<std::uint32_t> fs_files{};
    std::optional<std::string> parent_sid{};
    // Stored separately from parent_sid in the other task; changing one side does not update the
    // other.
    std::vector<std::string> subtask_sids{};
    std::vector<std::string> depends_on{};
    std::vector<std::string> links{};

    friend bool operator==(const Task&, const Task&) = default;
};

}  // namespace zorv
