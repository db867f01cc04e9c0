// The form rules' value readers on their own, for bounds no page member has.

#include "pages/form_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace zorv {
namespace {

TEST(FormRuleReaders, AnUnsignedNumberStaysWithinABoundBelowTen) {
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    for (const Case& c : {
             Case{"9", 5, std::nullopt},
             Case{"6", 5, std::nullopt},
             Case{"5", 5, 5},
             Case{"+05", 5, 5},
             Case{"1", 0, std::nullopt},
             Case{"0", 0, 0},
             Case{"18446744073709551615", UINT64_MAX, UINT64_MAX},
             Case{"18446744073709551616", UINT64_MAX, std::nullopt},
         }) {
        EXPECT_EQ(pages::read_unsigned(c.text, c.max), c.value) << c.text << " <= " << c.max;
    }
}

}  // namespace
}  // namespace zorv
