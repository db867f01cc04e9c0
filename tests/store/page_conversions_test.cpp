// Store records <-> page records, without the record store.

#include "store/page_conversions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/record_fields.hpp"
#include "store/store_ops_support.hpp"

namespace zorv::page_conversions_test {
namespace {

using testing::sample_page_record;

// Checks the conversions between stored records and page records in both directions. Typed tests
// run over AllPageRecords and compare field tables and round trips, so a type added to that list
// is covered without new code. The plain tests pin single rules: first from store to page through
// to_page_record, then from page to store through to_store_record, or through store_record_from
// where a base record and a keep list matter. A manual clock is passed wherever a required date
// may fall back to the current time, so the result stays fixed.
template <class V>
class PageRecordTable : public ::testing::Test {};
TYPED_TEST_SUITE(PageRecordTable, testing::AllPageRecords);

// The page table names every store key of the record model's field table, in
// the same order, so no stored field is forgotten by the conversions.
TYPED_TEST(PageRecordTable, CoversEveryStoreKeyInDeclarationOrder) {
    std::vector<std::string> model_keys;
    for (const auto& field : record_fields<StoreRecordOf<TypeParam>>())
        model_keys.emplace_back(field.key);
    std::vector<std::string> page_keys;
    for (const auto& field : page_fields<TypeParam>()) page_keys.emplace_back(field.key);
    EXPECT_EQ(page_keys, model_keys);
}

// A filled page record survives the way to its store record and back, and
// the store record survives the way to its page record and back with itself
// as the base for the fields the page record lacks.
TYPED_TEST(PageRecordTable, RoundTrips) {
    const TypeParam page = sample_page_record<TypeParam>();
    // An empty base is enough here, because the first comparison looks at page fields alone and
    // those come from the page.
    const auto record = store_record_from<TypeParam>(page, {}, system_clock());
    EXPECT_EQ(page_record_from<TypeParam>(record), page);
    EXPECT_EQ(
        store_record_from<TypeParam>(page_record_from<TypeParam>(record), record, system_clock()),
        record);
}

TEST(PageRecordFromStore, PlainTextsOptionalTextsAndDefaults) {
    // The value of a sid is written in base 36 and padded with zeros to its stored width: 10 at
    // width 5 is "a" behind four zeros.
    PersonView person = to_page_record(Person{.sid = {10, 5}, .name = "Ada"});
    EXPECT_EQ(person, (PersonView{.sid = "0000a", .name = "Ada"}));

    // An absent and a present empty website give the same page record.
    EXPECT_EQ(to_page_record(Company{.website = ""}), to_page_record(Company{}));
    EXPECT_EQ(to_page_record(Company{.stage = ""}).stage, "");  // stays present

    EXPECT_EQ(to_page_record(Instrument{}).repayment, std::nullopt);
    EXPECT_EQ(to_page_record(Contract{.shares = std::nullopt}).shares, std::nullopt);
    EXPECT_EQ(to_page_record(Contract{.sid = {1, 6}}).sid, "000001");
}

TEST(PageRecordFromStore, DateRules) {
    // Required dates: 0 is the empty text. Optional dates: 0 and none are none.
    ContactView contact = to_page_record(Contact{.contact_date = 0, .follow_up_date = 0});
    EXPECT_EQ(contact.contact_date, "");
    EXPECT_EQ(contact.follow_up_date, std::nullopt);
    // 1705276800 / 86400 is exactly 19737 days after 1970-01-01, which is 2024-01-15.
    EXPECT_EQ(to_page_record(Deal{.close_date = 1705276800}).close_date, "2024-01-15");
    EXPECT_EQ(to_page_record(Transaction{.transaction_date = 0}).transaction_date, "");
    EXPECT_EQ(to_page_record(Contract{.signed_date = 0}).signed_date, std::nullopt);

    // A milestone's completion time stays as stored; its date follows the optional rule.
    struct Case {
        std::optional<std::uint64_t> completed_at;
        std::optional<std::string> completed_date;
    };
    for (const auto& c :
         {Case{86400, "1970-01-02"}, Case{0, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        // For a stored 0 the two members differ: completed_at is a present 0 while completed_date
        // is none, so a missing date does not prove a missing time.
        MilestoneView milestone = to_page_record(Milestone{.completed_at = c.completed_at});
        EXPECT_EQ(milestone.completed_at, c.completed_at);
        EXPECT_EQ(milestone.completed_date, c.completed_date);
    }
}

TEST(PageRecordFromStore, ProjectRecordRules) {
    EXPECT_EQ(to_page_record(Project{}).progress, 0);
    EXPECT_EQ(to_page_record(Project{.progress = 40}).progress, 40);
    EXPECT_EQ(to_page_record(Project{}).currency, std::nullopt);

    // The order values run 3, 1, 2, so sorting the lanes on the way would change the list and fail
    // the comparison.
    const std::vector<Swimlane> lanes = {
        {.name = "c", .order = 3}, {.name = "a", .order = 1}, {.name = "b", .order = 2}};
    EXPECT_EQ(to_page_record(Project{.swimlanes = lanes}).swimlanes, lanes);  // not sorted

    // The title and swimlane have no page member and get lost on this way; the negative estimate
    // shows that the number is not clamped.
    TaskView task = to_page_record(
        Task{.title = "dropped", .project_sid = "", .swimlane = "x", .estimate = -3});
    EXPECT_EQ(task.project_sid, "");  // present even when empty
    EXPECT_EQ(task.estimate, -3);

    EXPECT_EQ(to_page_record(Transaction{.direction = Direction::Inbound}).direction, "inbound");
    EXPECT_EQ(to_page_record(Transaction{.direction = Direction::Outbound}).direction, "outbound");
}

TEST(StoreRecordFromPage, SidRule) {
    // "00ab" is 10 * 36 + 11 = 371 at width 4, and one more leading zero keeps the value but gives
    // another Sid. Capitals are no digits, so "ABCD" falls back to {0, 4} just like the empty
    // text. That value stands for a new record, which is why a save refuses such a text instead of
    // relying on this fallback.
    EXPECT_EQ(to_store_record(PersonView{.sid = ""}).sid, (Sid{0, 4}));
    EXPECT_EQ(to_store_record(PersonView{.sid = "00ab"}).sid, (Sid{371, 4}));
    EXPECT_EQ(to_store_record(PersonView{.sid = "000ab"}).sid, (Sid{371, 5}));
    EXPECT_EQ(to_store_record(PersonView{.sid = "ABCD"}).sid, (Sid{0, 4}));
}

TEST(StoreRecordFromPage, TextsAndDates) {
    // Only the empty text turns into an absent description. A single space is kept, so texts are
    // not trimmed, and company_sid stays present even when empty.
    Person person = to_store_record(PersonView{.description = "", .country = " "});
    EXPECT_EQ(person.description, std::nullopt);
    EXPECT_EQ(person.country, " ");
    EXPECT_EQ(to_store_record(PersonView{.company_sid = ""}).company_sid, "");
    EXPECT_EQ(to_store_record(ContractView{.purpose = ""}).purpose, std::nullopt);

    // The first day of 1970 is stored as a present 0, yet the way back reads an optional 0 as
    // none, so this one date does not survive a round trip. An unreadable optional date becomes
    // none without an error.
    Opportunity opportunity = to_store_record(OpportunityView{
        .expected_close = "1970-01-01", .created_date = "someday", .closed_date = std::nullopt});
    EXPECT_EQ(opportunity.expected_close, 0);
    EXPECT_EQ(opportunity.created_date, std::nullopt);
    EXPECT_EQ(opportunity.closed_date, std::nullopt);

    // A required date has no absent form, so an empty or unreadable text takes the clock's time
    // instead. The fixed clock makes that visible.
    auto clock = ManualClock::at_unix_seconds(1700000000);
    EXPECT_EQ(to_store_record(ContactView{.contact_date = ""}, clock).contact_date, 1700000000);
    EXPECT_EQ(to_store_record(DealView{.close_date = "2024-01-15"}, clock).close_date, 1705276800);
    EXPECT_EQ(to_store_record(TransactionView{.transaction_date = "x"}, clock).transaction_date,
              1700000000);
}

TEST(StoreRecordFromPage, TransactionDirection) {
    struct Case {
        std::optional<std::string> text;
        Direction direction;
    };
    // The match is exact in case, length and spaces. Whatever else arrives, even no text, counts
    // as outbound and is not reported.
    const Case cases[] = {{"inbound", Direction::Inbound},
                          {"Inbound", Direction::Outbound},
                          {"in", Direction::Outbound},
                          {"inbound ", Direction::Outbound},
                          {std::nullopt, Direction::Outbound}};
    for (const auto& c : cases)
        EXPECT_EQ(to_store_record(TransactionView{.direction = c.text}).direction, c.direction)
            << c.text.value_or("(none)");
}

TEST(StoreRecordFromPage, NewProjectRecordsGetTheFixedValues) {
    Task task = to_store_record(TaskView{.project_sid = std::nullopt});
    // Comparing the whole record shows that no other field gets a value: the absent project_sid
    // becomes a present empty text, the rest stays at its default.
    EXPECT_EQ(task, (Task{.sid = {0, 4}, .project_sid = ""}));
    EXPECT_EQ(task.task_type, TaskType::Task);

    Milestone milestone = to_store_record(MilestoneView{.completed_date = "2024-01-01"});
    EXPECT_EQ(milestone.completed_at, std::nullopt);  // the date text is not read
    EXPECT_EQ(milestone.target_date, std::nullopt);
    EXPECT_EQ(milestone.progress, 0);  // always written

    EXPECT_EQ(to_store_record(ProjectView{.progress = 0}).progress, 0);
}

TEST(StoreRecordFromPage, KeptMembersAndUncarriedFieldsComeFromTheBase) {
    // The title, swimlane, reporter_id and created_at have no page member and come from this base
    // unasked. The estimate and links do have one, so they survive only because the keep list
    // names them.
    const Task stored{.sid = {5, 4},
                      .name = "old",
                      .created_at = 11,
                      .title = "T",
                      .swimlane = "doing",
                      .reporter_id = 7,
                      .estimate = 4,
                      .links = {"a"}};
    const std::string_view keep[] = {"estimate", "links"};
    Task task = store_record_from<TaskView>(TaskView{.sid = "0005", .name = "new"}, stored,
                                            system_clock(), keep);
    Task expected = stored;
    expected.name = "new";
    expected.project_sid = "";
    EXPECT_EQ(task, expected);
}

TEST(KeepablePageFields, AreCarriedMembersOtherThanTheSid) {
    // A name qualifies only if it is both a page member and a stored field. The sid is left out
    // because it selects the record to update.
    EXPECT_TRUE(is_keepable_page_field<TaskView>("links"));
    EXPECT_TRUE(is_keepable_page_field<MilestoneView>("completed_at"));
    EXPECT_FALSE(is_keepable_page_field<MilestoneView>("completed_date"));  // not stored
    EXPECT_FALSE(is_keepable_page_field<TaskView>("title"));                // not a page member
    EXPECT_FALSE(is_keepable_page_field<TaskView>("sid"));
    EXPECT_FALSE(is_keepable_page_field<PersonView>("nickname"));
    // Where this is true, converting a page record onto an empty base loses stored data, so an
    // update has to read the stored record first.
    EXPECT_TRUE(has_uncarried_fields<TaskView>());
    EXPECT_FALSE(has_uncarried_fields<DealView>());
}

}  // namespace
}  // namespace zorv::page_conversions_test
