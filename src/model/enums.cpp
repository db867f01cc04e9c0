/*
 * Builds the message for a word that is not in an enumeration's list.
 */
#include "model/enums.hpp"

namespace zorv {

std::string unknown_variant_message(std::string_view text, const EnumInfo& info) {
    std::string expected;
    if (info.words.size() == 2) {
        expected = "`" + std::string(info.words[0]) + "` or `" + std::string(info.words[1]) + "`";
    } else {
        expected = "one of ";
        // Words appear in list order, so reordering an enumeration also changes this message's
        // text.
        for (std::size_t i = 0; i < info.words.size(); ++i) {
            if (i > 0) expected += ", ";
            expected += "`" + std::string(info.words[i]) + "`";
        }
    }
    return "unknown variant `" + std::string(text) + "`, expected " + expected;
}

}  // namespace zorv
