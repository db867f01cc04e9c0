#pragma once
// Markup for every page: text that goes into a page is escaped unless it is
// explicitly marked as markup.
//
//   Html cell = td(person.name);               // the name, escaped
//   Html badge = "<b>new</b>"_html;             // a literal of this code: markup
//   Html built = Html::markup(render_x(...));   // another renderer's output
//   Html row = format_html("<tr><td>{}</td></tr>", person.name);  // the name, escaped
//
// An `Html` made from a text (implicitly, or by `Html::text`) holds the text
// HTML-escaped; only `Html::markup`, `append_markup` and the `_html` literal
// take markup as it is. Appending keeps each part as it was made.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "ui/html_escape.hpp"

namespace zorv {

class Html {
  public:
    Html() = default;
    // Plain text, escaped.
    Html(std::string_view text) : html_(html_escape(text)) {}
    Html(const std::string& text) : html_(html_escape(text)) {}
    Html(const char* text) : html_(html_escape(text)) {}

    static Html text(std::string_view text) { return Html(text); }
    // Markup built by this system (a renderer's output, fixed templates).
    static Html markup(std::string html) {
        Html out;
        out.html_ = std::move(html);
        return out;
    }

    const std::string& str() const { return html_; }
    std::string take() && { return std::move(html_); }
    bool empty() const { return html_.empty(); }

    Html& operator+=(const Html& more) {
        html_ += more.html_;
        return *this;
    }
    // Another renderer's output appended as it is, without a copy of its own
    // (a page's body may be megabytes).
    Html& append_markup(std::string_view html) {
        html_ += html;
        return *this;
    }
    // Room for `bytes` in all, so a large page is built without regrowing.
    void reserve(std::size_t bytes) { html_.reserve(bytes); }
    friend Html operator+(Html left, const Html& right) {
        left += right;
        return left;
    }
    friend bool operator==(const Html&, const Html&) = default;

  private:
    std::string html_;
};

inline namespace literals {
// A markup literal written in this code.
inline Html operator""_html(const char* text, std::size_t size) {
    return Html::markup(std::string(text, size));
}
}  // namespace literals

// `<{tag} {attributes}>{content}</{tag}>`; the attributes are markup.
inline Html element(std::string_view tag, const Html& content, std::string_view attributes = {}) {
    std::string out = "<" + std::string(tag);
    if (!attributes.empty()) out += " " + std::string(attributes);
    out += ">" + content.str() + "</" + std::string(tag) + ">";
    return Html::markup(std::move(out));
}

// `{name}="{value}"` for `element`'s attributes, the value escaped; the name
// is one of this code.
inline std::string attribute(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + html_escape(value) + "\"";
}

namespace markup_detail {
template <class>
using as_string = const std::string&;
}  // namespace markup_detail

// The format string (markup of this code) with each argument put in as an
// `Html`: a text is escaped, an `Html` goes in as it is.
template <class... Parts>
Html format_html(fmt::format_string<markup_detail::as_string<Parts>...> format,
                 const Parts&... parts) {
    return Html::markup(fmt::format(format, Html(parts).str()...));
}

// The items joined by `separator` (markup).
template <class Range>
Html joined(const Range& items, std::string_view separator) {
    Html out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += Html::markup(std::string(separator));
        first = false;
        out += Html(item);
    }
    return out;
}

}  // namespace zorv
