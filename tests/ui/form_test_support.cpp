/*
 * Reads values out of rendered HTML by plain text search, without a parser. Lookups by id share
 * one search for the start tag, which yields either the tag itself or the text between it and an
 * end tag; the option helpers build on that text. The searches expect lower-case tags and
 * attributes written as a space, the name and a double-quoted value.
 */
#include "ui/form_test_support.hpp"

namespace zorv::test {

namespace {

// Position of the start tag's "<" and one past its ">".
std::pair<std::size_t, std::size_t> find_start_tag(std::string_view html, std::string_view id) {
    // The leading space keeps an attribute such as data-id from matching.
    const std::string needle = " id=\"" + std::string(id) + "\"";
    std::size_t at = html.find(needle);
    if (at == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
    // The id lies inside its tag, so the nearest '<' before it opens that tag and the first '>'
    // after it closes it. This relies on later attribute values having their '>' escaped.
    std::size_t open = html.rfind('<', at);
    std::size_t close = html.find('>', at);
    return {open, close + 1};
}

std::string_view element_body(std::string_view html, std::string_view id,
                              std::string_view end_tag) {
    auto [open, after] = find_start_tag(html, id);
    if (open == std::string_view::npos) return {};
    // Without the end tag, end is npos and substr cuts the length down to the rest of the page.
    std::size_t end = html.find(end_tag, after);
    return html.substr(after, end - after);
}

}  // namespace

std::string start_tag(std::string_view html, std::string_view id) {
    auto [open, after] = find_start_tag(html, id);
    if (open == std::string_view::npos) return {};
    return std::string(html.substr(open, after - open));
}

std::string attribute_value(std::string_view tag, std::string_view name) {
    const std::string needle = " " + std::string(name) + "=\"";
    std::size_t at = tag.find(needle);
    // The marker tells a missing attribute from an empty value, which comes back as an empty
    // string.
    if (at == std::string_view::npos) return "<absent>";
    at += needle.size();
    return std::string(tag.substr(at, tag.find('"', at) - at));
}

bool has_attribute(std::string_view tag, std::string_view name) {
    const std::string spaced = " " + std::string(name);
    for (std::size_t at = tag.find(spaced); at != std::string_view::npos;
         at = tag.find(spaced, at + 1)) {
        // The character after the name decides: when looking for "select", the word "selected"
        // goes on with an e, so the search moves to the next match. The end of the text counts
        // like a closing '>'.
        char next = at + spaced.size() < tag.size() ? tag[at + spaced.size()] : '>';
        if (next == ' ' || next == '>' || next == '=') return true;
    }
    return false;
}

std::string textarea_text(std::string_view html, std::string_view id) {
    std::string_view body = element_body(html, id, "</textarea>");
    if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
    return std::string(body);
}

std::vector<std::string> option_lines(std::string_view html, std::string_view id) {
    std::string_view body = element_body(html, id, "</select>");
    std::vector<std::string> lines;
    for (std::size_t at = body.find("<option"); at != std::string_view::npos;
         at = body.find("<option", at + 1)) {
        // 9 is the length of the closing option tag, so the line includes it.
        lines.emplace_back(body.substr(at, body.find("</option>", at) + 9 - at));
    }
    return lines;
}

std::vector<std::string> selected_options(std::string_view html, std::string_view id) {
    std::vector<std::string> values;
    for (const std::string& line : option_lines(html, id)) {
        // Cutting after the first '>' keeps the word "selected" in an option's label from counting
        // as the attribute.
        std::string tag = line.substr(0, line.find('>') + 1);
        if (has_attribute(tag, "selected")) values.push_back(attribute_value(tag, "value"));
    }
    return values;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// because the search advances by its length.
std::size_t count_of(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Repeated ids stay in the list; the layout test compares its size with that of a set to find
// duplicates.
std::vector<std::string> all_ids(std::string_view html) {
    std::vector<std::string> ids;
    constexpr std::string_view kNeedle = " id=\"";
    for (std::size_t at = html.find(kNeedle); at != std::string_view::npos;
         at = html.find(kNeedle, at + 1)) {
        std::size_t start = at + kNeedle.size();
        ids.emplace_back(html.substr(start, html.find('"', start) - start));
    }
    return ids;
}

}  // namespace zorv::test
