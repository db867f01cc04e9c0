// libFuzzer target of the multipart/form-data reader and the upload file-name
// cleaning. The input's first line is a Content-Type value, the rest the
// body. Any input reads to parts, to the end or to an error without crashing;
// an error stays; every part's content is a piece of the body with no
// complete delimiter line inside; a normalised media type normalises to itself; a cleaned
// file name is UTF-8 without control characters or double quotes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/upload_file_name.hpp"
#include "core/utf8.hpp"
#include "server/multipart_body.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_clean_name(std::string_view name) {
    const std::string clean = zorv::clean_upload_file_name(name);
    check(zorv::is_valid_utf8(clean));
    for (char ch : clean) {
        auto c = static_cast<unsigned char>(ch);
        check(c >= 0x20 && c != 0x7F && ch != '"');
    }
}

// Whether a delimiter ending at `at` is a whole delimiter line's start.
bool ends_delimiter(std::string_view body, std::size_t at) {
    if (body.substr(at, 2) == "--") return true;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    return body.substr(at, 2) == "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view content_type = input.substr(0, newline);
    const std::string_view body =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    if (auto media = zorv::normalized_media_type(content_type))
        check(zorv::normalized_media_type(*media) == media);
    const auto boundary = zorv::multipart_boundary(content_type);
    if (boundary) check(!boundary->empty() && boundary->size() <= 70);
    const std::string used = boundary.value_or("b0und");
    const std::string delimiter = "\r\n--" + used;

    zorv::MultipartReader reader(body, used);
    for (int part = 0; part < 16; ++part) {
        auto head = reader.next_part();
        if (!head) {
            check(!reader.next_part() && !reader.part_content());
            break;
        }
        if (!*head) {
            auto after = reader.next_part();
            check(after && !*after);
            break;
        }
        if ((*head)->filename) check_clean_name(*(*head)->filename);
        if ((*head)->content_type) (void)zorv::normalized_media_type(*(*head)->content_type);
        // Every other part is skipped unread.
        if (part % 2 == 1) continue;
        auto content = reader.part_content();
        if (!content) break;
        check(content->data() >= body.data() &&
              content->data() + content->size() <= body.data() + body.size());
        const auto offset = static_cast<std::size_t>(content->data() - body.data());
        for (std::size_t found = content->find(delimiter); found != std::string_view::npos;
             found = content->find(delimiter, found + 1))
            check(!ends_delimiter(body, offset + found + delimiter.size()));
    }
    check_clean_name(input);
    return 0;
}
