#pragma once
// Small checks of page texts shared by the record-page tests.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pages_test_app.hpp"
#include "server/http_types.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {

inline bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The text between the first `open` and the next `close`.
inline std::string between(const std::string& text, std::string_view open, std::string_view close) {
    auto begin = text.find(open);
    if (begin == std::string::npos) return "<missing " + std::string(open) + ">";
    begin += open.size();
    return text.substr(begin, text.find(close, begin) - begin);
}

// The action of the page's form.
inline std::string form_action(const std::string& page) {
    return between(page, "<form method=\"post\" action=\"", "\"");
}

// The text of the page's alert box.
inline std::string alert_text(const std::string& page) {
    return between(page, "<div class=\"alert alert-danger\">", "</div>");
}

inline bool is_html_page(const Response& r) {
    return r.status == 200 && header_of(r, "content-type") == "text/html; charset=utf-8" &&
           contains(r.body, "<!DOCTYPE html>");
}

// The answer to a page whose records the record store failed to give (an
// unreachable store): 503 with Retry-After and the message, never the page.
inline void expect_store_unavailable(const Response& r) {
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(header_of(r, "retry-after"), "5");
    EXPECT_TRUE(contains(r.body, "The record store is not available right now, please try again"))
        << r.body;
    EXPECT_FALSE(contains(r.body, "<tbody>"));
}

// The records of `after` whose sid `before` lacks.
template <class V>
std::vector<V> new_records(const std::vector<V>& before, const std::vector<V>& after) {
    std::vector<V> added;
    for (const V& record : after) {
        bool known = false;
        for (const V& old : before) known = known || old.sid == record.sid;
        if (!known) added.push_back(record);
    }
    return added;
}

// A row of a detail page's definition list; `value` is markup.
inline std::string detail_field(std::string_view label, std::string_view value) {
    return "<dt class=\"col-sm-3\">" + std::string(label) + "</dt>\n<dd class=\"col-sm-9\">" +
           std::string(value) + "</dd>\n";
}

inline void expect_not_found(const Response& r, std::string_view text) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, text);
}

// A form body the decoder refuses, and the message it is refused with.
struct RefusedBody {
    std::string body;
    std::string message;  // "missing field `name`"
};

// Each body posted to `target` answers 422 with its message.
inline void expect_refused_bodies(const PagesApp& app, const std::string& target,
                                  std::span<const RefusedBody> bodies) {
    for (const RefusedBody& refused : bodies) {
        const Response r = app.post(target, refused.body);
        EXPECT_EQ(r.status, 422) << refused.body;
        EXPECT_EQ(r.body, "Failed to deserialize form body: " + refused.message);
    }
}

// A post that shows its form again: where it goes, what it posts, the alert's
// message, the form's action and, when given, a value the form shows (a
// posted value it keeps).
struct RefusedForm {
    std::string target;
    std::string body;
    std::string message;
    std::string action;
    std::string shown = {};
};

// Each post answers its form again with its message and action.
inline void expect_refused_forms(const PagesApp& app, std::span<const RefusedForm> forms) {
    for (const RefusedForm& form : forms) {
        SCOPED_TRACE(form.target + " " + form.body);
        const Response r = app.post(form.target, form.body);
        ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
        EXPECT_EQ(alert_text(r.body), form.message);
        EXPECT_EQ(form_action(r.body), form.action);
        if (!form.shown.empty()) {
            EXPECT_TRUE(contains(r.body, form.shown)) << r.body;
        }
    }
}

}  // namespace zorv::testing
