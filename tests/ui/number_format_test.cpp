/*
 * Pins the plain decimal text of doubles, exponents written out, up to the largest, smallest and
 * infinite values.
 */
#include "ui/number_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorv {
namespace {

TEST(FormatShortest, ShortestDecimalWithoutExponentOrTrailingZero) {
    struct Case {
        double value;
        std::string_view text;
    };
    // 0.1 + 0.2 is a different double from 0.3, so it needs all 17 digits.
    for (Case c :
         {Case{1500.0, "1500"}, Case{1000.0, "1000"}, Case{2.5, "2.5"}, Case{1234.56, "1234.56"},
          Case{0.0, "0"}, Case{-0.0, "-0"}, Case{-12.75, "-12.75"}, Case{0.1, "0.1"},
          Case{0.1 + 0.2, "0.30000000000000004"}, Case{1e21, "1000000000000000000000"},
          Case{1e-7, "0.0000001"}, Case{123456789.125, "123456789.125"}}) {
        EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
    }
}

TEST(FormatShortest, ExtremesFitAndDoNotCrash) {
    // The largest double is about 1.8e308, which takes 309 digits before the point.
    EXPECT_EQ(format_shortest(std::numeric_limits<double>::max()).size(), 309u);
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(format_shortest(std::numeric_limits<double>::denorm_min()).rfind("0.000", 0), 0u);
    EXPECT_EQ(format_shortest(std::numeric_limits<double>::infinity()), "inf");
}

}  // namespace
}  // namespace zorv
