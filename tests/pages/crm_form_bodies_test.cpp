// The five CRM form tables as the decoder reads them, the rules that turn
// posted texts into page members, and the checks they drive.

#include "pages/crm/crm_form_bodies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "form_table_checks.hpp"
#include "pages/form_rules.hpp"
#include "pages/form_values.hpp"

namespace zorv::crm_form_bodies_test {
namespace {

using testing::build;
using testing::check;
using testing::duplicate;
using testing::missing;
using testing::refusal;

// An empty body lacks every required field at once, and the refusal names just one: the first
// required row of the table. Reordering the required rows therefore changes the answer.
TEST(CrmFormBodies, RequiredFieldsAreReportedInDeclarationOrder) {
    EXPECT_EQ(refusal(kPersonForm, ""), missing("name"));
    EXPECT_EQ(refusal(kCompanyForm, ""), missing("name"));
    EXPECT_EQ(refusal(kOpportunityForm, ""), missing("name"));
    EXPECT_EQ(refusal(kDealForm, ""), missing("name"));
    EXPECT_EQ(refusal(kContactForm, ""), missing("contact_type"));

    // The table's order decides, not the body's. A contact post with only contact_type lacks both
    // direction and contact_date, and direction is the one named.
    EXPECT_EQ(refusal(kDealForm, "name=a&deal_type=exit"), missing("close_date"));
    EXPECT_EQ(refusal(kDealForm, "close_date=2024-01-01&name=a"), missing("deal_type"));
    EXPECT_EQ(refusal(kContactForm, "contact_type=call"), missing("direction"));
    EXPECT_EQ(refusal(kOpportunityForm, "name=a&stage=won"), missing("opportunity_type"));
    EXPECT_EQ(refusal(kOpportunityForm, "name=a&opportunity_type=other"), missing("stage"));

    // A key with an empty value counts as present, so decoding lets it through. Blank texts are
    // refused later, by the checks, with a message such as "Name is required".
    EXPECT_EQ(refusal(kDealForm, "name=&deal_type=&close_date="), "ok");
    EXPECT_EQ(refusal(kContactForm, "contact_type=&direction=&contact_date="), "ok");
    EXPECT_EQ(refusal(kOpportunityForm, "name=&opportunity_type=&stage="), "ok");
}

TEST(CrmFormBodies, RepeatsAreRefusedBeforeMissingFieldsAndOtherKeysAreSkipped) {
    EXPECT_EQ(refusal(kPersonForm, "name=a&name=b"), duplicate("name"));
    // The body has no name either, yet the repeat is what gets reported. An empty first value
    // still counts as an occurrence.
    EXPECT_EQ(refusal(kCompanyForm, "tags=&tags=x"), duplicate("tags"));
    EXPECT_EQ(refusal(kContactForm, "follow_up_done=&follow_up_done="),
              duplicate("follow_up_done"));
    // Keys match by exact case, so Name is just another unknown key and the required name stays
    // absent.
    EXPECT_EQ(refusal(kPersonForm, "Name=Ada"), missing("name"));
    EXPECT_EQ(refusal(kCompanyForm, "name=x&company_type=fund&company_type=tech"), "ok");
}

TEST(CrmFormBodies, ListFieldsAreSplitTrimmedAndEmptiedOfBlankItems) {
    struct Case {
        std::optional<std::string> text;
        std::vector<std::string> items;
    };
    // Only blank items are dropped: letter case, order and repeats stay, which is why founder
    // comes out twice. Trimming covers the no-break space U+00A0 and the ideographic space U+3000,
    // while a blank inside an item is kept.
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {" , ,\t,", {}},
        {" investor ,,Board_Member, founder,founder,",
         {"investor", "Board_Member", "founder", "founder"}},
        {"\u00A0a\u3000", {"a"}},
        {"a b", {"a b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pages::split_list_field(c.text), c.items) << c.text.value_or("<absent>");

    // Windows line ends leave no trace: the carriage return is trimmed off with the other blanks,
    // and the empty second line is dropped.
    EXPECT_EQ(pages::split_line_list(std::string(" a \r\n\r\n b\r\nc")),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(pages::split_line_list(std::nullopt).empty());
}

TEST(CrmFormBodies, RolesAndCompanyTypesMatchTheirWordsExactly) {
    // "+founder" decodes to " founder" and matches once trimmed. Board_Member differs in case and
    // ceo is no known word; both are left out without refusing the post, and the repeated founder
    // is kept.
    EXPECT_EQ(build(kPersonForm,
                    "name=a&roles_list=investor,Board_Member,board_member,+founder,founder,ceo,")
                  .roles,
              (std::vector<PersonRole>{PersonRole::Investor, PersonRole::BoardMember,
                                       PersonRole::Founder, PersonRole::Founder}));
    EXPECT_EQ(
        build(kCompanyForm, "name=a&types_list=fund,Fund,+tech,,bank,service_provider,fund").types,
        (std::vector<CompanyType>{CompanyType::Fund, CompanyType::Tech,
                                  CompanyType::ServiceProvider, CompanyType::Fund}));
    // The role boxes themselves are not read.
    EXPECT_TRUE(build(kPersonForm, "name=Ada&person_role=investor").roles.empty());
}

TEST(PersonForm, MapsEachMemberByItsRule) {
    // Each member has its own treatment of blanks. The name loses an em space, blanks and a tab at
    // its ends; the description keeps its two blanks; the country is upper-cased but not trimmed,
    // so " de" becomes " DE". In phones, %2B is a real plus sign while a bare + is a blank.
    const PersonView p =
        build(kPersonForm,
              "name=%E2%80%83+Ada+Lovelace+%09&description=++"
              "&emails=a%40x.org+%2C+%2Cb%40y.org&phones=+%2B1+555+%2C%2C+777+"
              "&country=+de&company_sid=00ab&roles_list=investor,Board_Member,,founder"
              "&tags=vip,vip&active=");
    EXPECT_EQ(p.sid, "");
    EXPECT_EQ(p.name, "Ada Lovelace");
    EXPECT_EQ(p.description, "  ");
    EXPECT_EQ(p.emails, (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(p.phones, (std::vector<std::string>{"+1 555", "777"}));
    EXPECT_EQ(p.country, " DE");
    EXPECT_EQ(p.company_sid, "00ab");
    EXPECT_EQ(p.roles, (std::vector<PersonRole>{PersonRole::Investor, PersonRole::Founder}));
    EXPECT_EQ(p.tags, (std::vector<std::string>{"vip", "vip"}));
    // The key was posted with an empty value, so its presence sets the flag, not its text.
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.source_file, "");
    EXPECT_EQ(p.source_line, 0u);

    // Comparing whole views shows that an empty company_sid, like the lists and the flag that were
    // not posted, leaves the member at its default.
    EXPECT_EQ(build(kPersonForm, "name=Bo&company_sid="), (PersonView{.name = "Bo"}));
    // Upper-casing goes beyond ASCII and can lengthen the text: the single letter ß becomes SS.
    EXPECT_EQ(build(kPersonForm, "name=x&country=stra%C3%9Fe").country, "STRASSE");
}

TEST(PersonForm, OnlyABlankNameIsRefused) {
    for (const char* name : {"", "+", "%09%C2%A0%0A"})
        EXPECT_EQ(check(kPersonForm, std::string("name=") + name), "Person name is required")
            << name;
    // U+200B, the zero width space, does not count as a blank, so a name made of it alone passes.
    for (const char* name : {"a", "+a+", "%E2%80%8B"})
        EXPECT_EQ(check(kPersonForm, std::string("name=") + name), std::nullopt) << name;
}

TEST(FormRules, UnsignedNumbersTakeDigitsWithOnePlusWithinTheMembersRange) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> founded;
    };
    // The value counts, not the number of digits: 0065535 is the largest that fits 16 bits. 65536
    // and 70000 give none; they are neither clamped nor wrapped, which would have turned 70000
    // into 4464.
    const Case cases[] = {
        {"1999", 1999}, {"+1999", 1999}, {"0", 0},      {"0065535", 65535}, {"65536", {}},
        {"70000", {}},  {" 1999", {}},   {"1999 ", {}}, {"-1999", {}},      {"19a9", {}},
        {"", {}},       {"+", {}},       {"1.5", {}},   {"++1", {}},
    };
    for (const Case& c : cases) {
        std::string posted;  // urlencoded: "+" as %2B, a blank as "+"
        // A raw + would decode to a blank, so "+1999" would arrive as " 1999", which the table
        // expects to be unreadable. Encoding it as %2B keeps the two cases apart.
        for (char ch : std::string_view(c.text))
            posted += ch == '+' ? "%2B" : ch == ' ' ? "+" : std::string(1, ch);
        EXPECT_EQ(build(kCompanyForm, "name=a&founded=" + posted).founded, c.founded) << c.text;
    }
    EXPECT_EQ(build(kCompanyForm, "name=a").founded, std::nullopt);
    // The limit follows the member, not a fixed width: here 255 still fits and 256 gives none.
    EXPECT_EQ(
        build(kOpportunityForm, "name=a&opportunity_type=x&stage=x&probability=255").probability,
        255);
    EXPECT_EQ(
        build(kOpportunityForm, "name=a&opportunity_type=x&stage=x&probability=256").probability,
        std::nullopt);
}

TEST(FormRules, FloatNumbersAreWholeDecimalTextsAndNeverNaNOrInfinite) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A digit is needed on one side of the point, so "5." and ".5" read but "." does not. 1e400
    // has a valid form but overflows a double, and gives none instead of infinity. Blanks, commas,
    // underscores and hex are not skipped over; they make the whole text unreadable.
    const Case cases[] = {
        {"1500", 1500.0}, {"-2.5", -2.5},    {"+3", 3.0},   {"5.", 5.0}, {".5", 0.5},
        {"1e3", 1000.0},  {"1E-2", 0.01},    {"1e400", {}}, {"nan", {}}, {"NaN", {}},
        {"inf", {}},      {"-Infinity", {}}, {" 1", {}},    {"1 ", {}},  {"1,5", {}},
        {"1_000", {}},    {".", {}},         {"", {}},      {"e5", {}},  {"1e", {}},
        {"0x10", {}},     {"+-1", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pages::read_float(c.text), c.value) << c.text;
    }
    // The deal form keeps an unreadable amount as none, without a message.
    const std::string deal = "name=a&deal_type=exit&close_date=2024-01-01&amount=";
    EXPECT_EQ(build(kDealForm, deal + "nan").amount, std::nullopt);
    EXPECT_EQ(build(kDealForm, deal + "12.5").amount, 12.5);
    EXPECT_EQ(check(kDealForm, deal + "nan"), std::nullopt);
}

TEST(FormRules, DatesTheStoreCannotReadAreRefusedWithTheFieldsLabel) {
    const std::string contact = "contact_type=call&direction=inbound&contact_date=";
    struct Case {
        const char* date;
        std::optional<std::string> message;
    };
    // Two checks answer here. A lone blank fails the required check, which says "Contact date"; a
    // text that is there but cannot be read fails the date check, which uses the label "Date".
    const Case cases[] = {
        {"2024-01-15", std::nullopt},
        {"+2024-01-15+", std::nullopt},                      // blanks around it
        {"2024-02-30", "Date must be a date (YYYY-MM-DD)"},  // not rolled into March
        {"1700000000", std::nullopt},                        // whole seconds
        {"+", "Contact date is required"},
        {"soon", "Date must be a date (YYYY-MM-DD)"},
        {"2024%2F01%2F15", "Date must be a date (YYYY-MM-DD)"},
        {"15.01.2024", "Date must be a date (YYYY-MM-DD)"},
    };
    // The date goes into the body as it stands, so the table holds urlencoded text: + is a blank
    // and %2F a slash.
    for (const Case& c : cases)
        EXPECT_EQ(check(kContactForm, contact + c.date), c.message) << c.date;

    // An optional date: empty is none, anything else must read.
    EXPECT_EQ(check(kContactForm, contact + "2024-01-15&follow_up_date="), std::nullopt);
    EXPECT_EQ(check(kContactForm, contact + "2024-01-15&follow_up_date=later"),
              "Follow-up Date must be a date (YYYY-MM-DD)");
    EXPECT_EQ(check(kContactForm, contact + "2024-01-15&follow_up_date=+"),
              "Follow-up Date must be a date (YYYY-MM-DD)");
    // The required check comes first.
    EXPECT_EQ(check(kDealForm, "name=+&deal_type=exit&close_date=soon"), "Name is required");
    EXPECT_EQ(check(kDealForm, "name=a&deal_type=exit&close_date=soon"),
              "Close Date must be a date (YYYY-MM-DD)");
    // The x given as type and stage is no known word, yet draws no message; the date alone is
    // refused.
    EXPECT_EQ(check(kOpportunityForm, "name=a&opportunity_type=x&stage=x&expected_close=next+week"),
              "Expected Close Date must be a date (YYYY-MM-DD)");

    // A date goes on without the blanks around it, which the store would not read.
    EXPECT_EQ(build(kContactForm, contact + "+2024-01-15+").contact_date, "2024-01-15");
}

TEST(FormRules, KeysAbsentAndEmptyAndTheEurFallback) {
    struct Eur {
        std::string currency{};
    };
    // A table of one row over a local struct tries the fallback by itself, apart from the other
    // rules of a real form.
    constexpr pages::FormRule<Eur> kEurForm[] = {
        pages::eur_when_absent<&Eur::currency>("currency")};
    auto absent = pages::decode_posted_form<Eur>(testing::form_post("/any", ""), kEurForm);
    ASSERT_TRUE(absent);
    EXPECT_EQ(pages::build_from_form(*absent).currency, "eur");
    // The fallback covers only an absent key. A currency posted empty stays empty and does not
    // become "eur".
    auto empty = pages::decode_posted_form<Eur>(testing::form_post("/any", "currency="), kEurForm);
    ASSERT_TRUE(empty);
    EXPECT_EQ(pages::build_from_form(*empty).currency, "");

    // An empty select value is no link.
    const OpportunityView o =
        build(kOpportunityForm, "name=+a+&opportunity_type=Investment&stage=won&company_sid=");
    // Unlike the person form, the opportunity form stores the name with its blanks.
    EXPECT_EQ(o.name, " a ");
    EXPECT_EQ(o.company_sid, std::nullopt);
    EXPECT_EQ(o.person_sid, std::nullopt);
    // Investment with a capital matches no word and becomes Other, so a misspelt type is stored,
    // not refused.
    EXPECT_EQ(o.opportunity_type, OpportunityType::Other);
    EXPECT_EQ(o.stage, OpportunityStage::Won);
}

TEST(FormRules, TheKeepListIsWhatNoRowFills) {
    EXPECT_TRUE(pages::members_not_posted<PersonView>(kPersonForm).empty());
    EXPECT_TRUE(pages::members_not_posted<CompanyView>(kCompanyForm).empty());
    // These members have no input on the form, so a save built from the post alone would blank
    // them. A new member without a row shows up here until it gets a row or is added to the list.
    EXPECT_EQ(pages::members_not_posted<ContactView>(kContactForm),
              (std::vector<std::string_view>{"contract_sid", "opportunity_sid", "deal_sid"}));
    EXPECT_EQ(pages::members_not_posted<DealView>(kDealForm),
              (std::vector<std::string_view>{"instrument_sid", "contract_sid", "links"}));
    // Names passed as the second argument count as accounted for. With these two given, no member
    // of OpportunityView is left over.
    constexpr std::string_view kFinished[] = {"created_date", "closed_date"};
    EXPECT_TRUE(pages::members_not_posted<OpportunityView>(kOpportunityForm, kFinished).empty());
}

}  // namespace
}  // namespace zorv::crm_form_bodies_test
