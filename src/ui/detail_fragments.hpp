#pragma once
// The pieces every record detail page ends with: related-record sub-grids,
// the comments section, and the source footer with the Links, VSCode and
// Edit buttons. The shell's scripts give the comments section and the
// buttons their actions (ui/assets/comments.js, page_actions.js).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/comment.hpp"

namespace zorv {

// The card footer naming the record's source file (and line, when not 0).
// With an entity word (plural record word): Links, VSCode and Edit (the
// record's edit page). Without: VSCode and "Edit in Browser" (the in-page
// source editor).
std::string render_source_footer(std::string_view source_file, std::uint64_t source_line,
                                 std::string_view context,
                                 std::optional<std::string_view> entity_word,
                                 std::string_view entity_id, std::string_view base_path);

// The comments block of a record.
std::string render_comments_section(std::string_view entity_word, std::string_view entity_id,
                                    const std::vector<Comment>& comments);

// A related-records table; `rows` are ready-made <tr> rows, `count` is the
// caller's number of records. Empty text when `count` is 0.
std::string render_related_table(std::string_view title, std::string_view icon_name,
                                 const std::vector<std::string>& headers, std::string_view rows,
                                 std::size_t count);
// The same table also when `count` is 0: "Title (0)" over an empty body.
std::string render_related_table_with_count(std::string_view title, std::string_view icon_name,
                                            const std::vector<std::string>& headers,
                                            std::string_view rows, std::size_t count);

}  // namespace zorv
