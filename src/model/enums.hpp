/*
 * Ties each enumeration to its words and labels, and turns members into text and back. An
 * enumeration is followed by its word array, a label array where it has labels, and an EnumTraits
 * specialisation that gathers them into one EnumInfo; the generic templates work from that alone.
 * Text comes in through enum_find_word, where a position in the list becomes a member, and goes
 * out through enum_word and enum_label, where a member becomes a position. The enumerators must
 * therefore stay numbered from 0 without gaps, in the order of both lists.
 */
#pragma once
// The closed enumerations of the store records. Outside the program a member
// exists only as its word (lower snake_case); the word lists below are in
// declaration order, so a member's ordinal is its position in its list.
//
// Labels are the option texts of the record forms ("In Progress" for
// in_progress). Lists and badges that show other texts carry their own.

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/expected.hpp"
#include "model/decode_error.hpp"

namespace zorv {

// Holds views only. The spans below point at constexpr arrays that live as long as the program, so
// a copied EnumInfo, or a word taken from one, stays valid. Code that is not a template, such as
// unknown_variant_message, takes this type and so serves all the enumerations.
struct EnumInfo {
    std::string_view name;                     // "TaskStatus"
    std::span<const std::string_view> words;   // declaration order
    std::span<const std::string_view> labels;  // same order; empty when no form shows them
};

// Specialised below for every enumeration: `static constexpr EnumInfo info`.
template <class E>
struct EnumTraits {};

// The primary EnumTraits has no `info`, so an enum without its own specialisation fails this
// concept, and a call such as enum_word on it is refused at compile time.
template <class E>
concept WordEnum = std::is_enum_v<E> && requires {
    { EnumTraits<E>::info } -> std::convertible_to<const EnumInfo&>;
};

// --- The enumerations -------------------------------------------------------

enum class PersonRole : std::uint8_t {
    Investor,
    Employee,
    Advisor,
    Founder,
    Contact,
    Legal,
    Accountant,
    Consultant,
    BoardMember,
};
// A new member goes in at the same position among the enumerators, the words and the labels. Added
// to one list alone, it shifts the entries after it: with an extra word at the front here,
// Investor (0) would be written as that word and Employee (1) as "investor".
inline constexpr std::string_view kPersonRoleWords[] = {"investor",   "employee",   "advisor",
                                                        "founder",    "contact",    "legal",
                                                        "accountant", "consultant", "board_member"};
inline constexpr std::string_view kPersonRoleLabels[] = {
    "Investor", "Employee",   "Advisor",    "Founder",     "Contact",
    "Legal",    "Accountant", "Consultant", "Board Member"};
template <>
struct EnumTraits<PersonRole> {
    // The arrays convert to spans that carry their own length, 9 here. The range checks in
    // enum_word and enum_label rest on these lengths.
    static constexpr EnumInfo info{"PersonRole", kPersonRoleWords, kPersonRoleLabels};
};

enum class CompanyType : std::uint8_t {
    Fund,
    Holding,
    Portfolio,
    Prospect,
    Partner,
    Tech,
    Fintech,
    Biotech,
    Cleantech,
    ServiceProvider,
};
inline constexpr std::string_view kCompanyTypeWords[] = {
    "fund", "holding", "portfolio", "prospect",  "partner",
    "tech", "fintech", "biotech",   "cleantech", "service_provider"};
inline constexpr std::string_view kCompanyTypeLabels[] = {
    "Fund", "Holding", "Portfolio", "Prospect",  "Partner",
    "Tech", "Fintech", "Biotech",   "Cleantech", "Service Provider"};
template <>
struct EnumTraits<CompanyType> {
    static constexpr EnumInfo info{"CompanyType", kCompanyTypeWords, kCompanyTypeLabels};
};

enum class ContactType : std::uint8_t { Email, Call, Meeting, Linkedin, Whatsapp, Other };
inline constexpr std::string_view kContactTypeWords[] = {"email",    "call",     "meeting",
                                                         "linkedin", "whatsapp", "other"};
// LinkedIn and WhatsApp have capitals inside the word, so a label cannot be worked out from its
// word by capitalising it.
inline constexpr std::string_view kContactTypeLabels[] = {"Email",    "Call",     "Meeting",
                                                          "LinkedIn", "WhatsApp", "Other"};
template <>
struct EnumTraits<ContactType> {
    static constexpr EnumInfo info{"ContactType", kContactTypeWords, kContactTypeLabels};
};

// The contact form words its options "Inbound (they initiated)" and
// "Outbound (we initiated)"; these are the transaction form's.
enum class Direction : std::uint8_t { Inbound, Outbound };
// With exactly two words, a failed match reads "expected `inbound` or `outbound`"; a third word
// would switch the message to the "one of" form.
inline constexpr std::string_view kDirectionWords[] = {"inbound", "outbound"};
inline constexpr std::string_view kDirectionLabels[] = {"Inbound", "Outbound"};
template <>
struct EnumTraits<Direction> {
    static constexpr EnumInfo info{"Direction", kDirectionWords, kDirectionLabels};
};

enum class ContractStatus : std::uint8_t {
    Draft,
    Signed,
    Active,
    Completed,
    Terminated,
    Disputed,
};
// Some words recur in other lists at other positions: "active" is 2 here and 1 in
// InstrumentStatus. An ordinal means something only together with its enumeration.
inline constexpr std::string_view kContractStatusWords[] = {"draft",     "signed",     "active",
                                                            "completed", "terminated", "disputed"};
inline constexpr std::string_view kContractStatusLabels[] = {"Draft",     "Signed",     "Active",
                                                             "Completed", "Terminated", "Disputed"};
template <>
struct EnumTraits<ContractStatus> {
    static constexpr EnumInfo info{"ContractStatus", kContractStatusWords, kContractStatusLabels};
};

enum class InstrumentType : std::uint8_t {
    Loan,
    CapitalIncrease,
    Convertible,
    Safe,
    Grant,
    Warrant,
    Equity,
    Shares,
    Options,
};
inline constexpr std::string_view kInstrumentTypeWords[] = {
    "loan",    "capital_increase", "convertible", "safe",   "grant",
    "warrant", "equity",           "shares",      "options"};
// The label is "SAFE" but the word is "safe". Matching goes by words, so the label text is not
// accepted as input.
inline constexpr std::string_view kInstrumentTypeLabels[] = {
    "Loan",    "Capital Increase", "Convertible", "SAFE",   "Grant",
    "Warrant", "Equity",           "Shares",      "Options"};
template <>
struct EnumTraits<InstrumentType> {
    static constexpr EnumInfo info{"InstrumentType", kInstrumentTypeWords, kInstrumentTypeLabels};
};

enum class InstrumentStatus : std::uint8_t {
    Draft,
    Active,
    Converted,
    Repaid,
    WrittenOff,
    Expired
};
// "written_off" has an underscore, while the transaction type is spelt "writeoff"; neither
// spelling is found in the other's list.
inline constexpr std::string_view kInstrumentStatusWords[] = {"draft",  "active",      "converted",
                                                              "repaid", "written_off", "expired"};
inline constexpr std::string_view kInstrumentStatusLabels[] = {"Draft",  "Active",      "Converted",
                                                               "Repaid", "Written Off", "Expired"};
template <>
struct EnumTraits<InstrumentStatus> {
    static constexpr EnumInfo info{"InstrumentStatus", kInstrumentStatusWords,
                                   kInstrumentStatusLabels};
};

enum class OpportunityType : std::uint8_t {
    Investment,
    Fundraise,
    Partnership,
    Acquisition,
    Other
};
// The first four words are also the first four of DealType, but position 4 is Other here and Exit
// there. A cast from one type to the other would turn Other into Exit; going through the word
// keeps the meaning.
inline constexpr std::string_view kOpportunityTypeWords[] = {"investment", "fundraise",
                                                             "partnership", "acquisition", "other"};
inline constexpr std::string_view kOpportunityTypeLabels[] = {
    "Investment", "Fundraise", "Partnership", "Acquisition", "Other"};
template <>
struct EnumTraits<OpportunityType> {
    static constexpr EnumInfo info{"OpportunityType", kOpportunityTypeWords,
                                   kOpportunityTypeLabels};
};

enum class OpportunityStage : std::uint8_t {
    Lead,
    Qualified,
    Proposal,
    Negotiation,
    DueDiligence,
    Closing,
    Won,
    Lost,
};
// The built-in comparison of members follows this order, so Lost (7) compares greater than Won
// (6). The number is a place in the list, not a rank of outcomes.
inline constexpr std::string_view kOpportunityStageWords[] = {
    "lead", "qualified", "proposal", "negotiation", "due_diligence", "closing", "won", "lost"};
inline constexpr std::string_view kOpportunityStageLabels[] = {
    "Lead", "Qualified", "Proposal", "Negotiation", "Due Diligence", "Closing", "Won", "Lost"};
template <>
struct EnumTraits<OpportunityStage> {
    static constexpr EnumInfo info{"OpportunityStage", kOpportunityStageWords,
                                   kOpportunityStageLabels};
};

enum class DealType : std::uint8_t { Investment, Fundraise, Partnership, Acquisition, Exit, Other };
inline constexpr std::string_view kDealTypeWords[] = {"investment",  "fundraise", "partnership",
                                                      "acquisition", "exit",      "other"};
inline constexpr std::string_view kDealTypeLabels[] = {"Investment",  "Fundraise", "Partnership",
                                                       "Acquisition", "Exit",      "Other"};
template <>
struct EnumTraits<DealType> {
    static constexpr EnumInfo info{"DealType", kDealTypeWords, kDealTypeLabels};
};

enum class TransactionType : std::uint8_t {
    Investment,
    Repayment,
    Interest,
    Dividend,
    Fee,
    Conversion,
    Exit,
    Writeoff,
};
inline constexpr std::string_view kTransactionTypeWords[] = {
    "investment", "repayment", "interest", "dividend", "fee", "conversion", "exit", "writeoff"};
inline constexpr std::string_view kTransactionTypeLabels[] = {
    "Investment", "Repayment", "Interest", "Dividend", "Fee", "Conversion", "Exit", "Write-off"};
template <>
struct EnumTraits<TransactionType> {
    static constexpr EnumInfo info{"TransactionType", kTransactionTypeWords,
                                   kTransactionTypeLabels};
};

// The project form lists not_started second; its options follow their own order.
enum class ProjectStatus : std::uint8_t {
    Planning,
    Active,
    InProgress,
    NotStarted,
    OnHold,
    Completed,
    Cancelled,
};
// Must follow the enumerators, not the form. With "in_progress" and "not_started" swapped in this
// list alone, NotStarted (3) would be written as "in_progress".
inline constexpr std::string_view kProjectStatusWords[] = {
    "planning", "active", "in_progress", "not_started", "on_hold", "completed", "cancelled"};
inline constexpr std::string_view kProjectStatusLabels[] = {
    "Planning", "Active", "In Progress", "Not Started", "On Hold", "Completed", "Cancelled"};
template <>
struct EnumTraits<ProjectStatus> {
    static constexpr EnumInfo info{"ProjectStatus", kProjectStatusWords, kProjectStatusLabels};
};

// Four levels, for projects and milestones.
enum class Priority : std::uint8_t { Low, Medium, High, Critical };
// Not a prefix of the task levels: Low is 0 here and 1 in TaskPriority, Critical 3 against 5.
// Converting by ordinal would change the level.
inline constexpr std::string_view kPriorityWords[] = {"low", "medium", "high", "critical"};
inline constexpr std::string_view kPriorityLabels[] = {"Low", "Medium", "High", "Critical"};
template <>
struct EnumTraits<Priority> {
    static constexpr EnumInfo info{"Priority", kPriorityWords, kPriorityLabels};
};

// Six levels, for tasks.
enum class TaskPriority : std::uint8_t { Lowest, Low, Medium, High, Highest, Critical };
inline constexpr std::string_view kTaskPriorityWords[] = {"lowest", "low",     "medium",
                                                          "high",   "highest", "critical"};
inline constexpr std::string_view kTaskPriorityLabels[] = {"Lowest", "Low",     "Medium",
                                                           "High",   "Highest", "Critical"};
template <>
struct EnumTraits<TaskPriority> {
    static constexpr EnumInfo info{"TaskPriority", kTaskPriorityWords, kTaskPriorityLabels};
};

enum class MilestoneStatus : std::uint8_t { NotStarted, Pending, InProgress, Completed, Missed };
// "cancelled", a word of both ProjectStatus and TaskStatus, is not in this list and gives an
// unknown variant error.
inline constexpr std::string_view kMilestoneStatusWords[] = {"not_started", "pending",
                                                             "in_progress", "completed", "missed"};
inline constexpr std::string_view kMilestoneStatusLabels[] = {"Not Started", "Pending",
                                                              "In Progress", "Completed", "Missed"};
template <>
struct EnumTraits<MilestoneStatus> {
    static constexpr EnumInfo info{"MilestoneStatus", kMilestoneStatusWords,
                                   kMilestoneStatusLabels};
};

enum class TaskStatus : std::uint8_t {
    Backlog,
    Todo,
    InProgress,
    Blocked,
    Review,
    Testing,
    Done,
    Closed,
    Cancelled,
};
inline constexpr std::string_view kTaskStatusWords[] = {"backlog", "todo",   "in_progress",
                                                        "blocked", "review", "testing",
                                                        "done",    "closed", "cancelled"};
inline constexpr std::string_view kTaskStatusLabels[] = {"Backlog", "To Do",  "In Progress",
                                                         "Blocked", "Review", "Testing",
                                                         "Done",    "Closed", "Cancelled"};
template <>
struct EnumTraits<TaskStatus> {
    static constexpr EnumInfo info{"TaskStatus", kTaskStatusWords, kTaskStatusLabels};
};

// No page shows a task's type, so it has no labels.
enum class TaskType : std::uint8_t { Task, Story, Bug, Question, Epic, Subtask };
inline constexpr std::string_view kTaskTypeWords[] = {"task",     "story", "bug",
                                                      "question", "epic",  "subtask"};
template <>
struct EnumTraits<TaskType> {
    // The empty label span has size 0, so enum_label finds no ordinal in range and falls back to
    // the word: Bug gives "bug".
    static constexpr EnumInfo info{"TaskType", kTaskTypeWords, {}};
};

// --- Generic access ---------------------------------------------------------

template <WordEnum E>
constexpr const EnumInfo& enum_info() {
    // Refers to a static member, so the reference may be kept for as long as the program runs.
    return EnumTraits<E>::info;
}

template <WordEnum E>
constexpr std::span<const std::string_view> enum_words() {
    return EnumTraits<E>::info.words;
}

// Every member, in declaration order.
template <WordEnum E>
std::vector<E> enum_members() {
    std::vector<E> members;
    // The word list supplies the member count, as the language has none for an enum. A member
    // without a word at the end of the list would be left out here.
    for (std::size_t i = 0; i < enum_words<E>().size(); ++i) members.push_back(static_cast<E>(i));
    return members;
}

// The member's word; empty for a value outside the enumeration.
template <WordEnum E>
constexpr std::string_view enum_word(E value) {
    auto words = enum_words<E>();
    auto ordinal = static_cast<std::size_t>(value);
    // An enum variable can hold a number that names no member. static_cast<Direction>(7) gives
    // ordinal 7, not below 2, and so an empty view instead of a read past the array.
    return ordinal < words.size() ? words[ordinal] : std::string_view{};
}

// The member's form label, or its word where the enumeration has no labels.
template <WordEnum E>
constexpr std::string_view enum_label(E value) {
    auto labels = EnumTraits<E>::info.labels;
    auto ordinal = static_cast<std::size_t>(value);
    // The fallback does its own range check, so a value outside the enumeration gives an empty
    // label too, not an error.
    return ordinal < labels.size() ? labels[ordinal] : enum_word(value);
}

// The member of exactly this word (same bytes; nothing trimmed or case-folded).
template <WordEnum E>
constexpr std::optional<E> enum_find_word(std::string_view word) {
    auto words = enum_words<E>();
    // A linear search that stops at the first hit, so a word listed twice would always give the
    // earlier member. The distance from the start is the ordinal: "review" stands at 4 in the
    // TaskStatus list, which is TaskStatus::Review.
    auto it = std::find(words.begin(), words.end(), word);
    if (it == words.end()) return std::nullopt;
    return static_cast<E>(it - words.begin());
}

// "unknown variant `{}`, expected {}" with the words listed: "`inbound` or
// `outbound`" for two words, otherwise "one of `a`, `b`, ...".
std::string unknown_variant_message(std::string_view text, const EnumInfo& info);

// For callers that need a reason and not just an absent value. An empty word is treated like any
// other unknown one and shows as an empty pair of backquotes in the message.
template <WordEnum E>
Expected<E, DecodeError> enum_from_word(std::string_view word) {
    if (auto member = enum_find_word<E>(word)) return *member;
    // Key path and place stay empty, since only the word is known here. A caller can add the keys
    // with DecodeError::prepend_key; enum_from_value, which starts from a TOML node, passes on
    // errors that carry a place.
    return unexpected(DecodeError{unknown_variant_message(word, enum_info<E>()), {}, {}});
}

// --- Word matchers ----------------------------------------------------------

inline Expected<PersonRole, DecodeError> person_role_from_word(std::string_view w) {
    return enum_from_word<PersonRole>(w);
}
// Like the other matchers in this group, fixes the enumeration for enum_from_word. The result is a
// plain function that can be named or passed on without a template argument; rules for matching
// belong in enum_find_word, where they reach all of them.
inline Expected<CompanyType, DecodeError> company_type_from_word(std::string_view w) {
    return enum_from_word<CompanyType>(w);
}
inline Expected<ContactType, DecodeError> contact_type_from_word(std::string_view w) {
    return enum_from_word<ContactType>(w);
}
// Case counts: "Inbound" fails with "unknown variant `Inbound`, expected `inbound` or `outbound`".
inline Expected<Direction, DecodeError> direction_from_word(std::string_view w) {
    return enum_from_word<Direction>(w);
}
inline Expected<ContractStatus, DecodeError> contract_status_from_word(std::string_view w) {
    return enum_from_word<ContractStatus>(w);
}
inline Expected<InstrumentType, DecodeError> instrument_type_from_word(std::string_view w) {
    return enum_from_word<InstrumentType>(w);
}
inline Expected<InstrumentStatus, DecodeError> instrument_status_from_word(std::string_view w) {
    return enum_from_word<InstrumentStatus>(w);
}
inline Expected<OpportunityType, DecodeError> opportunity_type_from_word(std::string_view w) {
    return enum_from_word<OpportunityType>(w);
}
inline Expected<OpportunityStage, DecodeError> opportunity_stage_from_word(std::string_view w) {
    return enum_from_word<OpportunityStage>(w);
}
inline Expected<DealType, DecodeError> deal_type_from_word(std::string_view w) {
    return enum_from_word<DealType>(w);
}
inline Expected<TransactionType, DecodeError> transaction_type_from_word(std::string_view w) {
    return enum_from_word<TransactionType>(w);
}
inline Expected<ProjectStatus, DecodeError> project_status_from_word(std::string_view w) {
    return enum_from_word<ProjectStatus>(w);
}
inline Expected<Priority, DecodeError> priority_from_word(std::string_view w) {
    return enum_from_word<Priority>(w);
}
// Not interchangeable with priority_from_word: "highest" gives Highest (4) here and an error
// there.
inline Expected<TaskPriority, DecodeError> task_priority_from_word(std::string_view w) {
    return enum_from_word<TaskPriority>(w);
}
inline Expected<MilestoneStatus, DecodeError> milestone_status_from_word(std::string_view w) {
    return enum_from_word<MilestoneStatus>(w);
}
inline Expected<TaskStatus, DecodeError> task_status_from_word(std::string_view w) {
    return enum_from_word<TaskStatus>(w);
}
inline Expected<TaskType, DecodeError> task_type_from_word(std::string_view w) {
    return enum_from_word<TaskType>(w);
}

// --- Text forms -------------------------------------------------------------

// A word to format: written unchanged, whatever width, fill or alignment the
// placeholder asks for, so "{:>12}" gives the bare word.
struct WordText {
    // Not owned. The functions below point it at the constexpr word arrays, which never go away; a
    // WordText made from a temporary string must not outlive that string.
    std::string_view word;
    friend bool operator==(const WordText&, const WordText&) = default;
};

// The wrapper type selects the formatter at the end of this header, which ignores padding. A value
// outside the enumeration gives an empty word, which prints as nothing.
inline WordText person_role_text(PersonRole v) {
    return {enum_word(v)};
}
inline WordText company_type_text(CompanyType v) {
    return {enum_word(v)};
}
inline WordText contact_type_text(ContactType v) {
    return {enum_word(v)};
}
inline WordText contract_status_text(ContractStatus v) {
    return {enum_word(v)};
}
inline WordText instrument_type_text(InstrumentType v) {
    return {enum_word(v)};
}
inline WordText instrument_status_text(InstrumentStatus v) {
    return {enum_word(v)};
}
inline WordText opportunity_type_text(OpportunityType v) {
    return {enum_word(v)};
}
inline WordText opportunity_stage_text(OpportunityStage v) {
    return {enum_word(v)};
}
inline WordText deal_type_text(DealType v) {
    return {enum_word(v)};
}
inline WordText project_status_text(ProjectStatus v) {
    return {enum_word(v)};
}
inline WordText task_priority_text(TaskPriority v) {
    return {enum_word(v)};
}
inline WordText milestone_status_text(MilestoneStatus v) {
    return {enum_word(v)};
}
inline WordText task_status_text(TaskStatus v) {
    return {enum_word(v)};
}

// Returns an owned copy that fmt treats as an ordinary string, so here a width does apply:
// "{:>12}" with Legal gives seven spaces and "legal", where person_role_text gives "legal" alone.
inline std::string person_role_string(PersonRole v) {
    return std::string(enum_word(v));
}
inline std::string company_type_string(CompanyType v) {
    return std::string(enum_word(v));
}
inline std::string contact_type_string(ContactType v) {
    return std::string(enum_word(v));
}
inline std::string instrument_type_string(InstrumentType v) {
    return std::string(enum_word(v));
}
inline std::string opportunity_type_string(OpportunityType v) {
    return std::string(enum_word(v));
}
inline std::string deal_type_string(DealType v) {
    return std::string(enum_word(v));
}
inline std::string transaction_type_string(TransactionType v) {
    return std::string(enum_word(v));
}

}  // namespace zorv

// Stands outside zorv because a specialisation must be declared in a namespace that encloses the
// template's own. It has to be visible before a WordText is first formatted.
template <>
struct fmt::formatter<zorv::WordText> {
    // Accepts and ignores any format spec.
    constexpr auto parse(fmt::format_parse_context& ctx) {
        // fmt expects the returned iterator to stand at the closing brace. For "{:>12}" the loop
        // steps over ">12"; for "{}" there is nothing to skip. The end check covers a range that
        // stops without a brace.
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class FormatContext>
    auto format(const zorv::WordText& text, FormatContext& ctx) const {
        // No spec was stored by parse, so there is nothing to apply. The iterator returned by
        // std::copy stands after the word, and fmt goes on writing from there.
        return std::copy(text.word.begin(), text.word.end(), ctx.out());
    }
};
