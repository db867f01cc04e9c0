// The record markdown, the summaries and the entity context built from the
// real vadu-local record store.

#include "ai/entity_context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/store_failure.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv {
namespace {

// The markdown is rendered while the table is being built, so the loop only compares; what names
// the row in a failure message.
struct MarkdownCase {
    const char* what;
    std::string markdown;
    std::string expected;
};

TEST(EntityMarkdown, LinesFollowTheRecordsFields) {
    // Paragraphs are parted by a blank line, and their order is fixed by the renderer, not by
    // which fields are set. An absent optional gives no paragraph, but one that is present and
    // empty does: stage "" leaves "**Stage:** ". Currency has three cases: set gives "2500.5 usd",
    // empty gives "5000 " with the space kept, and absent gives "5000 eur". A currency without an
    // amount prints nothing. Deals and opportunities show a type even when none is given, through
    // their default.
    const MarkdownCase cases[] = {
        {"person with a name only", person_markdown({.name = "Ada"}), "# Ada"},
        {"person with roles and one e-mail",
         person_markdown({.name = "Ada",
                          .emails = {"ada@example.org"},
                          .roles = {PersonRole::Investor, PersonRole::Founder}}),
         "# Ada\n\n**Roles:** investor, founder\n\n**Email:** ada@example.org"},
        {"person with every line",
         person_markdown({.name = "Ada",
                          .description = "Counts.\nTwice.",
                          .emails = {"a@x", "b@x"},
                          .phones = {"1", "2"},
                          .roles = {PersonRole::BoardMember},
                          .country = "GB"}),
         "# Ada\n\nCounts.\nTwice.\n\n**Roles:** board_member\n\n**Email:** a@x, b@x\n\n"
         "**Phone:** 1, 2\n\n**Country:** GB"},
        {"company with a present but empty stage", company_markdown({.name = "Acme", .stage = ""}),
         "# Acme\n\n**Stage:** "},
        {"company with every line",
         company_markdown({.name = "Acme",
                           .description = "Tools",
                           .country = "DE",
                           .website = "https://acme.example",
                           .types = {CompanyType::ServiceProvider, CompanyType::Fund},
                           .stage = "seed",
                           .sector = "robotics"}),
         "# Acme\n\nTools\n\n**Types:** service_provider, fund\n\n**Country:** DE\n\n"
         "**Website:** https://acme.example\n\n**Stage:** seed\n\n**Sector:** robotics"},
        {"contract heading carries the sid, never the name",
         contract_markdown({.sid = "00n1",
                            .name = "Secret name",
                            .amount = 2500.5,
                            .currency = "usd",
                            .purpose = "Bridge",
                            .signed_date = "2024-02-29",
                            .status = ContractStatus::Active}),
         "# Contract 00n1\n\n**Purpose:** Bridge\n\n**Amount:** 2500.5 usd\n\n"
         "**Status:** active\n\n**Signed:** 2024-02-29"},
        {"instrument without a name is headed by its sid; empty currency",
         instrument_markdown({.sid = "00i1",
                              .instrument_type = InstrumentType::CapitalIncrease,
                              .amount = 5000,
                              .currency = "",
                              .interest = 8,
                              .start_date = "2024-01-01",
                              .maturity_date = "2026-01-01",
                              .status = InstrumentStatus::WrittenOff}),
         "# 00i1\n\n**Type:** capital_increase\n\n**Status:** written_off\n\n"
         "**Amount:** 5000 \n\n**Interest Rate:** 8%\n\n**Start Date:** 2024-01-01\n\n"
         "**Maturity Date:** 2026-01-01"},
        {"opportunity without a currency says eur",
         opportunity_markdown({.name = "Seed",
                               .description = "Round",
                               .stage = OpportunityStage::DueDiligence,
                               .amount = 1000000,
                               .probability = 40}),
         "# Seed\n\nRound\n\n**Type:** investment\n\n**Stage:** due_diligence\n\n"
         "**Expected Amount:** 1000000 eur\n\n**Probability:** 40%"},
        {"deal of 5000 with no currency says eur",
         deal_markdown({.name = "Series A", .deal_type = DealType::Exit, .amount = 5000}),
         "# Series A\n\n**Type:** exit\n\n**Amount:** 5000 eur"},
        {"deal with a currency and no amount", deal_markdown({.name = "D", .currency = "chf"}),
         "# D\n\n**Type:** investment"},
    };
    // EXPECT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.markdown, c.expected) << c.what;
}

TEST(EntityMarkdown, SummariesAndNumbers) {
    // The parentheses hold the role or type words, joined by commas, and vanish altogether when
    // there are none.
    EXPECT_EQ(person_summary(
                  {.name = "Jane Roe", .roles = {PersonRole::Investor, PersonRole::BoardMember}}),
              "Jane Roe (investor, board_member)");
    EXPECT_EQ(person_summary({.name = "Jane Roe"}), "Jane Roe");
    EXPECT_EQ(company_summary({.name = "Acme", .types = {CompanyType::Tech}}), "Acme (tech)");
    EXPECT_EQ(company_summary({.name = "Acme"}), "Acme");

    // Whole numbers carry no decimal point and large ones no exponent: 1e21 is written as a 1 and
    // 21 zeros. Fractions use the short form, so 0.08 does not show its binary rounding error.
    EXPECT_EQ(ai_number_text(1000000), "1000000");
    EXPECT_EQ(ai_number_text(0.08), "0.08");
    EXPECT_EQ(ai_number_text(1e21), "1000000000000000000000");
    EXPECT_EQ(ai_number_text(-0.5), "-0.5");
}

// A context of the real record store to build entity contexts in.
class EntityContextStore : public ::testing::Test {
  protected:
    // save and build both use this context, so a test that wants to look from outside must call
    // build_entity_context itself with another one.
    static constexpr std::string_view kContext = "pembry";

    // Returns the new record's sid. A failed save marks the test as failed but does not stop it,
    // and the empty string returned then flows into whatever uses the sid.
    std::string save(const auto& save_fn, const auto& record) {
        auto sid = save_fn(*store_, record, kContext, SaveOptions{});
        EXPECT_TRUE(sid.has_value());
        return sid ? *sid : std::string();
    }
    // Each call also saves a company and links the person to it. That gives the test of a person's
    // links something to leave out, and it means this company is separate from one a test saves
    // with company().
    std::string person() {
        return save(save_person, PersonView{.name = "Jane Roe",
                                            .roles = {PersonRole::Investor},
                                            .company_sid = company()});
    }
    std::string company() {
        return save(save_company, CompanyView{.name = "Acme", .types = {CompanyType::Fund}});
    }
    // The result holds either the context object or the error text, so callers check has_value()
    // before they dereference it.
    Expected<nlohmann::json, std::string> build(std::string_view type, std::string_view id) {
        return build_entity_context(*store_, kContext, type, id);
    }

    // Must stay declared before store_: members are initialised in declaration order and the store
    // needs this process's base URL. Destruction runs the other way, so the fixture lets go of the
    // store before the process object ends.
    testing::VaduLocalProcess service_;
    std::shared_ptr<Store> store_ = Store::with_base_url("db", service_.base_url());
};

TEST_F(EntityContextStore, OnlyTheSixLowerCaseTypeWordsAreAccepted) {
    // A store whose every call fails: a refused word must not be read at all.
    auto broken = Store::with_base_url("db", "");
    // Words are matched exactly: "Person" is not folded to lower case and "person " is not
    // trimmed. Getting an error value back shows that the check comes before any read, since a
    // read from this store would throw, as the second loop shows.
    for (const char* word : {"Person", "PERSONS", "contact", "transaction", "project", "milestone",
                             "task", "", "person "}) {
        auto result = build_entity_context(*broken, kContext, word, "0001");
        ASSERT_FALSE(result.has_value()) << word;
        EXPECT_EQ(result.error(), std::string("Unknown entity type: ") + word);
    }
    // These are the singular and plural of the six types. The exception shows that the word was
    // accepted and the load was tried. It also keeps an unreachable store apart from a missing
    // record, which comes back as an error value.
    for (const char* word :
         {"person", "persons", "company", "companies", "contract", "contracts", "instrument",
          "instruments", "opportunity", "opportunities", "deal", "deals"}) {
        // No record is missing: the store could not be reached.
        EXPECT_THROW((void)build_entity_context(*broken, kContext, word, "0001"), StoreFailure)
            << word;
    }
}

TEST_F(EntityContextStore, APersonHasNoLinksEvenWhenItNamesACompany) {
    // person() links a company, so the empty list below is not merely due to a missing reference.
    std::string sid = person();
    auto context = build("persons", sid);
    ASSERT_TRUE(context.has_value()) << context.error();
    // entity_type repeats the word that was asked for, here the plural. Comparing dumps makes this
    // a check of the serialised text, with keys in sorted order whatever their order in the
    // initialiser.
    EXPECT_EQ(context->dump(), nlohmann::json({{"entity_id", sid},
                                               {"entity_type", "persons"},
                                               {"linked_count", 0},
                                               {"linked_entities", nlohmann::json::array()},
                                               {"markdown", "# Jane Roe\n\n**Roles:** investor"}})
                                   .dump());
    // The comparison above has library output on both sides; this one pins the start of the text
    // as a literal.
    EXPECT_TRUE(context->dump().starts_with("{\"entity_id\":"));
}

TEST_F(EntityContextStore, LinksComeInEachTypesOrder) {
    // The same two records are linked from the contract, the deal and the opportunity, so a
    // difference in order can only come from the type being built.
    std::string p = person(), c = company();
    auto deal =
        build("deal", save(save_deal, DealView{.name = "D", .company_sid = c, .person_sid = p}));
    ASSERT_TRUE(deal.has_value()) << deal.error();
    EXPECT_EQ((*deal)["linked_count"], 2);
    // Each link carries these four members, with type in the singular, unlike the top-level
    // entity_type, which may be plural.
    EXPECT_EQ((*deal)["linked_entities"][0].dump(),
              nlohmann::json({{"id", c},
                              {"markdown", "# Acme\n\n**Types:** fund"},
                              {"summary", "Acme (fund)"},
                              {"type", "company"}})
                  .dump());
    EXPECT_EQ((*deal)["linked_entities"][1]["type"], "person");
    EXPECT_EQ((*deal)["linked_entities"][1]["summary"], "Jane Roe (investor)");

    auto contract =
        build("contracts",
              save(save_contract, ContractView{.name = "K", .company_sid = c, .person_sid = p}));
    ASSERT_TRUE(contract.has_value()) << contract.error();
    // A contract lists its person first, the reverse of a deal and an opportunity, so the order
    // belongs to the type and cannot be shared by all of them.
    EXPECT_EQ((*contract)["linked_entities"][0]["id"], p);
    EXPECT_EQ((*contract)["linked_entities"][1]["id"], c);

    auto opportunity = build(
        "opportunities",
        save(save_opportunity, OpportunityView{.name = "O", .company_sid = c, .person_sid = p}));
    ASSERT_TRUE(opportunity.has_value()) << opportunity.error();
    EXPECT_EQ((*opportunity)["linked_entities"][0]["type"], "company");
    EXPECT_EQ((*opportunity)["linked_entities"][1]["type"], "person");

    auto instrument = build("instrument", save(save_instrument, InstrumentView{.name = "I"}));
    ASSERT_TRUE(instrument.has_value()) << instrument.error();
    // An instrument without a company still succeeds with zero links; the one below gets its
    // single link from company_sid.
    EXPECT_EQ((*instrument)["linked_count"], 0);
    auto with_company =
        build("instrument", save(save_instrument, InstrumentView{.name = "I", .company_sid = c}));
    ASSERT_TRUE(with_company.has_value()) << with_company.error();
    EXPECT_EQ((*with_company)["linked_entities"][0]["id"], c);
}

TEST_F(EntityContextStore, AnUnreadableLinkIsLeftOut) {
    std::string p = person();
    // No company has the sid "zzzz". Saving does not reject such a reference, so a stored deal can
    // point at nothing.
    std::string deal =
        save(save_deal, DealView{.name = "D", .company_sid = "zzzz", .person_sid = p});
    auto context = build("deals", deal);
    ASSERT_TRUE(context.has_value()) << context.error();
    // The count follows the links that could be read, not the references the deal holds: two
    // references, one link. The broken one neither fails the build nor leaves a gap, so the person
    // moves up to position 0.
    EXPECT_EQ((*context)["linked_count"], 1);
    // Stops here on a wrong size, because the next line indexes the first entry.
    ASSERT_EQ((*context)["linked_entities"].size(), 1u);
    EXPECT_EQ((*context)["linked_entities"][0]["id"], p);
}

TEST_F(EntityContextStore, AMissingRecordGivesTheLoadsText) {
    auto context = build("deals", "zz99");
    ASSERT_FALSE(context.has_value());
    // The request says "deals" while the text names the type as "Deal"; the context endpoints
    // answer with this same text.
    EXPECT_EQ(context.error(), "Not found: Deal with id 'zz99'");
    // Records of another context are not seen.
    std::string p = person();
    // The person exists under pembry, but reading from coldane gives the same kind of text as for
    // a sid that was never saved, with no hint that the record lives elsewhere.
    auto elsewhere = build_entity_context(*store_, "coldane", "person", p);
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error(), "Not found: Person with id '" + p + "'");
}

}  // namespace
}  // namespace zorv
