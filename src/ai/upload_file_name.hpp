#pragma once
// The name of an uploaded file as the chat upload keeps it.

#include <string>
#include <string_view>

namespace zorv {

// An uploaded file's name made safe for a flow file and a request header:
// control characters (C0 with CR and LF, DEL, C1, and the line and paragraph
// separators U+2028 and U+2029) removed, a double quote written "%22" as a
// browser writes it in a form's part header, and bytes that are not UTF-8
// replaced by U+FFFD. The name stays on one line and cannot end a quoted
// header value, so it can forge neither flow sections nor headers.
std::string clean_upload_file_name(std::string_view name);

}  // namespace zorv
