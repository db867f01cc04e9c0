// The field tables of the store records, in declaration order.

#include "model/record_fields.hpp"

#include <array>

#include "model/field_codec.hpp"

namespace zorv {
namespace {

// Each entry binds a key to a member at compile time, and std::array deduces one element type and
// the length, so a member of another record type does not compile here. Leaving a member out does
// compile: the encoder then drops its value and the decoder leaves it at its default. A new member
// therefore goes into the struct and into this table, at the same place in both.
constexpr std::array kPersonFields{
    field<&Person::sid>("sid"),
    field<&Person::name>("name"),
    field<&Person::description>("description"),
    field<&Person::tags>("tags"),
    field<&Person::emails>("emails"),
    field<&Person::phones>("phones"),
    field<&Person::roles>("roles"),
    field<&Person::country>("country"),
    field<&Person::company_sid>("company_sid"),
    field<&Person::active>("active"),
};

// The key text is written by hand and is not derived from the member. Renaming a C++ member leaves
// stored texts readable, while changing the string changes the key those texts must carry.
constexpr std::array kCompanyFields{
    field<&Company::sid>("sid"),
    field<&Company::name>("name"),
    field<&Company::description>("description"),
    field<&Company::tags>("tags"),
    field<&Company::country>("country"),
    field<&Company::website>("website"),
    field<&Company::founded>("founded"),
    field<&Company::types>("types"),
    field<&Company::stage>("stage"),
    field<&Company::sector>("sector"),
    field<&Company::active>("active"),
};

// The five entries from person_sid to deal_sid point at members of one type, so swapping two keys
// would still compile and would quietly exchange the values on both reading and writing.
constexpr std::array kContactFields{
    field<&Contact::sid>("sid"),
    field<&Contact::tags>("tags"),
    field<&Contact::person_sid>("person_sid"),
    field<&Contact::company_sid>("company_sid"),
    field<&Contact::contract_sid>("contract_sid"),
    field<&Contact::opportunity_sid>("opportunity_sid"),
    field<&Contact::deal_sid>("deal_sid"),
    field<&Contact::contact_type>("contact_type"),
    field<&Contact::direction>("direction"),
    field<&Contact::subject>("subject"),
    field<&Contact::summary>("summary"),
    field<&Contact::contact_date>("contact_date"),
    field<&Contact::follow_up_date>("follow_up_date"),
    field<&Contact::follow_up_done>("follow_up_done"),
    field<&Contact::author>("author"),
};

// Value kinds follow the member types, which sets what decoding accepts: probability is an
// eight-bit unsigned member, so 255 is taken and 256 is refused, not wrapped to 0.
constexpr std::array kOpportunityFields{
    field<&Opportunity::sid>("sid"),
    field<&Opportunity::name>("name"),
    field<&Opportunity::description>("description"),
    field<&Opportunity::tags>("tags"),
    field<&Opportunity::company_sid>("company_sid"),
    field<&Opportunity::person_sid>("person_sid"),
    field<&Opportunity::opportunity_type>("opportunity_type"),
    field<&Opportunity::stage>("stage"),
    field<&Opportunity::amount>("amount"),
    field<&Opportunity::currency>("currency"),
    field<&Opportunity::probability>("probability"),
    field<&Opportunity::expected_close>("expected_close"),
    field<&Opportunity::source>("source"),
    field<&Opportunity::owner>("owner"),
    field<&Opportunity::created_date>("created_date"),
    field<&Opportunity::closed_date>("closed_date"),
    field<&Opportunity::lost_reason>("lost_reason"),
};

// The encoder can leave out only absent optionals. close_date is a plain integer, so a deal that
// was never given one is still written with 0, the epoch itself.
constexpr std::array kDealFields{
    field<&Deal::sid>("sid"),
    field<&Deal::name>("name"),
    field<&Deal::description>("description"),
    field<&Deal::tags>("tags"),
    field<&Deal::opportunity_sid>("opportunity_sid"),
    field<&Deal::company_sid>("company_sid"),
    field<&Deal::person_sid>("person_sid"),
    field<&Deal::instrument_sid>("instrument_sid"),
    field<&Deal::contract_sid>("contract_sid"),
    field<&Deal::deal_type>("deal_type"),
    field<&Deal::amount>("amount"),
    field<&Deal::currency>("currency"),
    field<&Deal::close_date>("close_date"),
    field<&Deal::owner>("owner"),
    field<&Deal::links>("links"),
};

// The same key can behave differently between records: currency is a plain string here and in an
// instrument, but optional in an opportunity, a deal and a project. Copying an entry from another
// table does not carry that behaviour over, because the member's type decides it.
constexpr std::array kContractFields{
    field<&Contract::sid>("sid"),
    field<&Contract::name>("name"),
    field<&Contract::description>("description"),
    field<&Contract::tags>("tags"),
    field<&Contract::company_sid>("company_sid"),
    field<&Contract::person_sid>("person_sid"),
    field<&Contract::fund_sid>("fund_sid"),
    field<&Contract::instrument_sid>("instrument_sid"),
    field<&Contract::amount>("amount"),
    field<&Contract::currency>("currency"),
    field<&Contract::shares>("shares"),
    field<&Contract::purpose>("purpose"),
    field<&Contract::signed_date>("signed_date"),
    field<&Contract::links>("links"),
    field<&Contract::fee_monthly>("fee_monthly"),
    field<&Contract::fee_success>("fee_success"),
    field<&Contract::status>("status"),
};

// Entry order also decides which missing key is reported. A text lacking both company_sid and
// currency is reported for company_sid, since that entry stands at index 4 and currency at index
// 7.
constexpr std::array kInstrumentFields{
    field<&Instrument::sid>("sid"),
    field<&Instrument::name>("name"),
    field<&Instrument::description>("description"),
    field<&Instrument::tags>("tags"),
    field<&Instrument::company_sid>("company_sid"),
    field<&Instrument::instrument_type>("instrument_type"),
    field<&Instrument::amount>("amount"),
    field<&Instrument::currency>("currency"),
    field<&Instrument::interest>("interest"),
    field<&Instrument::start_date>("start_date"),
    field<&Instrument::end_date>("end_date"),
    field<&Instrument::maturity_date>("maturity_date"),
    field<&Instrument::valuation_pre>("valuation_pre"),
    field<&Instrument::valuation_post>("valuation_post"),
    field<&Instrument::valuation_cap>("valuation_cap"),
    field<&Instrument::discount>("discount"),
    field<&Instrument::shares_pre>("shares_pre"),
    field<&Instrument::shares_post>("shares_post"),
    field<&Instrument::shares_issued>("shares_issued"),
    field<&Instrument::share_price>("share_price"),
    field<&Instrument::repayment>("repayment"),
    field<&Instrument::status>("status"),
};

// direction uses the same Direction enumeration as a contact, so changing its words affects the
// stored form of both record types.
constexpr std::array kTransactionFields{
    field<&Transaction::sid>("sid"),
    field<&Transaction::description>("description"),
    field<&Transaction::tags>("tags"),
    field<&Transaction::contract_sid>("contract_sid"),
    field<&Transaction::transaction_type>("transaction_type"),
    field<&Transaction::amount>("amount"),
    field<&Transaction::currency>("currency"),
    field<&Transaction::transaction_date>("transaction_date"),
    field<&Transaction::reference>("reference"),
    field<&Transaction::bank_account>("bank_account"),
    field<&Transaction::direction>("direction"),
    field<&Transaction::confirmed>("confirmed"),
};

// swimlanes is the one list here whose elements are records. Their fields are described by the
// swimlane table, so a change to a lane's form belongs there and this entry stays as it is.
constexpr std::array kProjectFields{
    field<&Project::sid>("sid"),
    field<&Project::name>("name"),
    field<&Project::description>("description"),
    field<&Project::created_at>("created_at"),
    field<&Project::updated_at>("updated_at"),
    field<&Project::security_policy>("security_policy"),
    field<&Project::tags>("tags"),
    field<&Project::swimlanes>("swimlanes"),
    field<&Project::fs_files>("fs_files"),
    field<&Project::status>("status"),
    field<&Project::priority>("priority"),
    field<&Project::start_date>("start_date"),
    field<&Project::end_date>("end_date"),
    field<&Project::target_date>("target_date"),
    field<&Project::owner_id>("owner_id"),
    field<&Project::owner_sid>("owner_sid"),
    field<&Project::company_sid>("company_sid"),
    field<&Project::member_ids>("member_ids"),
    field<&Project::budget>("budget"),
    field<&Project::currency>("currency"),
    field<&Project::progress>("progress"),
    field<&Project::links>("links"),
};

// Read the rows from left to right: name, description, order, color, is_done. Lanes may be stored
// as arrays, where position is the only link between value and field: index 2 is order and index 4
// is is_done. Inserting an entry before the end would shift the later values of lanes already
// stored that way.
constexpr std::array kSwimlaneFields{
    field<&Swimlane::name>("name"),       field<&Swimlane::description>("description"),
    field<&Swimlane::order>("order"),     field<&Swimlane::color>("color"),
    field<&Swimlane::is_done>("is_done"),
};

// completed_at is unsigned while due_date and target_date are signed, so decoding accepts -1 for
// the two dates but refuses it for completed_at.
constexpr std::array kMilestoneFields{
    field<&Milestone::sid>("sid"),
    field<&Milestone::name>("name"),
    field<&Milestone::description>("description"),
    field<&Milestone::created_at>("created_at"),
    field<&Milestone::updated_at>("updated_at"),
    field<&Milestone::security_policy>("security_policy"),
    field<&Milestone::tags>("tags"),
    field<&Milestone::project_sid>("project_sid"),
    field<&Milestone::owner_sid>("owner_sid"),
    field<&Milestone::status>("status"),
    field<&Milestone::priority>("priority"),
    field<&Milestone::due_date>("due_date"),
    field<&Milestone::target_date>("target_date"),
    field<&Milestone::completed_at>("completed_at"),
    field<&Milestone::progress>("progress"),
    field<&Milestone::deliverables>("deliverables"),
    field<&Milestone::links>("links"),
};

// These 27 entries agree with the element count quoted for a task in error messages, so adding a
// field makes that count 28. Both name and title are plain strings, and a task text must carry
// both.
constexpr std::array kTaskFields{
    field<&Task::sid>("sid"),
    field<&Task::name>("name"),
    field<&Task::description>("description"),
    field<&Task::created_at>("created_at"),
    field<&Task::updated_at>("updated_at"),
    field<&Task::security_policy>("security_policy"),
    field<&Task::tags>("tags"),
    field<&Task::title>("title"),
    field<&Task::project_sid>("project_sid"),
    field<&Task::task_type>("task_type"),
    field<&Task::priority>("priority"),
    field<&Task::status>("status"),
    field<&Task::swimlane>("swimlane"),
    field<&Task::assignee_ids>("assignee_ids"),
    field<&Task::assignee_sid>("assignee_sid"),
    field<&Task::reporter_id>("reporter_id"),
    field<&Task::milestone_sid>("milestone_sid"),
    field<&Task::story_sid>("story_sid"),
    field<&Task::due_date>("due_date"),
    field<&Task::estimate>("estimate"),
    field<&Task::estimated_hours>("estimated_hours"),
    field<&Task::actual_hours>("actual_hours"),
    field<&Task::fs_files>("fs_files"),
    field<&Task::parent_sid>("parent_sid"),
    field<&Task::subtask_sids>("subtask_sids"),
    field<&Task::depends_on>("depends_on"),
    field<&Task::links>("links"),
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run and callers may
// keep it. It is also a compile-time constant, which makes it usable while other globals are still
// being initialised. Defining the accessor here keeps the tables private to this source and the
// field codec out of the header.
std::span<const FieldSpec<Person>> RecordTraits<Person>::fields() {
    return kPersonFields;
}
std::span<const FieldSpec<Company>> RecordTraits<Company>::fields() {
    return kCompanyFields;
}
// The span's element type names the record, so returning another record's table by mistake does
// not compile.
std::span<const FieldSpec<Contact>> RecordTraits<Contact>::fields() {
    return kContactFields;
}
std::span<const FieldSpec<Opportunity>> RecordTraits<Opportunity>::fields() {
    return kOpportunityFields;
}
std::span<const FieldSpec<Deal>> RecordTraits<Deal>::fields() {
    return kDealFields;
}
std::span<const FieldSpec<Contract>> RecordTraits<Contract>::fields() {
    return kContractFields;
}
std::span<const FieldSpec<Instrument>> RecordTraits<Instrument>::fields() {
    return kInstrumentFields;
}
std::span<const FieldSpec<Transaction>> RecordTraits<Transaction>::fields() {
    return kTransactionFields;
}
// Covers the project's own fields only; a key inside a lane has to be looked up in the swimlane
// table.
std::span<const FieldSpec<Project>> RecordTraits<Project>::fields() {
    return kProjectFields;
}
std::span<const FieldSpec<Swimlane>> RecordTraits<Swimlane>::fields() {
    return kSwimlaneFields;
}
std::span<const FieldSpec<Milestone>> RecordTraits<Milestone>::fields() {
    return kMilestoneFields;
}
// field_index scans this span from the front: sid is found after one comparison and links after
// 27, and an unknown key costs 27 before it gives none.
std::span<const FieldSpec<Task>> RecordTraits<Task>::fields() {
    return kTaskFields;
}

}  // namespace zorv
