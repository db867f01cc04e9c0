#pragma once
// Cells, badges and amounts as data, for list rows, detail fields and
// sub-grid rows. Every text is escaped (see markup.hpp).
//
//   constexpr BadgeRow<ProjectStatus> kStatusBadges[] = {
//       {ProjectStatus::Active, "Active", "bg-success"}, ...};
//   td(enum_badge(kStatusBadges, project.status)) + td(amount_text(p.budget, p.currency))
//
//   // a linked record: read once, shown as a link by its name, else its sid
//   auto company = read_linked<CompanyView>(store, contact.company_sid, context);
//   linked_record(links, company)          // "" when the contact names none
//   linked_record(links, company, "-")     // "-" when the contact names none

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.hpp"
#include "server/store_failure.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/store.hpp"
#include "ui/markup.hpp"
#include "ui/number_format.hpp"
#include "ui/page_links.hpp"

namespace zorv {

// --- Cells and links -----------------------------------------------------------

inline Html td(const Html& content) {
    return element("td", content);
}

// `<a href="{href}">{text}</a>`, the href escaped.
inline Html link(std::string_view href, const Html& text) {
    return element("a", text, attribute("href", href));
}

// A link to the page of the record of type V named by `sid`, showing `text`;
// the text alone when the sid is empty, since a reference to no record has
// no page to lead to.
template <PageRecord V>
Html record_link(const PageLinks& links, std::string_view sid, const Html& text) {
    if (sid.empty()) return text;
    return link(links.record<V>(sid), text);
}

// A link that leaves the application (a record's stored links): drawn as a
// link, opened in a new window without a referrer or a handle on this page,
// only for an address in one of `schemes` (http, https or mailto unless a
// field allows fewer; the scheme in any case, some text after it, no blank or
// control character); any other entry (javascript:, data:, a relative path)
// is shown as plain text.
inline constexpr std::string_view kOutsideLinkSchemes[] = {"http://", "https://", "mailto:"};
inline constexpr std::string_view kWebLinkSchemes[] = {"http://", "https://"};
inline bool is_outside_link(std::string_view url,
                            std::span<const std::string_view> schemes = kOutsideLinkSchemes) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    for (std::string_view scheme : schemes) {
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == scheme[i];
        }
        if (same) return true;
    }
    return false;
}
inline Html outside_link(std::string_view url,
                         std::span<const std::string_view> schemes = kOutsideLinkSchemes) {
    if (!is_outside_link(url, schemes)) return Html(url);
    return element("a", Html(url),
                   attribute("href", url) + " target=\"_blank\" rel=\"noopener noreferrer\"");
}

// The text, or `when_none` when there is none.
inline std::string text_or(const std::optional<std::string>& text, std::string_view when_none) {
    return text ? *text : std::string(when_none);
}

// --- Badges --------------------------------------------------------------------

// `<span class="badge {colour}">{label}</span>`; the colour is a class of
// this code ("bg-success").
struct Badge {
    std::string_view label;
    std::string_view colour;
};
inline Html badge(std::string_view label, std::string_view colour) {
    return element("span", Html(label), "class=\"badge " + std::string(colour) + "\"");
}
inline Html badge(const Badge& b) {
    return badge(b.label, b.colour);
}

// One row of an enumeration's badge table.
template <WordEnum E>
struct BadgeRow {
    E member;
    std::string_view label;
    std::string_view colour;
};

// The member's badge from its table; a member the table lacks shows its
// word on "bg-secondary".
template <WordEnum E>
Html enum_badge(std::span<const BadgeRow<E>> table, E member) {
    for (const BadgeRow<E>& row : table)
        if (row.member == member) return badge(row.label, row.colour);
    return badge(enum_word(member), "bg-secondary");
}
template <WordEnum E, std::size_t N>
Html enum_badge(const BadgeRow<E> (&table)[N], E member) {
    return enum_badge(std::span<const BadgeRow<E>>(table), member);
}

// The two badges of a flag.
struct FlagBadges {
    Badge set;
    Badge unset;
};
inline constexpr FlagBadges kActiveBadges{{"Active", "bg-success"}, {"Inactive", "bg-secondary"}};

inline Html flag_badge(const FlagBadges& badges, bool set) {
    return badge(set ? badges.set : badges.unset);
}

// One badge a member holding its word, each followed by one blank.
template <WordEnum E>
Html word_badges(const std::vector<E>& members, std::string_view colour) {
    Html out;
    for (E member : members) out += badge(enum_word(member), colour) + " "_html;
    return out;
}

// --- Amounts -------------------------------------------------------------------

// "1500.00 EUR": two decimals (0.00 when there is none), a blank and the
// currency, "EUR" when the record has none.
inline std::string amount_text(const std::optional<double>& amount,
                               const std::optional<std::string>& currency) {
    return fmt::format("{:.2f} {}", amount.value_or(0.0), currency.value_or("EUR"));
}
// The same with a currency that the record always has, shown as stored.
inline std::string amount_text(const std::optional<double>& amount, const std::string& currency) {
    return fmt::format("{:.2f} {}", amount.value_or(0.0), currency);
}

// The shortest text that reads back as the same value, without exponent or
// grouping (1500, 1500.5, 0.0000001, "-0"); "NaN", "inf" and "-inf" for the
// values that are no number.
inline std::string shortest_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return format_shortest(value);
}
// "1500.5 eur": the shortest number, a blank and the currency as stored.
inline std::string shortest_amount_text(double amount, std::string_view currency) {
    return shortest_number(amount) + " " + std::string(currency);
}

// --- Linked records ------------------------------------------------------------

// A record that the shown record names by sid: the sid (none when it names
// none) and the record when it could be read.
template <PageRecord V>
struct LinkedRecord {
    std::optional<std::string> sid;
    std::optional<V> record;
};

// Reads the named record; a record the store does not hold or that does not
// read leaves `record` empty (not reported), and a read the record store
// failed throws StoreFailure (the page answers 503). Nothing is read when
// `sid` is none.
template <PageRecord V>
LinkedRecord<V> read_linked(Store& store, const std::optional<std::string>& sid,
                            std::string_view context) {
    LinkedRecord<V> linked{.sid = sid, .record = std::nullopt};
    if (!sid) return linked;
    auto record = read_page_record<V>(store, *sid, context);
    if (record)
        linked.record = std::move(*record);
    else
        throw_if_store_failed(record.error());
    return linked;
}

// A link to the record's page named by its `label` member when it was read;
// its sid as plain text when it could not be read; `when_none` when the
// shown record names none.
template <PageRecord V>
Html linked_record_as(const PageLinks& links, const LinkedRecord<V>& linked, std::string V::*label,
                      std::string_view when_none) {
    if (linked.record)
        return link(links.record<V>(linked.record->sid), Html((*linked.record).*label));
    if (linked.sid) return Html(*linked.sid);
    return Html(when_none);
}

// The same, named by the record's name.
template <PageRecord V>
Html linked_record(const PageLinks& links, const LinkedRecord<V>& linked,
                   std::string_view when_none = {}) {
    return linked_record_as(links, linked, &V::name, when_none);
}

// The same, the link named by the read record's sid (records without a name).
template <PageRecord V>
Html linked_record_sid(const PageLinks& links, const LinkedRecord<V>& linked,
                       std::string_view when_none = {}) {
    return linked_record_as(links, linked, &V::sid, when_none);
}

// The sid as an optional one: none when it is empty (a record naming none).
inline std::optional<std::string> sid_if_any(const std::string& sid) {
    if (sid.empty()) return std::nullopt;
    return sid;
}

}  // namespace zorv
