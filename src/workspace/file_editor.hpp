#pragma once
// The endpoints of the page shell's source editor: open and save a text file
// of the data directory (confined as confined_files.hpp says), and the reload
// notice.

#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

// The `file` value decoded once more: "%" and two hex digits become their
// byte, any other "%" stays; bytes that are not valid UTF-8 give the value
// as received.
std::string decode_editor_path(std::string_view received);

Response edit_file_read(RequestContext& ctx);
Response edit_file_save(RequestContext& ctx);
Response reload_notice(RequestContext& ctx);

}  // namespace zorv
