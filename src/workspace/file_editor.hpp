#pragma once
// The endpoints of the page shell's source editor: open and save a text file
// of the data directory (confined as confined_files.hpp says), and the reload
// notice.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

// The `file` value decoded once more: "%" and two hex digits become their
// byte, any other "%" stays; bytes that are not valid UTF-8 give the value
// as received.
std::string decode_editor_path(std::string_view received);

// The largest file the editor opens: its text goes whole into a JSON answer
// and a browser editor. A larger one answers 404 "Could not read file: ...".
inline constexpr std::uint64_t kMaxEditedFileBytes = 1024 * 1024;

Response edit_file_read(RequestContext& ctx);
// POST /api/edit/save; a text that would take the data folder's disk under
// its floor answers 507 with the floor's reason, the file untouched.
Response edit_file_save(RequestContext& ctx);
Response reload_notice(RequestContext& ctx);

}  // namespace zorv
