#pragma once
// Reading rendered pages in tests: start tags by id, the text of a text
// area, the chosen options of a select.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::test {

// The whole start tag of the element with this id ("" when there is none).
std::string start_tag(std::string_view html, std::string_view id);

// The attribute's value in a start tag, still escaped; "<absent>" without it.
std::string attribute_value(std::string_view tag, std::string_view name);

bool has_attribute(std::string_view tag, std::string_view name);

// What a browser shows in the text area with this id (the first line break
// after the start tag dropped, character references left as written).
std::string textarea_text(std::string_view html, std::string_view id);

// The values of the options marked "selected" in the select with this id.
std::vector<std::string> selected_options(std::string_view html, std::string_view id);

// The option lines of that select, in order.
std::vector<std::string> option_lines(std::string_view html, std::string_view id);

std::size_t count_of(std::string_view haystack, std::string_view needle);

// The values of every id="..." attribute, in page order.
std::vector<std::string> all_ids(std::string_view html);

}  // namespace zorv::test
