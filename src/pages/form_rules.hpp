#pragma once
// Form bodies as rule tables. A record form is one table: a row per posted
// key, naming the rule that turns the posted text into its page member. The
// one table drives
//   - the decoder: the keys it reads, and which of them the body must name;
//   - the check: the required rows' messages (in table order), then the
//     description's own check, then the date and number rows' refusals;
//   - the build of the page record: each row fills its member;
//   - the update's keep list: the stored members of the page record that no
//     row fills stay as stored (see record_pages.hpp).
//
//   constexpr FormRule<CompanyView> kCompanyForm[] = {
//       required<&CompanyView::name>("name", "Company name is required"),
//       plain<&CompanyView::description>("description"),
//       upper_case<&CompanyView::country>("country"),
//       unsigned_number<&CompanyView::founded>("founded"),
//       none_when_empty<&CompanyView::stage>("stage"),
//       enum_list<&CompanyView::types>("types_list", "types"),
//       comma_list<&CompanyView::tags>("tags"),
//       presence<&CompanyView::active>("active"),
//   };
//
// The member name a row fills is its key unless given (the second argument
// of the factories that take one, or `.into("member")`). Rules:
//   required        key must be posted; blank (Unicode white space) refuses with the
//                   message; the text trimmed
//   required_date   key must be posted; blank refuses with the message; a text that
//                   (blanks around it aside) is neither whole seconds nor a
//                   year-month-day naming a real calendar day refuses with
//                   "{label} must be a date (YYYY-MM-DD)"; the text without the
//                   blanks around it
//   required_as_posted  as required, but the member gets the text as posted
//   plain           the text as posted, "" when absent
//   optional_text   the text as posted, none when absent ("" stays "")
//   none_when_empty the text as posted, none when absent or ""
//   upper_case      the text upper-cased (full Unicode mapping), "" when absent
//   comma_list      split at ",", pieces trimmed, empty pieces dropped
//   line_list       split at LF (a CR before it goes with it), lines trimmed, empty dropped
//   enum_word       the member whose word equals the text exactly, else the fallback
//                   (a template argument: enum_word<&V::type, Type::Other>("type"))
//   enum_list       a comma list whose pieces are matched exactly; others dropped
//   unsigned_number optional "+", then digits, within the member's range; else none
//   float_number    a decimal number (sign, digits, point, exponent); else none. NaN and
//                   the infinities count as unreadable. `.invalid("Invalid amount")`
//                   refuses an unreadable posted text instead (a required number)
//   date            none when absent or ""; otherwise as required_date (a blank
//                   text is refused as no date)
//   presence        set when the key is posted, whatever its value
//   eur_when_absent the text as posted; "eur" when the key is absent

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/expected.hpp"
#include "core/unicode_text.hpp"
#include "model/enums.hpp"
#include "pages/form_values.hpp"
#include "server/form_body.hpp"
#include "server/http_types.hpp"
#include "store/page_conversions.hpp"

namespace zorv::pages {

enum class RuleKind {
    Required,
    RequiredDate,
    Plain,
    NoneWhenEmpty,
    UpperCase,
    CommaList,
    LineList,
    EnumWord,
    EnumList,
    UnsignedNumber,
    FloatNumber,
    Date,
    Presence,
    EurWhenAbsent,
};

template <class V>
struct FormRule {
    std::string_view key;     // the posted key
    std::string_view member;  // the page member it fills
    RuleKind kind = RuleKind::Plain;
    bool key_required = false;  // the decoder refuses a body without the key
    // Required rows: the refusal of a blank text. Float rows: the refusal of
    // an unreadable text, none when empty.
    std::string_view message = {};
    // Date rows: the field's label as the form shows it, without its "*".
    std::string_view date_label = {};
    void (*fill)(V& record, const std::optional<std::string>& posted) = nullptr;

    // Fills another member than the one named by the key.
    constexpr FormRule into(std::string_view other) const {
        FormRule rule = *this;
        rule.member = other;
        return rule;
    }
    // The body must name the key (a missing key refuses the body, 422).
    constexpr FormRule must_be_posted() const {
        FormRule rule = *this;
        rule.key_required = true;
        return rule;
    }
    // Float rows: an unreadable posted text refuses the form with `text`.
    constexpr FormRule invalid(std::string_view text) const {
        FormRule rule = *this;
        rule.message = text;
        return rule;
    }
};

// --- Value readers (form_rules.cpp) ---------------------------------------------

// Optional "+", then one or more decimal digits, at most `max`.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);
// A finite decimal floating-point number, the whole text; NaN, the
// infinities, blanks and any other character give none.
std::optional<double> read_float(std::string_view text);
// A posted date without the blanks around it. The store's date conversion
// reads no blanks (it would store the current time, or nothing, in place of
// " 2024-01-15"), so the date rules pass the trimmed text on.
std::string_view trim_date(std::string_view text);
// Whether the trimmed text is a date a form takes: whole seconds, or a
// year-month-day the record store's date conversion reads that names a day of
// the calendar (no month 13, no February 30; the store itself rolls those over).
bool is_readable_date(std::string_view text);
std::vector<std::string> split_line_list(const std::optional<std::string>& text);
// "{label} must be a date (YYYY-MM-DD)"
std::string date_refusal(std::string_view label);

// --- Rule factories -----------------------------------------------------------------

namespace rule_detail {

template <auto Member>
struct MemberOf;
template <class V, class T, T V::*Member>
struct MemberOf<Member> {
    using Record = V;
    using Type = T;
};

template <class T>
struct OptionalValue {
    using Type = void;
};
template <class T>
struct OptionalValue<std::optional<T>> {
    using Type = T;
};

template <auto Member>
using RecordOf = typename MemberOf<Member>::Record;
template <auto Member>
using TypeOf = typename MemberOf<Member>::Type;

using Posted = std::optional<std::string>;

// The fills of one member, as named functions (their addresses are constant
// table entries).
template <auto Member>
struct Fill {
    using V = RecordOf<Member>;
    using T = TypeOf<Member>;

    static void trimmed(V& r, const Posted& t) {
        r.*Member = std::string(trim_unicode(t.value_or("")));
    }
    static void as_posted(V& r, const Posted& t) { r.*Member = or_empty(t); }
    static void date_text(V& r, const Posted& t) {
        r.*Member = std::string(trim_date(t.value_or("")));
    }
    static void none_when_empty(V& r, const Posted& t) { r.*Member = non_empty(t); }
    static void optional_text(V& r, const Posted& t) { r.*Member = t; }
    static void upper_case(V& r, const Posted& t) { r.*Member = to_upper_unicode(or_empty(t)); }
    static void comma_list(V& r, const Posted& t) { r.*Member = split_list_field(t); }
    static void line_list(V& r, const Posted& t) { r.*Member = split_line_list(t); }
    static void enum_list(V& r, const Posted& t) {
        r.*Member = members_from_words<typename T::value_type>(split_list_field(t));
    }
    static void unsigned_number(V& r, const Posted& t) {
        using N = typename OptionalValue<T>::Type;
        r.*Member = std::nullopt;
        if (!t) return;
        if (auto n = read_unsigned(*t, std::numeric_limits<N>::max()))
            r.*Member = static_cast<N>(*n);
    }
    static void float_number(V& r, const Posted& t) {
        std::optional<double> value = t ? read_float(*t) : std::nullopt;
        if constexpr (std::is_same_v<T, double>)
            r.*Member = value.value_or(0.0);
        else
            r.*Member = value;
    }
    static void optional_date(V& r, const Posted& t) {
        r.*Member = std::nullopt;
        if (t && !t->empty()) r.*Member = std::string(trim_date(*t));
    }
    static void presence(V& r, const Posted& t) { r.*Member = t.has_value(); }
    static void eur_when_absent(V& r, const Posted& t) { r.*Member = t.value_or("eur"); }
};

template <auto Member, auto Fallback>
struct EnumFill {
    using E = TypeOf<Member>;
    static void word(RecordOf<Member>& r, const Posted& t) {
        r.*Member = Fallback;
        if (t)
            if (auto member = enum_find_word<E>(*t)) r.*Member = *member;
    }
};

template <auto Member>
constexpr FormRule<RecordOf<Member>> make(std::string_view key, RuleKind kind,
                                          void (*fill)(RecordOf<Member>&, const Posted&)) {
    return {.key = key, .member = key, .kind = kind, .fill = fill};
}

}  // namespace rule_detail

template <auto Member>
constexpr auto required(std::string_view key, std::string_view message) {
    auto rule =
        rule_detail::make<Member>(key, RuleKind::Required, &rule_detail::Fill<Member>::trimmed);
    rule.key_required = true;
    rule.message = message;
    return rule;
}

// Required like `required`, but the member gets the text as posted (the
// check alone trims).
template <auto Member>
constexpr auto required_as_posted(std::string_view key, std::string_view message) {
    auto rule =
        rule_detail::make<Member>(key, RuleKind::Required, &rule_detail::Fill<Member>::as_posted);
    rule.key_required = true;
    rule.message = message;
    return rule;
}

template <auto Member>
constexpr auto required_date(std::string_view key, std::string_view message,
                             std::string_view label) {
    auto rule = rule_detail::make<Member>(key, RuleKind::RequiredDate,
                                          &rule_detail::Fill<Member>::date_text);
    rule.key_required = true;
    rule.message = message;
    rule.date_label = label;
    return rule;
}

template <auto Member>
constexpr auto plain(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::Plain, &rule_detail::Fill<Member>::as_posted);
}

template <auto Member>
constexpr auto none_when_empty(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::NoneWhenEmpty,
                                     &rule_detail::Fill<Member>::none_when_empty);
}

// The text as posted when the key is posted (an empty text included), else none.
template <auto Member>
constexpr auto optional_text(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::Plain,
                                     &rule_detail::Fill<Member>::optional_text);
}

template <auto Member>
constexpr auto upper_case(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::UpperCase,
                                     &rule_detail::Fill<Member>::upper_case);
}

template <auto Member>
constexpr auto comma_list(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::CommaList,
                                     &rule_detail::Fill<Member>::comma_list);
}

template <auto Member>
constexpr auto line_list(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::LineList,
                                     &rule_detail::Fill<Member>::line_list);
}

// The fallback is a template argument: enum_word<&ContactView::contact_type, ContactType::Other>.
template <auto Member, auto Fallback>
constexpr auto enum_word(std::string_view key) {
    static_assert(std::is_same_v<decltype(Fallback), rule_detail::TypeOf<Member>>,
                  "the fallback is a member of the enum");
    return rule_detail::make<Member>(key, RuleKind::EnumWord,
                                     &rule_detail::EnumFill<Member, Fallback>::word);
}

template <auto Member>
constexpr auto enum_list(std::string_view key, std::string_view member) {
    auto rule =
        rule_detail::make<Member>(key, RuleKind::EnumList, &rule_detail::Fill<Member>::enum_list);
    rule.member = member;
    return rule;
}

template <auto Member>
constexpr auto unsigned_number(std::string_view key) {
    using N = typename rule_detail::OptionalValue<rule_detail::TypeOf<Member>>::Type;
    static_assert(std::is_unsigned_v<N>, "unsigned_number fills an optional unsigned member");
    return rule_detail::make<Member>(key, RuleKind::UnsignedNumber,
                                     &rule_detail::Fill<Member>::unsigned_number);
}

template <auto Member>
constexpr auto float_number(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::FloatNumber,
                                     &rule_detail::Fill<Member>::float_number);
}

template <auto Member>
constexpr auto date(std::string_view key, std::string_view label) {
    auto rule =
        rule_detail::make<Member>(key, RuleKind::Date, &rule_detail::Fill<Member>::optional_date);
    rule.date_label = label;
    return rule;
}

template <auto Member>
constexpr auto presence(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::Presence, &rule_detail::Fill<Member>::presence);
}

template <auto Member>
constexpr auto eur_when_absent(std::string_view key) {
    return rule_detail::make<Member>(key, RuleKind::EurWhenAbsent,
                                     &rule_detail::Fill<Member>::eur_when_absent);
}

// --- Using a table ----------------------------------------------------------------------

// The posted values of one form, in its table's order (none: the key was absent).
template <class V>
class PostedForm {
  public:
    PostedForm(std::span<const FormRule<V>> rules, std::vector<std::optional<std::string>> values)
        : rules_(rules), values_(std::move(values)) {}

    std::span<const FormRule<V>> rules() const { return rules_; }
    // The posted text of a key of the table; none when absent (or not in the table).
    const std::optional<std::string>& value(std::string_view key) const {
        static const std::optional<std::string> kAbsent;
        for (std::size_t i = 0; i < rules_.size(); ++i)
            if (rules_[i].key == key) return values_[i];
        return kAbsent;
    }
    const std::optional<std::string>& value_at(std::size_t i) const { return values_[i]; }

  private:
    std::span<const FormRule<V>> rules_;
    std::vector<std::optional<std::string>> values_;
};

// Decodes the urlencoded body by the table's keys; the refusal (413, 415,
// 422) to answer with otherwise.
template <class V>
Expected<PostedForm<V>, Response> decode_posted_form(const Request& request,
                                                     std::span<const FormRule<V>> rules) {
    std::vector<FormFieldSpec> specs;
    specs.reserve(rules.size());
    for (const FormRule<V>& rule : rules) specs.push_back({rule.key, rule.key_required});
    auto values = decode_form_fields(request, specs);
    if (!values) return unexpected(std::move(values.error()));
    return PostedForm<V>(rules, std::move(*values));
}

// The message of the first required row (table order) whose text is blank.
template <class V>
std::optional<std::string> required_refusal(const PostedForm<V>& form) {
    const auto rules = form.rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const bool required =
            rules[i].kind == RuleKind::Required || rules[i].kind == RuleKind::RequiredDate;
        if (required && is_blank(form.value_at(i).value_or("")))
            return std::string(rules[i].message);
    }
    return std::nullopt;
}

// The refusal of the first date row (table order) whose non-empty text the
// date conversion cannot read, or of a float row with `.invalid` whose
// posted text is unreadable.
template <class V>
std::optional<std::string> value_refusal(const PostedForm<V>& form) {
    const auto rules = form.rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& text = form.value_at(i);
        switch (rules[i].kind) {
            case RuleKind::RequiredDate:
            case RuleKind::Date:
                if (text && !text->empty() && !is_readable_date(*text))
                    return date_refusal(rules[i].date_label);
                break;
            case RuleKind::FloatNumber:
                if (!rules[i].message.empty() && text && !read_float(*text))
                    return std::string(rules[i].message);
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

// The page record that the table fills from the posted values; every other
// member keeps its default (the sid empty, no source file).
template <class V>
V build_from_form(const PostedForm<V>& form) {
    V record{};
    const auto rules = form.rules();
    for (std::size_t i = 0; i < rules.size(); ++i) rules[i].fill(record, form.value_at(i));
    return record;
}

// The stored members of the page record that no row fills (other than the
// sid and those `also_filled` by other means): what an update must keep as stored.
template <PageRecord V>
std::vector<std::string_view> members_not_posted(
    std::span<const FormRule<V>> rules, std::span<const std::string_view> also_filled = {}) {
    std::vector<std::string_view> missing;
    for (const auto& field : page_fields<V>()) {
        if (!is_keepable_page_field<V>(field.key)) continue;
        bool filled = false;
        for (const FormRule<V>& rule : rules) filled = filled || rule.member == field.key;
        for (std::string_view name : also_filled) filled = filled || name == field.key;
        if (!filled) missing.push_back(field.key);
    }
    return missing;
}

// A table is well formed when its keys and members are unique, every row
// names its member (the factories give every row its fill), required rows
// carry their message and date rows their label.
template <class V>
constexpr bool is_well_formed(std::span<const FormRule<V>> rules) {
    if (rules.empty()) return false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const FormRule<V>& rule = rules[i];
        if (rule.key.empty() || rule.member.empty()) return false;
        if ((rule.kind == RuleKind::Required || rule.kind == RuleKind::RequiredDate) &&
            rule.message.empty())
            return false;
        if ((rule.kind == RuleKind::RequiredDate || rule.kind == RuleKind::Date) &&
            rule.date_label.empty())
            return false;
        for (std::size_t j = i + 1; j < rules.size(); ++j)
            if (rules[j].key == rule.key || rules[j].member == rule.member) return false;
    }
    return true;
}

}  // namespace zorv::pages
