// The local record store's command line, where its limits meet: the bound
// on the bodies held at once against the largest body.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vadu_local/options.hpp"

namespace zorv::vadu {
namespace {

// The bound on the bodies held at once takes the largest body beside the
// eighth kept for ordinary writes: a smaller one given is refused with the
// range allowed; the default, when the body limit needs more, is raised.
TEST(VaduLocalOptions, TheBoundOnBodiesHeldTakesTheLargestBody) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::size_t> held;  // none: refused
        std::string error = {};
    };
    const std::vector<Case> cases{
        {{}, 64 * 1024 * 1024},
        {{"--max-held-body-bytes", "65536"},
         std::nullopt,
         "--max-held-body-bytes 65536 is too small for --max-body-bytes 33554432: it must be "
         "from 38347922 to 1099511627776"},
        {{"--max-held-body-bytes", "38347921"}, std::nullopt},
        {{"--max-body-bytes", "1024", "--max-held-body-bytes", "65535"},
         std::nullopt,
         "invalid held body size '65535': it must be a number of bytes from 65536"},
        {{"--max-held-body-bytes", "38347922"}, 38347922},
        {{"--max-body-bytes", "134217728"}, 153391689},
        {{"--max-body-bytes", "65536", "--max-held-body-bytes", "65536"}, std::nullopt},
        {{"--max-held-body-bytes=74898", "--max-body-bytes=65536"}, 74898},
        {{"--max-body-bytes", "1024"}, 64 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"vadu-local", "--port", "0", "--db", "x.db"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        auto parsed = parse_options(static_cast<int>(argv.size()), argv.data());
        const std::string named = fmt::format("{}", fmt::join(c.args, " "));
        if (!c.held) {
            ASSERT_FALSE(parsed) << named;
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << named << ": " << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed) << named << ": " << parsed.error();
        EXPECT_EQ(std::get<ServiceOptions>(*parsed).max_held_body_bytes, *c.held) << named;
    }
}

}  // namespace
}  // namespace zorv::vadu
