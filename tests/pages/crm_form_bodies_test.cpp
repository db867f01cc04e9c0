// The five CRM form bodies as the form decoder reads them, the list fields,
// and a posted person form turned into the person that is saved.

#include "pages/crm/crm_form_bodies.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pages/crm/person_pages.hpp"
#include "pages/form_values.hpp"
#include "server/test_app.hpp"

namespace zorv {
namespace {

template <class Form>
Expected<Form, Response> decode(std::string body) {
    return decode_form<Form>(testing::form_post("/any", std::move(body)));
}

// The refusal text of a body, or "ok".
template <class Form>
std::string refusal(std::string body) {
    auto form = decode<Form>(std::move(body));
    if (form) return "ok";
    EXPECT_EQ(form.error().status, 422);
    return form.error().body;
}

std::string missing(std::string_view field) {
    return "Failed to deserialize form body: missing field `" + std::string(field) + "`";
}
std::string duplicate(std::string_view field) {
    return "Failed to deserialize form body: duplicate field `" + std::string(field) + "`";
}

TEST(CrmFormBodies, RequiredFieldsAreReportedInDeclarationOrder) {
    EXPECT_EQ(refusal<PersonForm>(""), missing("name"));
    EXPECT_EQ(refusal<CompanyForm>(""), missing("name"));
    EXPECT_EQ(refusal<OpportunityForm>(""), missing("name"));
    EXPECT_EQ(refusal<DealForm>(""), missing("name"));
    EXPECT_EQ(refusal<ContactForm>(""), missing("contact_type"));

    EXPECT_EQ(refusal<DealForm>("name=a&deal_type=exit"), missing("close_date"));
    EXPECT_EQ(refusal<DealForm>("close_date=2024-01-01&name=a"), missing("deal_type"));
    EXPECT_EQ(refusal<ContactForm>("contact_type=call"), missing("direction"));
    EXPECT_EQ(refusal<OpportunityForm>("name=a&stage=won"), missing("opportunity_type"));
    EXPECT_EQ(refusal<OpportunityForm>("name=a&opportunity_type=other"), missing("stage"));

    EXPECT_EQ(refusal<DealForm>("name=&deal_type=&close_date="), "ok");
    EXPECT_EQ(refusal<ContactForm>("contact_type=&direction=&contact_date="), "ok");
    EXPECT_EQ(refusal<OpportunityForm>("name=&opportunity_type=&stage="), "ok");
}

TEST(CrmFormBodies, RepeatsAreRefusedBeforeMissingFieldsAndOtherKeysAreSkipped) {
    EXPECT_EQ(refusal<PersonForm>("name=a&name=b"), duplicate("name"));
    EXPECT_EQ(refusal<CompanyForm>("tags=&tags=x"), duplicate("tags"));
    EXPECT_EQ(refusal<ContactForm>("follow_up_done=&follow_up_done="), duplicate("follow_up_done"));
    EXPECT_EQ(refusal<PersonForm>("Name=Ada"), missing("name"));
    EXPECT_EQ(refusal<CompanyForm>("name=x&company_type=fund&company_type=tech"), "ok");
}

TEST(CrmFormBodies, ValuesArriveAsPostedTexts) {
    auto person = decode<PersonForm>("name=Ada&person_role=investor&person_role=legal");
    ASSERT_TRUE(person);
    EXPECT_EQ(person->name, "Ada");
    EXPECT_EQ(person->roles_list, std::nullopt);
    EXPECT_EQ(person->description, std::nullopt);
    EXPECT_EQ(person->active, std::nullopt);
    EXPECT_TRUE(parse_list_field(*person).empty());

    auto company = decode<CompanyForm>("name=A+%26+B&tags=a%2Cb&active=off&types_list=");
    ASSERT_TRUE(company);
    EXPECT_EQ(company->name, "A & B");
    EXPECT_EQ(company->tags, "a,b");
    EXPECT_EQ(company->active, "off");
    EXPECT_EQ(company->types_list, "");
    EXPECT_TRUE(parse_list_field(*company).empty());

    auto deal = decode<DealForm>("close_date=2024-05-01&deal_type=Exit&name=+D+&amount=1e3");
    ASSERT_TRUE(deal);
    EXPECT_EQ(deal->name, " D ");
    EXPECT_EQ(deal->deal_type, "Exit");
    EXPECT_EQ(deal->amount, "1e3");
    EXPECT_EQ(deal->currency, std::nullopt);
}

TEST(CrmFormBodies, ListFieldsAreSplitTrimmedAndEmptiedOfBlankItems) {
    struct Case {
        std::optional<std::string> text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {" , ,\t,", {}},
        {" investor ,,Board_Member, founder,founder,",
         {"investor", "Board_Member", "founder", "founder"}},
        {"\u00A0a\u3000", {"a"}},
        {"a b", {"a b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pages::split_list_field(c.text), c.items) << c.text.value_or("<absent>");
        EXPECT_EQ(parse_list_field(PersonForm{.roles_list = c.text}), c.items);
        EXPECT_EQ(parse_list_field(CompanyForm{.types_list = c.text}), c.items);
    }
}

TEST(CrmFormBodies, RolesAndCompanyTypesMatchTheirWordsExactly) {
    EXPECT_EQ(person_roles_from_list(
                  {"investor", "Board_Member", "board_member", "founder", "founder", "ceo", ""}),
              (std::vector<PersonRole>{PersonRole::Investor, PersonRole::BoardMember,
                                       PersonRole::Founder, PersonRole::Founder}));
    EXPECT_EQ(company_types_from_list({"fund", "Fund", "tech", "bank", "service_provider", "fund"}),
              (std::vector<CompanyType>{CompanyType::Fund, CompanyType::Tech,
                                        CompanyType::ServiceProvider, CompanyType::Fund}));
}

TEST(PersonFromForm, MapsEachMemberByItsRule) {
    const PersonForm form{
        .name = "\u2003 Ada Lovelace \t",
        .description = "  ",
        .emails = "a@x.org , ,b@y.org",
        .phones = " +1 555 ,, 777 ",
        .country = " de",
        .company_sid = "00ab",
        .roles_list = "investor,Board_Member,,founder",
        .tags = "vip,vip",
        .active = "",
    };
    const PersonView p = person_from_form(form, "00p1");
    EXPECT_EQ(p.sid, "00p1");
    EXPECT_EQ(p.name, "Ada Lovelace");
    EXPECT_EQ(p.description, "  ");
    EXPECT_EQ(p.emails, (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(p.phones, (std::vector<std::string>{"+1 555", "777"}));
    EXPECT_EQ(p.country, " DE");
    EXPECT_EQ(p.company_sid, "00ab");
    EXPECT_EQ(p.roles, (std::vector<PersonRole>{PersonRole::Investor, PersonRole::Founder}));
    EXPECT_EQ(p.tags, (std::vector<std::string>{"vip", "vip"}));
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.source_file, "");
    EXPECT_EQ(p.source_line, 0u);

    const PersonView bare = person_from_form(PersonForm{.name = "Bo", .company_sid = ""}, "");
    EXPECT_EQ(bare, (PersonView{.name = "Bo"}));
    EXPECT_EQ(person_from_form(PersonForm{.name = "x", .country = "stra\u00DFe"}, "").country,
              "STRASSE");
}

TEST(PersonFromForm, OnlyABlankNameIsRefused) {
    for (const char* name : {"", " ", "\t\u00A0\n"})
        EXPECT_EQ(check_person_form({.name = name}), "Person name is required") << name;
    for (const char* name : {"a", " a ", "\u200B"})
        EXPECT_EQ(check_person_form({.name = name}), std::nullopt) << name;
}

}  // namespace
}  // namespace zorv
