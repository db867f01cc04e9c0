#pragma once
// Store record <-> page record. Each page record type has one description:
// where its records live in the record store (domain, method word, entity
// word) and a field table that says, store key by store key in declaration
// order, which rule turns the stored value into the page value and back.
// Store fields that the page record does not carry have an entry without
// rules: a save takes them from its base record.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "model/entity_type.hpp"
#include "model/records.hpp"
#include "store/page_records.hpp"

namespace zorv {

enum class StoreDomain { Business, Projects };

template <class R, class V>
struct PageFieldSpec {
    std::string_view key;  // the store key, also the page member's name
    // Moves the stored value out of the record into the page record.
    void (*to_page)(R& record, V& page);
    // Writes the page value into the record; the clock is the "now" of
    // required dates. Both rules are null for a field the page record lacks.
    void (*to_store)(const V& page, R& record, const Clock& clock);

    bool carried() const { return to_store != nullptr; }
};

// Specialised below for the eleven page records.
template <class V>
struct PageRecordTraits {};

template <class V>
concept PageRecord = requires {
    typename PageRecordTraits<V>::Record;
    { PageRecordTraits<V>::word } -> std::convertible_to<std::string_view>;
};

template <PageRecord V>
using StoreRecordOf = typename PageRecordTraits<V>::Record;

// Record, domain, the type whose words it takes (kTypeWords: the record-store
// method word "person.get", the plural of the list loader "load_all_persons"
// and the path, the entity word of a not-found error), and whether its reads
// and list loads log their failures.
#define ZORV_PAGE_RECORD(View, Type, Domain, LogsFailures)                  \
    template <>                                                             \
    struct PageRecordTraits<View> {                                         \
        using Record = Type;                                                \
        static constexpr StoreDomain domain = StoreDomain::Domain;          \
        static constexpr EntityType type = EntityType::Type;                \
        static constexpr std::string_view word = type_words(type).singular; \
        static constexpr std::string_view plural = type_words(type).plural; \
        static constexpr std::string_view entity = type_words(type).entity; \
        static constexpr bool logs_failures = LogsFailures;                 \
        static std::span<const PageFieldSpec<Type, View>> fields();         \
    }

ZORV_PAGE_RECORD(PersonView, Person, Business, false);
ZORV_PAGE_RECORD(CompanyView, Company, Business, true);
ZORV_PAGE_RECORD(ContactView, Contact, Business, false);
ZORV_PAGE_RECORD(ContractView, Contract, Business, false);
ZORV_PAGE_RECORD(InstrumentView, Instrument, Business, false);
ZORV_PAGE_RECORD(OpportunityView, Opportunity, Business, false);
ZORV_PAGE_RECORD(TransactionView, Transaction, Business, false);
ZORV_PAGE_RECORD(DealView, Deal, Business, false);
ZORV_PAGE_RECORD(ProjectView, Project, Projects, false);
ZORV_PAGE_RECORD(MilestoneView, Milestone, Projects, false);
ZORV_PAGE_RECORD(TaskView, Task, Projects, false);

#undef ZORV_PAGE_RECORD

// Calls X(View) for each page record, for the explicit instantiations.
#define ZORV_FOR_EACH_PAGE_RECORD(X) \
    X(PersonView)                    \
    X(CompanyView)                   \
    X(ContactView)                   \
    X(ContractView)                  \
    X(InstrumentView)                \
    X(OpportunityView)               \
    X(TransactionView)               \
    X(DealView)                      \
    X(ProjectView)                   \
    X(MilestoneView)                 \
    X(TaskView)

template <PageRecord V>
std::span<const PageFieldSpec<StoreRecordOf<V>, V>> page_fields() {
    return PageRecordTraits<V>::fields();
}

// Whether the store record has fields that the page record lacks.
template <PageRecord V>
bool has_uncarried_fields() {
    for (const auto& field : page_fields<V>())
        if (!field.carried()) return true;
    return false;
}

// Whether `name` is a page member that a save may leave to the stored record:
// a carried field other than the sid.
template <PageRecord V>
bool is_keepable_page_field(std::string_view name) {
    if (name == "sid") return false;
    for (const auto& field : page_fields<V>())
        if (field.key == name) return field.carried();
    return false;
}

// The page record of a decoded store record; source_file "" and source_line 0.
template <PageRecord V>
V page_record_from(StoreRecordOf<V> record);

// The store record of a page record. `base` provides every field the page
// record lacks and every page member named in `keep`: the default record for
// a new record (the fixed new-record values), the stored record for an update.
template <PageRecord V>
StoreRecordOf<V> store_record_from(const V& page, StoreRecordOf<V> base, const Clock& clock,
                                   std::span<const std::string_view> keep = {});

// The sid of a page sid text: "" and any text that is not a sid give the
// default sid "0000" (value 0, width 4).
Sid sid_from_page_text(std::string_view text);

// Named conversions, one pair per record type; to_store_record makes a new
// record (the fixed new-record values for the fields the page record lacks).
inline PersonView to_page_record(Person record) {
    return page_record_from<PersonView>(std::move(record));
}
inline Person to_store_record(const PersonView& page, const Clock& clock = system_clock()) {
    return store_record_from<PersonView>(page, Person{}, clock);
}
inline CompanyView to_page_record(Company record) {
    return page_record_from<CompanyView>(std::move(record));
}
inline Company to_store_record(const CompanyView& page, const Clock& clock = system_clock()) {
    return store_record_from<CompanyView>(page, Company{}, clock);
}
inline ContactView to_page_record(Contact record) {
    return page_record_from<ContactView>(std::move(record));
}
inline Contact to_store_record(const ContactView& page, const Clock& clock = system_clock()) {
    return store_record_from<ContactView>(page, Contact{}, clock);
}
inline ContractView to_page_record(Contract record) {
    return page_record_from<ContractView>(std::move(record));
}
inline Contract to_store_record(const ContractView& page, const Clock& clock = system_clock()) {
    return store_record_from<ContractView>(page, Contract{}, clock);
}
inline InstrumentView to_page_record(Instrument record) {
    return page_record_from<InstrumentView>(std::move(record));
}
inline Instrument to_store_record(const InstrumentView& page, const Clock& clock = system_clock()) {
    return store_record_from<InstrumentView>(page, Instrument{}, clock);
}
inline OpportunityView to_page_record(Opportunity record) {
    return page_record_from<OpportunityView>(std::move(record));
}
inline Opportunity to_store_record(const OpportunityView& page,
                                   const Clock& clock = system_clock()) {
    return store_record_from<OpportunityView>(page, Opportunity{}, clock);
}
inline TransactionView to_page_record(Transaction record) {
    return page_record_from<TransactionView>(std::move(record));
}
inline Transaction to_store_record(const TransactionView& page,
                                   const Clock& clock = system_clock()) {
    return store_record_from<TransactionView>(page, Transaction{}, clock);
}
inline DealView to_page_record(Deal record) {
    return page_record_from<DealView>(std::move(record));
}
inline Deal to_store_record(const DealView& page, const Clock& clock = system_clock()) {
    return store_record_from<DealView>(page, Deal{}, clock);
}
inline ProjectView to_page_record(Project record) {
    return page_record_from<ProjectView>(std::move(record));
}
inline Project to_store_record(const ProjectView& page, const Clock& clock = system_clock()) {
    return store_record_from<ProjectView>(page, Project{}, clock);
}
inline MilestoneView to_page_record(Milestone record) {
    return page_record_from<MilestoneView>(std::move(record));
}
inline Milestone to_store_record(const MilestoneView& page, const Clock& clock = system_clock()) {
    return store_record_from<MilestoneView>(page, Milestone{}, clock);
}
inline TaskView to_page_record(Task record) {
    return page_record_from<TaskView>(std::move(record));
}
inline Task to_store_record(const TaskView& page, const Clock& clock = system_clock()) {
    return store_record_from<TaskView>(page, Task{}, clock);
}

}  // namespace zorv
