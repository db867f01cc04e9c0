// libFuzzer target of `title_case_words`: any text gives its words (split
// at "_" and Unicode White_Space) joined by single blanks, each word's
// characters after its first unchanged; valid UTF-8 stays valid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"
#include "workspace/admin_users.hpp"

namespace {

// The words of the text, each without its first character.
std::vector<std::string> word_tails(std::string_view text) {
    std::vector<std::string> tails;
    bool in_word = false;
    zorv::for_each_code_point(text, [&](std::int32_t c, std::string_view bytes) {
        if (c == '_' || zorv::is_unicode_white_space(c)) {
            in_word = false;
        } else if (!in_word) {
            tails.emplace_back();
            in_word = true;
        } else {
            tails.back() += bytes;
        }
    });
    return tails;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string title = zorv::title_case_words(text);
    const std::vector<std::string> tails = word_tails(text);
    std::vector<std::string_view> words;
    for (std::string_view rest = title; !rest.empty();) {
        const std::size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        FUZZ_CHECK(!words.back().empty());
        FUZZ_CHECK(blank == std::string_view::npos || !rest.empty());
    }
    FUZZ_CHECK(words.size() == tails.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        FUZZ_CHECK(words[i].size() > tails[i].size());
        FUZZ_CHECK(words[i].ends_with(tails[i]));
    }
    if (zorv::is_valid_utf8(text)) {
        FUZZ_CHECK(zorv::is_valid_utf8(title));
        FUZZ_CHECK(title.find('_') == std::string::npos);
    }
    return 0;
}
