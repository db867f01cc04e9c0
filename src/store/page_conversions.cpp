// The field tables of the page records, store key by store key in the order
// of the store record's declaration.

#include "store/page_conversions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/sid.hpp"
#include "model/enums.hpp"
#include "store/record_dates.hpp"

namespace zorv {

namespace {

// Takes a pointer-to-member type apart. The primary template is left undefined, so giving a rule
// anything but a pointer to member fails to compile.
template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
    using Class = C;
};
// The class a member pointer belongs to: for &Milestone::name it is Milestone. A member inherited
// from a base would give the base instead, and its entry would then not fit the table, whose
// entries must all have one type.
template <auto M>
using ClassOf = typename MemberTraits<decltype(M)>::Class;

// S is the store member and P the page member in every rule below. Deriving the spec from the two
// pointers spares the tables from naming the classes again.
template <auto S, auto P>
using SpecOf = PageFieldSpec<ClassOf<S>, ClassOf<P>>;

// --- The rules --------------------------------------------------------------------

// Texts, numbers, flags, enumeration members and lists as they stand.
template <auto S, auto P>
constexpr SpecOf<S, P> copied(std::string_view key) {
    // Reading moves the value out of the store record, so two entries of a table must not read the
    // same store member. Saving copies, because the page is const there. The lambdas capture
    // nothing, since both members are template arguments, which lets the entries stand in
    // constexpr tables.
    return {key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = std::move(r.*S); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) { r.*S = p.*P; }};
}

// The sid value at its width as base-36 text, and back.
template <auto S, auto P>
constexpr SpecOf<S, P> sid_text(std::string_view key) {
    // A save cannot fail on a bad text: what does not parse as a sid is stored as a default Sid.
    return {
        key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = (r.*S).text(); },
        [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) { r.*S = sid_from_page_text(p.*P); }};
}

// An optional store text held as a plain text: none is the empty text.
template <auto S, auto P>
constexpr SpecOf<S, P> plain_text(std::string_view key) {
    return {key,
            [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = std::move(r.*S).value_or(std::string()); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) {
                // The page holds none and a present but empty text alike, so a stored "" turns
                // into none after one read and save.
                if ((p.*P).empty())
                    r.*S = std::nullopt;
                else
                    r.*S = p.*P;
            }};
}

// A required store text held as an optional page text (always present after
// a read); none is saved as the empty text.
template <auto S, auto P>
constexpr SpecOf<S, P> optional_text(std::string_view key) {
    return {key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = std::move(r.*S); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) {
                // None and "" on the page both save as "", so the difference between them is gone
                // at the next read, which gives a present "".
                r.*S = (p.*P).value_or(std::string());
            }};
}

// Required seconds as a date text: 0 is the empty text; a text that reads as
// no date is saved as the current time.
template <auto S, auto P>
constexpr SpecOf<S, P> required_date(std::string_view key) {
    return {key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = unix_seconds_to_date(r.*S); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock& clock) {
                // This is the one rule that uses the clock it is passed; it supplies the time
                // stored for a text that is no date, so such a save gives a different result at
                // each moment.
                r.*S = required_date_seconds(p.*P, clock);
            }};
}

// Used by optional_date and completion, so that both treat a time of 0 as unset.
std::optional<std::string> optional_date_text(std::optional<std::int64_t> seconds) {
    // The test for none has to come first, because the second one dereferences the optional.
    if (!seconds || *seconds == 0) return std::nullopt;
    return unix_seconds_to_date(*seconds);
}

// Optional seconds as an optional date text: none and 0 are none; a text
// that reads as no date is saved as none.
template <auto S, auto P>
constexpr SpecOf<S, P> optional_date(std::string_view key) {
    return {key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = optional_date_text(r.*S); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) {
                // The test guards the dereference, so the parser is called only with a text that
                // is there. None is written too: clearing the date on the page clears the stored
                // one, and a stored 0 becomes none after a read and a save.
                r.*S = (p.*P) ? date_text_to_seconds(*(p.*P)) : std::nullopt;
            }};
}

// An optional stored percentage as a plain one: none reads as 0, and a save
// always writes it.
template <auto S, auto P>
constexpr SpecOf<S, P> progress(std::string_view key) {
    // The page cannot tell none from 0, so saving a record that had no percentage stores a present
    // 0. Naming the key in keep leaves the stored none as it is.
    return {key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = (r.*S).value_or(0); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) { r.*S = p.*P; }};
}

// A transaction's direction as its word; only exactly "inbound" saves as inbound.
template <auto S, auto P>
constexpr SpecOf<S, P> direction_word(std::string_view key) {
    return {key, [](ClassOf<S>& r, ClassOf<P>& p) { p.*P = std::string(enum_word(r.*S)); },
            [](const ClassOf<P>& p, ClassOf<S>& r, const Clock&) {
                // The match is exact and has no failure case: "Inbound", "inbound " and the empty
                // text are all saved as Outbound.
                r.*S = p.*P == "inbound" ? Direction::Inbound : Direction::Outbound;
            }};
}

// A milestone's completion time: the seconds as they are, and beside them
// the date of a non-zero time, which saves do not read.
constexpr PageFieldSpec<Milestone, MilestoneView> completion(std::string_view key) {
    // Written out for its two types because one store field fills two page members, which a rule
    // over a single pair of members cannot do.
    return {key,
            [](Milestone& r, MilestoneView& p) {
                p.completed_at = r.completed_at;
                // The outer test guards the dereference, and the cast fits the value to the
                // helper's parameter. A stored 0 keeps completed_at at 0 but gets no date.
                p.completed_date =
                    r.completed_at ? optional_date_text(static_cast<std::int64_t>(*r.completed_at))
                                   : std::nullopt;
            },
            [](const MilestoneView& p, Milestone& r, const Clock&) {
                // Changing completed_date alone has no effect on a save; the seconds are what must
                // change.
                r.completed_at = p.completed_at;
            }};
}

// A store field the page record lacks.
template <class R, class V>
constexpr PageFieldSpec<R, V> not_carried(std::string_view key) {
    // With both functions null, page_record_from skips the entry and store_record_from leaves the
    // field as the base record has it. The entry still lists the key in its place.
    return {key, nullptr, nullptr};
}

// Page members have the names of their store keys.
#define FIELD(rule, Type, member) rule<&Type::member, &Type##View::member>(#member)

// --- The tables ---------------------------------------------------------------------

constexpr std::array kPersonFields{
    FIELD(sid_text, Person, sid),           FIELD(copied, Person, name),
    FIELD(plain_text, Person, description), FIELD(copied, Person, tags),
    FIELD(copied, Person, emails),          FIELD(copied, Person, phones),
    FIELD(copied, Person, roles),           FIELD(plain_text, Person, country),
    FIELD(copied, Person, company_sid),     FIELD(copied, Person, active),
};

// Description, country and website share plain_text, so clearing any of them on the page saves
// none rather than an empty text.
constexpr std::array kCompanyFields{
    FIELD(sid_text, Company, sid),           FIELD(copied, Company, name),
    FIELD(plain_text, Company, description), FIELD(copied, Company, tags),
    FIELD(plain_text, Company, country),     FIELD(plain_text, Company, website),
    FIELD(copied, Company, founded),         FIELD(copied, Company, types),
    FIELD(copied, Company, stage),           FIELD(copied, Company, sector),
    FIELD(copied, Company, active),
};

// The two dates differ on a text that is no date: contact_date is then saved as the current time,
// follow_up_date as none.
constexpr std::array kContactFields{
    FIELD(sid_text, Contact, sid),
    FIELD(copied, Contact, tags),
    FIELD(copied, Contact, person_sid),
    FIELD(copied, Contact, company_sid),
    FIELD(copied, Contact, contract_sid),
    FIELD(copied, Contact, opportunity_sid),
    FIELD(copied, Contact, deal_sid),
    FIELD(copied, Contact, contact_type),
    FIELD(copied, Contact, direction),
    FIELD(copied, Contact, subject),
    FIELD(copied, Contact, summary),
    FIELD(required_date, Contact, contact_date),
    FIELD(optional_date, Contact, follow_up_date),
    FIELD(copied, Contact, follow_up_done),
    FIELD(copied, Contact, author),
};

// All three dates are optional, so a cleared one is saved as none and no save of this record
// depends on the clock.
constexpr std::array kOpportunityFields{
    FIELD(sid_text, Opportunity, sid),
    FIELD(copied, Opportunity, name),
    FIELD(plain_text, Opportunity, description),
    FIELD(copied, Opportunity, tags),
    FIELD(copied, Opportunity, company_sid),
    FIELD(copied, Opportunity, person_sid),
    FIELD(copied, Opportunity, opportunity_type),
    FIELD(copied, Opportunity, stage),
    FIELD(copied, Opportunity, amount),
    FIELD(copied, Opportunity, currency),
    FIELD(copied, Opportunity, probability),
    FIELD(optional_date, Opportunity, expected_close),
    FIELD(copied, Opportunity, source),
    FIELD(copied, Opportunity, owner),
    FIELD(optional_date, Opportunity, created_date),
    FIELD(optional_date, Opportunity, closed_date),
    FIELD(copied, Opportunity, lost_reason),
};

// Only close_date depends on the clock when saved, and only if its text reads as no date.
constexpr std::array kDealFields{
    FIELD(sid_text, Deal, sid),
    FIELD(copied, Deal, name),
    FIELD(plain_text, Deal, description),
    FIELD(copied, Deal, tags),
    FIELD(copied, Deal, opportunity_sid),
    FIELD(copied, Deal, company_sid),
    FIELD(copied, Deal, person_sid),
    FIELD(copied, Deal, instrument_sid),
    FIELD(copied, Deal, contract_sid),
    FIELD(copied, Deal, deal_type),
    FIELD(copied, Deal, amount),
    FIELD(copied, Deal, currency),
    FIELD(required_date, Deal, close_date),
    FIELD(copied, Deal, owner),
    FIELD(copied, Deal, links),
};

// Purpose follows the same rule as description, so an empty one is saved as none.
constexpr std::array kContractFields{
    FIELD(sid_text, Contract, sid),
    FIELD(copied, Contract, name),
    FIELD(plain_text, Contract, description),
    FIELD(copied, Contract, tags),
    FIELD(copied, Contract, company_sid),
    FIELD(copied, Contract, person_sid),
    FIELD(copied, Contract, fund_sid),
    FIELD(copied, Contract, instrument_sid),
    FIELD(copied, Contract, amount),
    FIELD(copied, Contract, currency),
    FIELD(copied, Contract, shares),
    FIELD(plain_text, Contract, purpose),
    FIELD(optional_date, Contract, signed_date),
    FIELD(copied, Contract, links),
    FIELD(copied, Contract, fee_monthly),
    FIELD(copied, Contract, fee_success),
    FIELD(copied, Contract, status),
};

// The amounts, valuations and share counts are copied without conversion; only the sid, the
// description and the three dates change form between store and page.
constexpr std::array kInstrumentFields{
    FIELD(sid_text, Instrument, sid),           FIELD(copied, Instrument, name),
    FIELD(plain_text, Instrument, description), FIELD(copied, Instrument, tags),
    FIELD(copied, Instrument, company_sid),     FIELD(copied, Instrument, instrument_type),
    FIELD(copied, Instrument, amount),          FIELD(copied, Instrument, currency),
    FIELD(copied, Instrument, interest),        FIELD(optional_date, Instrument, start_date),
    FIELD(optional_date, Instrument, end_date), FIELD(optional_date, Instrument, maturity_date),
    FIELD(copied, Instrument, valuation_pre),   FIELD(copied, Instrument, valuation_post),
    FIELD(copied, Instrument, valuation_cap),   FIELD(copied, Instrument, discount),
    FIELD(copied, Instrument, shares_pre),      FIELD(copied, Instrument, shares_post),
    FIELD(copied, Instrument, shares_issued),   FIELD(copied, Instrument, share_price),
    FIELD(copied, Instrument, repayment),       FIELD(copied, Instrument, status),
};

// Direction needs its own rule because the page holds a word where the store holds an enumerator.
// The required transaction_date falls back to the clock when saved from a text that is no date.
constexpr std::array kTransactionFields{
    FIELD(sid_text, Transaction, sid),
    FIELD(plain_text, Transaction, description),
    FIELD(copied, Transaction, tags),
    FIELD(copied, Transaction, contract_sid),
    FIELD(copied, Transaction, transaction_type),
    FIELD(copied, Transaction, amount),
    FIELD(copied, Transaction, currency),
    FIELD(required_date, Transaction, transaction_date),
    FIELD(copied, Transaction, reference),
    FIELD(copied, Transaction, bank_account),
    FIELD(direction_word, Transaction, direction),
    FIELD(copied, Transaction, confirmed),
};

// The not_carried fields, such as created_at or member_ids, survive a save only if the caller
// passes the stored record as the base.
constexpr std::array kProjectFields{
    FIELD(sid_text, Project, sid),
    FIELD(copied, Project, name),
    FIELD(plain_text, Project, description),
    not_carried<Project, ProjectView>("created_at"),
    not_carried<Project, ProjectView>("updated_at"),
    not_carried<Project, ProjectView>("security_policy"),
    FIELD(copied, Project, tags),
    FIELD(copied, Project, swimlanes),
    not_carried<Project, ProjectView>("fs_files"),
    FIELD(copied, Project, status),
    FIELD(copied, Project, priority),
    FIELD(optional_date, Project, start_date),
    FIELD(optional_date, Project, end_date),
    FIELD(optional_date, Project, target_date),
    not_carried<Project, ProjectView>("owner_id"),
    FIELD(copied, Project, owner_sid),
    FIELD(copied, Project, company_sid),
    not_carried<Project, ProjectView>("member_ids"),
    FIELD(copied, Project, budget),
    FIELD(copied, Project, currency),
    FIELD(progress, Project, progress),
    FIELD(copied, Project, links),
};

// A save writes due_date but leaves target_date as the base has it, since the page has no member
// for the latter. Besides completed_at, progress also changes on a round trip, from none to 0.
constexpr std::array kMilestoneFields{
    FIELD(sid_text, Milestone, sid),
    FIELD(copied, Milestone, name),
    FIELD(plain_text, Milestone, description),
    not_carried<Milestone, MilestoneView>("created_at"),
    not_carried<Milestone, MilestoneView>("updated_at"),
    not_carried<Milestone, MilestoneView>("security_policy"),
    FIELD(copied, Milestone, tags),
    FIELD(copied, Milestone, project_sid),
    FIELD(copied, Milestone, owner_sid),
    FIELD(copied, Milestone, status),
    FIELD(copied, Milestone, priority),
    FIELD(optional_date, Milestone, due_date),
    not_carried<Milestone, MilestoneView>("target_date"),
    completion("completed_at"),
    FIELD(progress, Milestone, progress),
    FIELD(copied, Milestone, deliverables),
    FIELD(copied, Milestone, links),
};

// Here project_sid is the one field under optional_text: required in the store, optional on the
// page. Many store fields are not carried, so saving onto a fresh base would lose the title, the
// swimlane or the subtasks of an existing task.
constexpr std::array kTaskFields{
    FIELD(sid_text, Task, sid),
    FIELD(copied, Task, name),
    FIELD(plain_text, Task, description),
    not_carried<Task, TaskView>("created_at"),
    not_carried<Task, TaskView>("updated_at"),
    not_carried<Task, TaskView>("security_policy"),
    FIELD(copied, Task, tags),
    not_carried<Task, TaskView>("title"),
    FIELD(optional_text, Task, project_sid),
    not_carried<Task, TaskView>("task_type"),
    FIELD(copied, Task, priority),
    FIELD(copied, Task, status),
    not_carried<Task, TaskView>("swimlane"),
    not_carried<Task, TaskView>("assignee_ids"),
    FIELD(copied, Task, assignee_sid),
    not_carried<Task, TaskView>("reporter_id"),
    FIELD(copied, Task, milestone_sid),
    FIELD(copied, Task, story_sid),
    FIELD(optional_date, Task, due_date),
    FIELD(copied, Task, estimate),
    FIELD(copied, Task, estimated_hours),
    FIELD(copied, Task, actual_hours),
    not_carried<Task, TaskView>("fs_files"),
    not_carried<Task, TaskView>("parent_sid"),
    not_carried<Task, TaskView>("subtask_sids"),
    FIELD(copied, Task, depends_on),
    FIELD(copied, Task, links),
};

#undef FIELD

}  // namespace

// A refused text is not reported: the caller gets the same default Sid for every text that does
// not parse, and must check the text itself if the difference matters.
Sid sid_from_page_text(std::string_view text) {
    auto sid = parse_sid(text);
    return sid ? *sid : Sid{};
}

// Takes the record by value because the rules move its members out; a caller who still needs the
// record passes a copy. The entries run in table order on one record and one page.
template <PageRecord V>
V page_record_from(StoreRecordOf<V> record) {
    // Value-initialised, so a page member that no entry fills holds its default rather than an
    // indeterminate value.
    V page{};
    for (const auto& field : page_fields<V>())
        if (field.to_page) field.to_page(record, page);
    return page;
}

// Writes the page over base and returns the result, so whatever the page does not carry, or keep
// names, comes out as it was in base. For an update, base should be the stored record; for a new
// one, a default record gives those fields their defaults.
template <PageRecord V>
StoreRecordOf<V> store_record_from(const V& page, StoreRecordOf<V> base, const Clock& clock,
                                   std::span<const std::string_view> keep) {
    for (const auto& field : page_fields<V>()) {
        // This has to come before the call below, as a not_carried entry has no function to call.
        if (!field.carried()) continue;
        // The sid is written even when keep names it, so the result always bears the page's sid.
        // With keep holding "sid" and "tags", the sid still comes from the page while the tags
        // stay those of base. A key in keep that matches no entry has no effect.
        if (field.key != "sid" && std::find(keep.begin(), keep.end(), field.key) != keep.end())
            continue;
        field.to_store(page, base, clock);
    }
    return base;
}

// Defines fields() for one view and instantiates both conversions for it, since their bodies are
// in this source file and callers elsewhere need something to link against. The span returned
// points at a constexpr array of namespace scope, so it stays valid for the whole run.
#define ZORV_PAGE_TABLE(View, Table)                                     \
    std::span<const PageFieldSpec<PageRecordTraits<View>::Record, View>> \
    PageRecordTraits<View>::fields() {                                   \
        return Table;                                                    \
    }                                                                    \
    template View page_record_from<View>(StoreRecordOf<View>);           \
    template StoreRecordOf<View> store_record_from<View>(                \
        const View&, StoreRecordOf<View>, const Clock&, std::span<const std::string_view>)

// A view paired with the table of another view does not compile, because the span's element type
// names both the store record and the view.
ZORV_PAGE_TABLE(PersonView, kPersonFields);
ZORV_PAGE_TABLE(CompanyView, kCompanyFields);
ZORV_PAGE_TABLE(ContactView, kContactFields);
ZORV_PAGE_TABLE(ContractView, kContractFields);
ZORV_PAGE_TABLE(InstrumentView, kInstrumentFields);
ZORV_PAGE_TABLE(OpportunityView, kOpportunityFields);
ZORV_PAGE_TABLE(TransactionView, kTransactionFields);
ZORV_PAGE_TABLE(DealView, kDealFields);
ZORV_PAGE_TABLE(ProjectView, kProjectFields);
ZORV_PAGE_TABLE(MilestoneView, kMilestoneFields);
ZORV_PAGE_TABLE(TaskView, kTaskFields);

#undef ZORV_PAGE_TABLE

}  // namespace zorv
