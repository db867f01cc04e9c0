#pragma once
// What a form rule table makes of a urlencoded body: the decoder's refusal,
// the page record it builds and the check message of its rows.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "pages/form_rules.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {

template <class V, std::size_t N>
Expected<pages::PostedForm<V>, Response> decode(const pages::FormRule<V> (&table)[N],
                                                std::string body) {
    return pages::decode_posted_form<V>(form_post("/any", std::move(body)), table);
}

// The refusal text of a body, or "ok".
template <class V, std::size_t N>
std::string refusal(const pages::FormRule<V> (&table)[N], std::string body) {
    auto form = decode(table, std::move(body));
    if (form) return "ok";
    EXPECT_EQ(form.error().status, 422);
    return form.error().body;
}

// The page record a body builds (the body must decode).
template <class V, std::size_t N>
V build(const pages::FormRule<V> (&table)[N], std::string body) {
    auto form = decode(table, body);
    EXPECT_TRUE(form) << body;
    return form ? pages::build_from_form(*form) : V{};
}

// The check message of a body: required rows, then dates and numbers.
template <class V, std::size_t N>
std::optional<std::string> check(const pages::FormRule<V> (&table)[N], std::string body) {
    auto form = decode(table, body);
    EXPECT_TRUE(form) << body;
    if (!form) return "<undecodable>";
    if (auto message = pages::required_refusal(*form)) return message;
    return pages::value_refusal(*form);
}

inline std::string missing(std::string_view field) {
    return "Failed to deserialize form body: missing field `" + std::string(field) + "`";
}
inline std::string duplicate(std::string_view field) {
    return "Failed to deserialize form body: duplicate field `" + std::string(field) + "`";
}

}  // namespace zorv::testing
