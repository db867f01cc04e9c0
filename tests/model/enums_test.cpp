/*
 * Fixes the text side of the model's enumerations: which texts are read as a member, which word or
 * label a member is written as, and the exact error for anything else. A typed suite takes each
 * member of the listed enumerations to its word and back, both as bare text and as a TOML value.
 * Tables of cases then cover the texts and TOML shapes that are accepted or refused, and the names
 * of entity types. Error messages are compared whole, so their wording, and the order in which
 * they list the words, cannot change without a change here.
 */
#include "model/enums.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "model/entity_type.hpp"
#include "model/enum_value.hpp"
#include "model/record_decode.hpp"
#include "model/toml_document.hpp"

namespace zorv {
namespace {

// The fixture is empty and only carries the type: GoogleTest runs the suite once for each type in
// `Enumerations`, so a new enumeration is covered only after it is added to that list.
template <class E>
class EnumerationTest : public ::testing::Test {};

using Enumerations =
    ::testing::Types<PersonRole, CompanyType, ContactType, Direction, ContractStatus,
                     InstrumentType, InstrumentStatus, OpportunityType, OpportunityStage, DealType,
                     TransactionType, ProjectStatus, Priority, TaskPriority, MilestoneStatus,
                     TaskStatus, TaskType>;
// Has to stand after the type list and before the first TYPED_TEST that uses the fixture.
TYPED_TEST_SUITE(EnumerationTest, Enumerations);

// Starts from `enum_members`, so a member added to an enumeration is covered without a change
// here, provided that list names it.
TYPED_TEST(EnumerationTest, EveryMemberRoundTripsThroughItsWord) {
    using E = TypeParam;
    // Holds views and not copies, so the text behind each word has to outlive the loop step that
    // read it.
    std::set<std::string_view> seen;
    for (E member : enum_members<E>()) {
        std::string_view word = enum_word(member);
        ASSERT_FALSE(word.empty());
        // `insert` reports false for a word already there. Two members with one word could not
        // both be read back.
        EXPECT_TRUE(seen.insert(word).second) << "repeated word " << word;
        // Words are made of lower-case ASCII letters and underscores only; a digit, a hyphen or a
        // capital fails.
        EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);

        auto from_word = enum_from_word<E>(word);
        ASSERT_TRUE(from_word.has_value()) << word;
        EXPECT_EQ(*from_word, member);

        // As a record text value, the way the decoders meet it.
        toml::value<std::string> node{std::string(word)};
        // The words are compared here, which is as strict as comparing members because no word
        // repeats within an enumeration.
        auto from_value = enum_from_value<E>(node);
        ASSERT_TRUE(from_value.has_value()) << word;
        EXPECT_EQ(enum_word(*from_value), word);
    }
    // Labels are given for all words or for none. With none, the label is the word itself, as
    // `TaskType::Bug` shows at the end of the file.
    auto labels = enum_info<E>().labels;
    EXPECT_TRUE(labels.empty() || labels.size() == enum_words<E>().size());
}

// "ok <word>" or the failure message.
template <class E>
std::string match(std::string_view text) {
    // Success and failure both become one string, so a table row needs a single expected text. The
    // leading `ok ` keeps a matched word apart from an error message.
    auto member = enum_from_word<E>(text);
    return member ? "ok " + std::string(enum_word(*member)) : member.error().message;
}

// Spelled out by hand and not built from `enum_words`, so a member added, renamed or moved fails
// the tests until this list is changed with it.
constexpr std::string_view kTaskStatusList =
    "one of `backlog`, `todo`, `in_progress`, `blocked`, `review`, `testing`, `done`, `closed`, "
    "`cancelled`";
// Shared by the tests for bare words and for TOML values, which must give the same message for an
// unknown word.
constexpr std::string_view kContractStatusList =
    "one of `draft`, `signed`, `active`, `completed`, `terminated`, `disputed`";

TEST(WordMatcher, ExactBytesOnlyWithTheUnknownVariantMessage) {
    struct Case {
        // Each instance of `match` has this one signature, so rows for different enumerations fit
        // in the same table.
        std::string (*matcher)(std::string_view);
        std::string_view text;
        std::string expected;
    };
    // Nothing is trimmed, folded or guessed: a capital, a hyphen for the underscore or a trailing
    // space makes the word unknown, and the message quotes it as given, even when empty. Two
    // choices are joined by `or`, as for `Direction`; longer lists begin with `one of`. Similar
    // enumerations keep their own words: `writeoff` is a transaction type but no instrument
    // status, and `lowest` is a task priority but no priority.
    const Case cases[] = {
        {match<TaskStatus>, "in_progress", "ok in_progress"},
        {match<TaskStatus>, "In_progress",
         fmt::format("unknown variant `In_progress`, expected {}", kTaskStatusList)},
        {match<TaskStatus>, "in-progress",
         fmt::format("unknown variant `in-progress`, expected {}", kTaskStatusList)},
        {match<TaskStatus>, "in_progress ",
         fmt::format("unknown variant `in_progress `, expected {}", kTaskStatusList)},
        {match<ContractStatus>, "Active",
         fmt::format("unknown variant `Active`, expected {}", kContractStatusList)},
        {match<Direction>, "incoming",
         "unknown variant `incoming`, expected `inbound` or `outbound`"},
        {match<Direction>, "Inbound",
         "unknown variant `Inbound`, expected `inbound` or `outbound`"},
        {match<TransactionType>, "writeoff", "ok writeoff"},
        {match<TransactionType>, "written_off",
         "unknown variant `written_off`, expected one of `investment`, `repayment`, `interest`, "
         "`dividend`, `fee`, `conversion`, `exit`, `writeoff`"},
        {match<InstrumentStatus>, "written_off", "ok written_off"},
        {match<InstrumentStatus>, "writeoff",
         "unknown variant `writeoff`, expected one of `draft`, `active`, `converted`, `repaid`, "
         "`written_off`, `expired`"},
        {match<Priority>, "lowest",
         "unknown variant `lowest`, expected one of `low`, `medium`, `high`, `critical`"},
        {match<Priority>, "low", "ok low"},
        {match<TaskPriority>, "lowest", "ok lowest"},
        {match<TaskPriority>, "highest", "ok highest"},
        {match<TaskPriority>, "high", "ok high"},
        {match<ProjectStatus>, "",
         "unknown variant ``, expected one of `planning`, `active`, "
         "`in_progress`, `not_started`, `on_hold`, `completed`, "
         "`cancelled`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.matcher(c.text), c.expected) << c.text;
}

// A value is either the word itself or a table whose single key is the word and whose content is
// empty.
TEST(EnumFromValue, StringAndOneEntryTableForms) {
    struct Case {
        std::string_view value;  // TOML text of `status`
        std::string expected;
    };
    // The rows go through the ways a value can fail. A table must have exactly one entry, its key
    // must be a known word, and what stands under it must be an empty table or an empty array: `{
    // active = [1] }` is refused for its element, `{ active = 1 }` for its type. A value that is
    // neither string nor table is refused outright, so `["active"]` fails although it holds a
    // valid word.
    const Case cases[] = {
        {R"("active")", "ok active"},
        {"{ active = {} }", "ok active"},
        {"{ active = [] }", "ok active"},
        {"{}", "wanted exactly 1 element, found 0 elements"},
        {"{ active = {}, draft = {} }", "wanted exactly 1 element, more than 1 element"},
        {"{ won = {} }", fmt::format("unknown variant `won`, expected {}", kContractStatusList)},
        {"{ active = { x = 1 } }", "expected empty table"},
        {"{ active = [1] }", "expected empty array"},
        {"{ active = 1 }", "expected table, found integer"},
        {"{ active = 1.5 }", "expected table, found float"},
        {"{ active = true }", "expected table, found boolean"},
        {R"({ active = "x" })", "expected table, found string"},
        {"{ active = 2024-01-31 }", "expected table, found datetime"},
        {"3", "wanted string or table"},
        {R"(["active"])", "wanted string or table"},
        {"2024-01-31", "wanted string or table"},
        {"true", "wanted string or table"},
    };
    for (const auto& c : cases) {
        // Each value is put into a one-line document, so it reaches the decoder as the parser
        // produces it. A row that is not valid TOML stops the test here.
        auto doc = parse_record_document("status = " + std::string(c.value) + "\n");
        ASSERT_TRUE(doc.has_value()) << c.value;
        auto member = enum_from_value<ContractStatus>(*doc->get("status"));
        std::string got = member ? "ok " + std::string(enum_word(*member)) : member.error().message;
        EXPECT_EQ(got, c.expected) << c.value;
    }

    // A standard table works too, and a record puts the field's key in front.
    auto standard = parse_record_document("[status]\nactive = {}\n");
    ASSERT_TRUE(standard.has_value());
    EXPECT_EQ(*enum_from_value<ContractStatus>(*standard->get("status")), ContractStatus::Active);

    auto record = parse_record_document(
        "sid = \"c001\"\nname = \"C\"\ncurrency = \"eur\"\nstatus = { active = 1 }\n");
    ASSERT_TRUE(record.has_value());
    auto contract = contract_from_table(*record);
    ASSERT_FALSE(contract.has_value());
    // The message is the one the bare value gave in the table above. The key travels apart from it
    // in `key_path`, so code that shows the error has to join the two.
    EXPECT_EQ(contract.error().message, "expected table, found integer");
    EXPECT_EQ(contract.error().key_path, std::vector<std::string>{"status"});
}

// Singular and plural both name a type, in any letter case. Whatever is left over answers
// `Unknown` and not an error.
TEST(EntityType, NamesAfterLowerCasing) {
    struct Case {
        std::string_view name;
        EntityType expected;
    };
    // Apart from case the match is exact: a trailing space is not trimmed, and `people` is not
    // taken for the plural of `person`. The Kelvin sign row needs Unicode lower-casing, since
    // folding only ASCII letters would leave its three bytes as they are and the name unknown.
    const Case cases[] = {
        {"person", EntityType::Person},
        {"Persons", EntityType::Person},
        {"companies", EntityType::Company},
        {"Companies", EntityType::Company},
        {"stories", EntityType::Story},
        {"necessary_conditions", EntityType::NecessaryCondition},
        {"EXCHANGE_RATE", EntityType::ExchangeRate},
        {"TAS\u212A", EntityType::Task},  // KELVIN SIGN lower-cases to k
        {"people", EntityType::Unknown},
        {"", EntityType::Unknown},
        {"persons ", EntityType::Unknown},
        {"p\xff", EntityType::Unknown},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(entity_type_from_name(c.name), c.expected) << c.name;

    EXPECT_EQ(entity_type_singular(EntityType::Opportunity), "opportunity");
    EXPECT_EQ(entity_type_plural(EntityType::Opportunity), "opportunities");
    // `Unknown` has no name of its own, so a caller that builds text from the plural gets an empty
    // string for it.
    EXPECT_EQ(entity_type_plural(EntityType::Unknown), "");
}

TEST(TextForms, AnswerTheWordNotTheLabel) {
    // The word has 11 characters, so a width of 15 would put four spaces in front if it were
    // applied; the second check expects none.
    EXPECT_EQ(fmt::format("{}", task_status_text(TaskStatus::InProgress)), "in_progress");
    // The placeholder's width and alignment do not apply to the word.
    EXPECT_EQ(fmt::format("[{:>15}]", task_status_text(TaskStatus::InProgress)), "[in_progress]");
    EXPECT_EQ(company_type_string(CompanyType::ServiceProvider), "service_provider");
    EXPECT_EQ(transaction_type_string(TransactionType::Writeoff), "writeoff");

    // Labels are kept as texts of their own: neither `Write-off` nor `SAFE` comes out of
    // capitalizing the word.
    EXPECT_EQ(enum_label(TaskStatus::InProgress), "In Progress");
    EXPECT_EQ(enum_label(TransactionType::Writeoff), "Write-off");
    EXPECT_EQ(enum_label(InstrumentType::Safe), "SAFE");
    EXPECT_EQ(enum_label(TaskType::Bug), "bug");  // no labels: the word
}

}  // namespace
}  // namespace zorv
