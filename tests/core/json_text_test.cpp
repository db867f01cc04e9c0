/*
 * Compares the JSON text of nested values and single numbers with exact strings, covering key
 * order, number forms and input that JSON cannot hold.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv {
namespace {

TEST(JsonText, WritesDoublesInTheirShortestExactForm) {
    // The float 0.9f widened to double prints as 0.8999999761581421, not 0.9. Infinity and NaN
    // become null, and the stray byte 0xff becomes U+FFFD.
    nlohmann::json value = {
        {"b", {static_cast<double>(0.9f), 0.1, 1.0, -0.0, 1e300, 1e-7, 2.5}},
        {"a", {{"z", nullptr}, {"k", "caf\xc3\xa9 \"q\"\n"}, {"n", -3}, {"u", 7u}, {"t", true}}},
        {"c", {std::numeric_limits<double>::infinity(), std::nan("")}},
        {"d", "\xff"},
    };
    EXPECT_EQ(json_text(value),
              R"({"a":{"k":"café \"q\"\n","n":-3,"t":true,"u":7,"z":null},)"
              R"("b":[0.8999999761581421,0.1,1.0,-0.0,1e+300,1e-07,2.5],"c":[null,null],)"
              "\"d\":\"\xef\xbf\xbd\"}");
    EXPECT_EQ(json_text(static_cast<double>(0.0010004043579101562f)), "0.0010004043579101562");
}

}  // namespace
}  // namespace zorv
