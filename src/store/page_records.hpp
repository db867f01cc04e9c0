/*
 * Plain value types, one for each kind of record, that carry data between the store and the pages
 * and hold no logic but a defaulted comparison. A read fills one through page_record_from; a save
 * hands it to store_record_from, which puts the page's values over a base record except where
 * `keep` names a member. An initialiser left untouched is therefore saved like an entered value.
 * The field tables declared in page_conversions.hpp use the member name as the store key, so
 * renaming a member here breaks that match.
 */
#pragma once
// Page records: the form in which pages, forms and endpoints hold a record.
// The sid is its base-36 text (empty for a record not stored yet), dates are
// "YYYY-MM-DD" texts, and most optional store texts are plain texts that are
// empty for none. `source_file` and `source_line` feed the detail pages'
// source footer; records read from the record store have "" and 0.
//
// Every member has an initialiser, so a page record can be built with
// designated initialisers naming only some members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.hpp"
#include "model/records.hpp"

namespace zorv {

// --- CRM ---------------------------------------------------------------------

struct PersonView {
    // Leading zeros belong to the sid, since its width counts as well as its value, so pass the
    // text on unchanged. sid_from_page_text turns an empty or unparsable text into "0000", and
    // `keep` cannot name this member.
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    std::vector<std::string> emails{};
    std::vector<std::string> phones{};
    std::vector<PersonRole> roles{};
    std::string country{};
    std::optional<std::string> company_sid{};
    // A page that does not fill this in saves false over a stored true, unless `keep` names it.
    bool active = false;
    std::string source_file{};
    std::uint64_t source_line = 0;

    // Compares the source members too, so the same record with and without a source position is
    // unequal. Vectors compare in order: tags {a, b} differ from {b, a}.
    friend bool operator==(const PersonView&, const PersonView&) = default;
};

struct CompanyView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    std::string country{};
    std::string website{};
    // Check the range before narrowing a parsed number to 16 bits: 65535 still fits, but 65536
    // would wrap to 0.
    std::optional<std::uint16_t> founded{};
    std::vector<CompanyType> types{};
    // None and a present empty text are two different values here, also for the comparison; a
    // plain text member has only the empty text for both.
    std::optional<std::string> stage{};
    std::optional<std::string> sector{};
    bool active = false;
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const CompanyView&, const CompanyView&) = default;
};

// The type requires none of the five linked sids and allows them in any combination, so check each
// one before use.
struct ContactView {
    std::string sid{};
    std::vector<std::string> tags{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> contract_sid{};
    std::optional<std::string> opportunity_sid{};
    std::optional<std::string> deal_sid{};
    // There is no value for "not chosen": a page record built without a type is an Email contact,
    // and is saved as one.
    ContactType contact_type = ContactType::Email;
    Direction direction = Direction::Inbound;
    std::optional<std::string> subject{};
    std::optional<std::string> summary{};
    // unix_seconds_to_date writes whole days, so a time of day is lost: 90000 seconds gives
    // "1970-01-02", which reads back as 86400. Name the date in `keep` to preserve the stored
    // instant when it was not edited.
    std::string contact_date{};  // empty when the stored date is 0
    std::optional<std::string> follow_up_date{};
    bool follow_up_done = false;
    std::optional<std::string> author{};
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const ContactView&, const ContactView&) = default;
};

// Setting `stage` changes nothing else: `closed_date` and `lost_reason` keep their old values
// until the caller sets them.
struct OpportunityView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    OpportunityType opportunity_type = OpportunityType::Investment;
    OpportunityStage stage = OpportunityStage::Lead;
    // None means no amount, while 0 is an amount. A NaN here would make the record unequal even to
    // itself.
    std::optional<double> amount{};
    std::optional<std::string> currency{};
    std::optional<std::uint8_t> probability{};  // percent, as stored (up to 255)
    std::optional<std::string> expected_close{};
    std::optional<std::string> source{};
    std::optional<std::string> owner{};
    std::optional<std::string> created_date{};
    std::optional<std::string> closed_date{};
    std::optional<std::string> lost_reason{};
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const OpportunityView&, const OpportunityView&) = default;
};

struct DealView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    std::optional<std::string> opportunity_sid{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> instrument_sid{};
    std::optional<std::string> contract_sid{};
    DealType deal_type = DealType::Investment;
    std::optional<double> amount{};
    std::optional<std::string> currency{};
    // For a required date, required_date_seconds reads an empty or unparsable text as the clock's
    // current time, not as 0. A text of plain digits is taken as Unix seconds.
    std::string close_date{};  // empty when the stored date is 0
    std::optional<std::string> owner{};
    std::vector<std::string> links{};
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const DealView&, const DealView&) = default;
};

// --- Investments ---------------------------------------------------------------

struct ContractView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    std::optional<std::string> company_sid{};
    std::optional<std::string> person_sid{};
    std::optional<std::string> fund_sid{};
    std::optional<std::string> instrument_sid{};
    std::optional<double> amount{};
    // Plain text here, but optional in the opportunity, deal and project records, so code shared
    // between them must handle both forms.
    std::string currency{};
    std::optional<std::uint64_t> shares{};
    std::string purpose{};
    std::optional<std::string> signed_date{};
    std::vector<std::string> links{};
    std::optional<double> fee_monthly{};
    std::optional<double> fee_success{};
    ContractStatus status = ContractStatus::Draft;
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const ContractView&, const ContractView&) = default;
};

// Nothing ties `instrument_type` to the optional members: a Loan can carry a `valuation_cap`, and
// changing the type clears none of them.
struct InstrumentView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    // Not optional, so only an empty text can stand for a missing company; sid_from_page_text
    // would make that "0000".
    std::string company_sid{};
    InstrumentType instrument_type = InstrumentType::Loan;
    std::optional<double> amount{};
    std::string currency{};
    std::optional<double> interest{};
    std::optional<std::string> start_date{};
    std::optional<std::string> end_date{};
    std::optional<std::string> maturity_date{};
    std::optional<double> valuation_pre{};
    std::optional<double> valuation_post{};
    std::optional<double> valuation_cap{};
    std::optional<double> discount{};
    // Share counts are integers to stay exact: as a double, 9007199254740993 would round to
    // 9007199254740992.
    std::optional<std::uint64_t> shares_pre{};
    std::optional<std::uint64_t> shares_post{};
    std::optional<std::uint64_t> shares_issued{};
    std::optional<double> share_price{};
    std::optional<std::string> repayment{};
    InstrumentStatus status = InstrumentStatus::Draft;
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const InstrumentView&, const InstrumentView&) = default;
};

struct TransactionView {
    std::string sid{};
    std::string description{};
    std::vector<std::string> tags{};
    std::string contract_sid{};
    TransactionType transaction_type = TransactionType::Investment;
    // Not optional, so an amount that was never set looks the same as a real 0.
    double amount = 0.0;
    std::string currency{};
    std::string transaction_date{};  // empty when the stored date is 0
    std::optional<std::string> reference{};
    std::optional<std::string> bank_account{};
    // "inbound" or "outbound" after a read; a save reads anything but
    // exactly "inbound" (none included) as outbound.
    std::optional<std::string> direction{};
    bool confirmed = false;
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const TransactionView&, const TransactionView&) = default;
};

// --- Projects ------------------------------------------------------------------

struct ProjectView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    // A save writes this vector back in its current order, so sort a copy for display.
    std::vector<Swimlane> swimlanes{};  // as stored, not sorted by `order`
    ProjectStatus status = ProjectStatus::Planning;
    Priority priority = Priority::Low;
    std::optional<std::string> start_date{};
    std::optional<std::string> end_date{};
    std::optional<std::string> target_date{};
    std::optional<std::string> owner_sid{};
    std::optional<std::string> company_sid{};
    std::optional<double> budget{};
    std::optional<std::string> currency{};
    // Only the stored record can tell none from a real 0, so name this member in `keep` when it
    // was not edited. As a byte it prints as a character on an output stream: 65 would show as
    // "A".
    std::uint8_t progress = 0;  // percent; 0 when the stored project has none
    std::vector<std::string> links{};
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

struct MilestoneView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    std::string project_sid{};
    std::optional<std::string> owner_sid{};
    MilestoneStatus status = MilestoneStatus::NotStarted;
    Priority priority = Priority::Low;
    std::optional<std::string> due_date{};
    // The value to change when completion changes, since `completed_date` is only derived from it
    // for display. For 90000 that date is "1970-01-02", while the seconds here stay exact.
    std::optional<std::uint64_t> completed_at{};  // Unix seconds, a stored 0 included
    std::uint8_t progress = 0;
    std::vector<std::string> deliverables{};
    std::vector<std::string> links{};
    // The date of `completed_at`; none when that is none or 0. Saves ignore it.
    std::optional<std::string> completed_date{};
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const MilestoneView&, const MilestoneView&) = default;
};

struct TaskView {
    std::string sid{};
    std::string name{};
    std::string description{};
    std::vector<std::string> tags{};
    // A task built in code may still have none, so check before dereferencing.
    std::optional<std::string> project_sid{};  // always present after a read
    // A different enum from the Priority of projects and milestones; values of one do not convert
    // implicitly to the other.
    TaskPriority priority = TaskPriority::Lowest;
    TaskStatus status = TaskStatus::Backlog;
    std::optional<std::string> assignee_sid{};
    std::optional<std::string> milestone_sid{};
    std::optional<std::string> story_sid{};
    std::optional<std::string> due_date{};
    std::optional<std::int32_t> estimate{};  // may be negative
    std::optional<double> estimated_hours{};
    std::optional<double> actual_hours{};
    std::vector<std::string> depends_on{};
    std::vector<std::string> links{};
    std::string source_file{};
    std::uint64_t source_line = 0;

    friend bool operator==(const TaskView&, const TaskView&) = default;
};

}  // namespace zorv
