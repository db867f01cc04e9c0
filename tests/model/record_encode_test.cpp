/*
 * Checks how records are turned into TOML tables and text, and that decoding the text gives the
 * records back. Builder functions make one filled record per type, and full<R>() lets a single
 * typed test pick the right one, encode it, decode it and encode it again. Separate tests then pin
 * what a round trip cannot show: the exact bytes, which keys are left out, the refusal of integers
 * past the signed 64-bit range, and the handling of NaN, negative zero and empty values. The
 * builders feed several tests, so a changed value there can also change an expected text below.
 */
#include "model/record_encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "model/record_decode.hpp"

namespace zorv {
namespace {

// TOML integers are signed 64-bit, so an unsigned value fits only up to 2^63 - 1. This constant is
// 2^63, the first value that must be refused, and kLargest is the last one that must pass.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 63;
constexpr std::uint64_t kLargest = std::uint64_t{INT64_MAX};

// Dereferences the parse result unchecked, so pass only literals known to parse.
Sid sid(std::string_view text) {
    return *parse_sid(text);
}

// Records with every optional present and a distinct value in every field.
Person full_person() {
    // The description holds quotes and a line break, which the TOML text has to escape and the
    // decoder has to restore. company_sid is present but empty, so the round trip fails if empty
    // and absent are merged.
    return {.sid = sid("00ab"),
            .name = "Ada",
            .description = "Founder of \"X\"\nline two",
            .tags = {"vip"},
            .emails = {"a@x.io"},
            .phones = {"+41"},
            .roles = {PersonRole::Investor, PersonRole::BoardMember},
            .country = "CH",
            .company_sid = "",
            .active = true};
}
Company full_company() {
    // founded is 65535, the top of the unsigned 16-bit range, so any narrowing on the way through
    // the text would show. With two tags and two types, the order of list items counts as well.
    return {.sid = sid("c0001"),
            .name = "Acme",
            .description = "desc",
            .tags = {"t1", "t2"},
            .country = "DE",
            .website = "https://acme.example",
            .founded = 65535,
            .types = {CompanyType::Fund, CompanyType::ServiceProvider},
            .stage = "seed",
            .sector = "fintech",
            .active = true};
}
Contact full_contact() {
    // contact_date is negative, so the sign has to survive the text; follow_up_date covers the
    // positive side.
    return {.sid = sid("k001"),
            .tags = {"x"},
            .person_sid = "p001",
            .company_sid = "c001",
            .contract_sid = "r001",
            .opportunity_sid = "o001",
            .deal_sid = "d001",
            .contact_type = ContactType::Linkedin,
            .direction = Direction::Outbound,
            .subject = "Hello",
            .summary = "Talked",
            .contact_date = -86400,
            .follow_up_date = 1700000000,
            .follow_up_done = true,
            .author = "me"};
}
Opportunity full_opportunity() {
    return {.sid = sid("o001"),
            .name = "Round A",
            .description = "desc",
            .tags = {"t"},
            .company_sid = "c001",
            .person_sid = "p001",
            .opportunity_type = OpportunityType::Fundraise,
            .stage = OpportunityStage::DueDiligence,
            .amount = 2.5e6,
            .currency = "usd",
            .probability = 255,
            .expected_close = 1710000000,
            .source = "referral",
            .owner = "Bo",
            .created_date = 1600000000,
            .closed_date = 1720000000,
            .lost_reason = "price"};
}
Deal full_deal() {
    // amount is negative zero, which compares equal to 0.0, so comparing records cannot tell
    // whether the sign was lost. ValueRules checks the sign bit in the encoded table for that
    // reason.
    return {.sid = sid("d001"),
            .name = "Deal",
            .description = "desc",
            .tags = {"t"},
            .opportunity_sid = "o001",
            .company_sid = "c001",
            .person_sid = "p001",
            .instrument_sid = "i001",
            .contract_sid = "r001",
            .deal_type = DealType::Acquisition,
            .amount = -0.0,
            .currency = "chf",
            .close_date = 1700000000,
            .owner = "Bo",
            .links = {"https://a", "https://b"}};
}
Contract full_contract() {
    // shares is 2^63 - 1, so the round trip covers the passing side of the limit that the U64 test
    // crosses. amount 0.1 has no exact binary form, so the text needs enough digits to read back
    // as the same double.
    return {.sid = sid("r0001"),
            .name = "SAFE A",
            .description = "desc",
            .tags = {"t"},
            .company_sid = "c001",
            .person_sid = "p001",
            .fund_sid = "f001",
            .instrument_sid = "i001",
            .amount = 0.1,
            .currency = "eur",
            .shares = kLargest,
            .purpose = "growth",
            .signed_date = 1690000000,
            .links = {"doc.pdf"},
            .fee_monthly = 1500.5,
            .fee_success = 3.0,
            .status = ContractStatus::Disputed};
}
Instrument full_instrument() {
    // amount and share_price are a very large and a very small double. InstrumentTextByteForByte
    // expects both without an exponent, so changing either here changes its text as well.
    return {.sid = sid("i0001"),
            .name = "Note",
            .description = "desc",
            .tags = {"t"},
            .company_sid = "c001",
            .instrument_type = InstrumentType::CapitalIncrease,
            .amount = 1e21,
            .currency = "eur",
            .interest = 5.0,
            .start_date = 1,
            .end_date = 2,
            .maturity_date = 3,
            .valuation_pre = 4.5,
            .valuation_post = 5.5,
            .valuation_cap = 6.5,
            .discount = 20.0,
            .shares_pre = 100,
            .shares_post = 200,
            .shares_issued = 300,
            .share_price = 0.0000001,
            .repayment = "bullet",
            .status = InstrumentStatus::WrittenOff};
}
Transaction full_transaction() {
    return {.sid = sid("x001"),
            .description = "wire",
            .tags = {"t"},
            .contract_sid = "r001",
            .transaction_type = TransactionType::Writeoff,
            .amount = -250.75,
            .currency = "eur",
            .transaction_date = 1700000000,
            .reference = "REF-1",
            .bank_account = "CH93",
            .direction = Direction::Inbound,
            .confirmed = true};
}
Swimlane full_swimlane() {
    // order is 4294967295, the largest unsigned 32-bit value. full_project embeds this lane, so it
    // is tested both as a record of its own and nested in a project.
    return {.name = "Doing",
            .description = "in flight",
            .order = 4294967295u,
            .color = "#ff0000",
            .is_done = true};
}
Project full_project() {
    // The two swimlanes put a lane with its fields filled next to one with just a name, so absent
    // optionals are also covered inside a nested list. start_date is negative and updated_at sits
    // at the upper integer limit.
    return {.sid = sid("p0001"),
            .name = "Apollo",
            .description = "desc",
            .created_at = 1,
            .updated_at = kLargest,
            .security_policy = 42,
            .tags = {"t"},
            .swimlanes = {full_swimlane(), Swimlane{.name = "Backlog"}},
            .fs_files = {1, 4294967295u},
            .status = ProjectStatus::OnHold,
            .priority = Priority::Critical,
            .start_date = -1,
            .end_date = 2,
            .target_date = 3,
            .owner_id = 9,
            .owner_sid = "p001",
            .company_sid = "c001",
            .member_ids = {5, 6},
            .budget = 1e6,
            .currency = "eur",
            .progress = 100,
            .links = {"l"}};
}
Milestone full_milestone() {
    // security_policy and progress are zero, so the round trip covers zero as a set value.
    // completed_at is the largest accepted integer, which the U64 test raises by one.
    return {.sid = sid("m0001"),
            .name = "M1",
            .description = "desc",
            .created_at = 10,
            .updated_at = 20,
            .security_policy = 0,
            .tags = {"t"},
            .project_sid = "p0001",
            .owner_sid = "p001",
            .status = MilestoneStatus::Missed,
            .priority = Priority::Medium,
            .due_date = 30,
            .target_date = 40,
            .completed_at = kLargest,
            .progress = 0,
            .deliverables = {"spec", "demo"},
            .links = {"l"}};
}
Task full_task() {
    // TaskTextByteForByte spells out these values, so edit the two together. Fields of the same
    // type hold different values, which is what lets that test notice two swapped keys.
    return {.sid = sid("zzzzzz"),
            .name = "Write docs",
            .description = "desc",
            .created_at = 100,
            .updated_at = 200,
            .security_policy = 7,
            .tags = {"docs", "q3"},
            .title = "Docs",
            .project_sid = "p0001",
            .task_type = TaskType::Epic,
            .priority = TaskPriority::Highest,
            .status = TaskStatus::Testing,
            .swimlane = "Doing",
            .assignee_ids = {1, 2},
            .assignee_sid = "p001",
            .reporter_id = 99,
            .milestone_sid = "m0001",
            .story_sid = "s001",
            .due_date = 1700000000,
            .estimate = -3,
            .estimated_hours = 1.5,
            .actual_hours = 2.25,
            .fs_files = {3},
            .parent_sid = "t000",
            .subtask_sids = {"t002"},
            .depends_on = {"t003"},
            .links = {"l"}};
}

// Declared without a body, so only the specializations below can be called: a type added to
// StoreRecords without its own full() fails at build time. Keep them above the typed test that
// uses them.
template <class R>
R full();
template <>
Person full<Person>() {
    return full_person();
}
template <>
Company full<Company>() {
    return full_company();
}
template <>
Contact full<Contact>() {
    return full_contact();
}
template <>
Opportunity full<Opportunity>() {
    return full_opportunity();
}
template <>
Deal full<Deal>() {
    return full_deal();
}
template <>
Contract full<Contract>() {
    return full_contract();
}
template <>
Instrument full<Instrument>() {
    return full_instrument();
}
template <>
Transaction full<Transaction>() {
    return full_transaction();
}
template <>
Project full<Project>() {
    return full_project();
}
template <>
Swimlane full<Swimlane>() {
    return full_swimlane();
}
template <>
Milestone full<Milestone>() {
    return full_milestone();
}
template <>
Task full<Task>() {
    return full_task();
}

// Holds no state; gtest runs the typed test once for each type in StoreRecords, with that type as
// TypeParam.
template <class R>
class RecordRoundTrip : public ::testing::Test {};
using StoreRecords = ::testing::Types<Person, Company, Contact, Opportunity, Deal, Contract,
                                      Instrument, Transaction, Project, Swimlane, Milestone, Task>;
TYPED_TEST_SUITE(RecordRoundTrip, StoreRecords);

// Comparing records catches a field that is lost or changed on the way, but not a key name that
// the encoder and the decoder both have wrong; the byte tests cover that. The ASSERT lines leave
// the test before a failed result is dereferenced.
TYPED_TEST(RecordRoundTrip, EncodeThenDecodeGivesTheSameRecord) {
    using R = TypeParam;
    // A full record, and the default one with every optional absent.
    for (const R& record : {full<R>(), R{}}) {
        auto text = record_to_text(record);
        ASSERT_TRUE(text.has_value()) << pelm_error_text(text.error());
        auto back = record_from_text<R>(*text);
        ASSERT_TRUE(back.has_value()) << back.error().text << "\n" << *text;
        EXPECT_EQ(*back, record) << *text;
        // Canonical: writing the decoded record gives the same bytes.
        EXPECT_EQ(record_to_text(*back).value(), *text);
    }
}

// Collects the key names as owned strings in a set, so a comparison with an expected set works in
// both directions: a missing key fails it and so does an extra one.
std::set<std::string> keys_of(const toml::table& table) {
    std::set<std::string> keys;
    for (const auto& [key, value] : table) keys.emplace(key.str());
    return keys;
}

TEST(RecordEncode, TaskWithoutOptionalsHasExactlyItsRequiredAndListKeys) {
    // A default task leaves out its absent optionals, such as description and due_date, but still
    // writes empty lists such as tags and fs_files. The extra parentheses around the expected set
    // keep the preprocessor from splitting it at its commas.
    auto table = task_to_table(Task{});
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(
        keys_of(*table),
        (std::set<std::string>{"sid", "name", "created_at", "updated_at", "tags", "title",
                               "project_sid", "task_type", "priority", "status", "assignee_ids",
                               "reporter_id", "fs_files", "subtask_sids", "depends_on", "links"}));
}

TEST(RecordEncode, TaskTextByteForByte) {
    // Every key with its own value: catches a key bound to the wrong member.
    EXPECT_EQ(record_to_text(full_task()).value(),
              "P:\n"
              "actual_hours = 2.25\n"
              "assignee_ids = [1, 2]\n"
              "assignee_sid = \"p001\"\n"
              "created_at = 100\n"
              "depends_on = [\"t003\"]\n"
              "description = \"desc\"\n"
              "due_date = 1700000000\n"
              "estimate = -3\n"
              "estimated_hours = 1.5\n"
              "fs_files = [3]\n"
              "links = [\"l\"]\n"
              "milestone_sid = \"m0001\"\n"
              "name = \"Write docs\"\n"
              "parent_sid = \"t000\"\n"
              "priority = \"highest\"\n"
              "project_sid = \"p0001\"\n"
              "reporter_id = 99\n"
              "security_policy = 7\n"
              "sid = \"zzzzzz\"\n"
              "status = \"testing\"\n"
              "story_sid = \"s001\"\n"
              "subtask_sids = [\"t002\"]\n"
              "swimlane = \"Doing\"\n"
              "tags = [\"docs\", \"q3\"]\n"
              "task_type = \"epic\"\n"
              "title = \"Docs\"\n"
              "updated_at = 200\n");
}

TEST(RecordEncode, InstrumentTextByteForByte) {
    // Doubles are written in plain decimals: 1e21 becomes a 1 with 21 zeros and then .0, and
    // 0.0000001 keeps its seven places. Whole amounts such as 5.0 keep the .0 because TOML would
    // read a bare 5 as an integer. Enum values of several words are joined by underscores, as in
    // capital_increase.
    EXPECT_EQ(record_to_text(full_instrument()).value(),
              "P:\n"
              "amount = 1000000000000000000000.0\n"
              "company_sid = \"c001\"\n"
              "currency = \"eur\"\n"
              "description = \"desc\"\n"
              "discount = 20.0\n"
              "end_date = 2\n"
              "instrument_type = \"capital_increase\"\n"
              "interest = 5.0\n"
              "maturity_date = 3\n"
              "name = \"Note\"\n"
              "repayment = \"bullet\"\n"
              "share_price = 0.0000001\n"
              "shares_issued = 300\n"
              "shares_post = 200\n"
              "shares_pre = 100\n"
              "sid = \"i0001\"\n"
              "start_date = 1\n"
              "status = \"written_off\"\n"
              "tags = [\"t\"]\n"
              "valuation_cap = 6.5\n"
              "valuation_post = 5.5\n"
              "valuation_pre = 4.5\n");
}

TEST(RecordEncode, U64AboveTheLargestTomlIntegerFails) {
    Contract contract = full_contract();
    // full_contract holds 2^63 - 1 here, which the round trip accepts; one more has to fail. The
    // table function returns the bare message, and record_to_text passes on the same failure,
    // which pelm_error_text prints with a prefix.
    contract.shares = kTooLarge;
    auto table = contract_to_table(contract);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().message, "u64 value was too large");
    auto text = record_to_text(contract);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(pelm_error_text(text.error()), "TOML serialization error: u64 value was too large");

    Instrument instrument = full_instrument();
    // The limit must hold for other record types too: here the largest unsigned 64-bit value, then
    // 2^63 in a milestone. Converting this one to a signed integer without a check would give -1.
    instrument.shares_issued = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(instrument_to_table(instrument).has_value());

    Milestone milestone = full_milestone();
    milestone.completed_at = kTooLarge;
    EXPECT_FALSE(milestone_to_table(milestone).has_value());
}

TEST(RecordEncode, ValueRules) {
    Person person;
    // The two parts are the number and the width: 35 is the digit z in base 36, and zeros pad it
    // to six places, giving 00000z.
    person.sid = Sid{35, 6};
    person.company_sid = "";  // present but empty: the key holds ""
    auto table = person_to_table(person);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->get("sid")->value_or(std::string()), "00000z");
    // The fallback is the word absent, so a value that is not a string cannot pass for an empty
    // one.
    EXPECT_EQ(table->get("company_sid")->value_or(std::string("absent")), "");
    EXPECT_FALSE(table->contains("description"));
    ASSERT_TRUE(table->get("tags")->is_array());
    EXPECT_TRUE(table->get_as<toml::array>("tags")->empty());
    // A default sid is still written, as four zeros.
    EXPECT_EQ(person_to_table(Person{})->get("sid")->value_or(std::string()), "0000");

    Transaction transaction;
    // Negating a NaN flips its sign bit, and the ASSERT confirms that the input really is negative
    // before the encoder is tested. The stored value must still be NaN, but with the sign cleared.
    transaction.amount = -std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(std::signbit(transaction.amount));
    // value_or copies the number out before the temporary table is destroyed at the end of the
    // statement, so nothing afterwards points into it.
    double stored = transaction_to_table(transaction)->get("amount")->value_or(0.0);
    EXPECT_TRUE(std::isnan(stored));
    EXPECT_FALSE(std::signbit(stored));

    Deal deal = full_deal();  // amount -0.0
    // Unlike NaN, zero keeps its sign. EXPECT_EQ alone would accept both zeros, so the sign bit is
    // checked as well, and the fallback 1.0 makes a value that is not a number fail.
    double zero = deal_to_table(deal)->get("amount")->value_or(1.0);
    EXPECT_EQ(zero, 0.0);
    EXPECT_TRUE(std::signbit(zero));

    // description and color are absent and so have no key, while is_done, left at its default, is
    // still written.
    auto lane = swimlane_to_table(Swimlane{.name = "A", .order = 1});
    EXPECT_EQ(keys_of(*lane), (std::set<std::string>{"name", "order", "is_done"}));

    auto project = record_to_text(Project{});
    ASSERT_TRUE(project.has_value());
    // The [[swimlanes]] form of TOML cannot express a list without tables, so the empty list has
    // to appear as an inline array. The line breaks in the search text make it match a whole line.
    EXPECT_NE(project->find("\nswimlanes = []\n"), std::string::npos) << *project;
}

}  // namespace
}  // namespace zorv
