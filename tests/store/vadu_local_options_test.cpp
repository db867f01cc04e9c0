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

// The command line with a port and a database, then `extra`.
Expected<std::variant<ServiceOptions, ShowHelp>, std::string> parse_after_the_required(
    std::vector<std::string> extra) {
    std::vector<std::string> args{"vadu-local", "--port", "0", "--db", "x.db"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return parse_options(static_cast<int>(argv.size()), argv.data());
}

// A command line and the bound it sets, or the start of why it is refused.
struct BoundCase {
    std::vector<std::string> args;
    std::optional<std::size_t> bound;  // none: refused
    std::string error = {};
};

void expect_bounds(const std::vector<BoundCase>& cases, std::size_t ServiceOptions::*bound) {
    for (const BoundCase& c : cases) {
        auto parsed = parse_after_the_required(c.args);
        const std::string named = fmt::format("{}", fmt::join(c.args, " "));
        if (!c.bound) {
            ASSERT_FALSE(parsed) << named;
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << named << ": " << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed) << named << ": " << parsed.error();
        EXPECT_EQ(std::get<ServiceOptions>(*parsed).*bound, *c.bound) << named;
    }
}

// The bound on the bodies held at once takes the largest body beside the
// eighth kept for ordinary writes: a smaller one given is refused with the
// range allowed; the default, when the body limit needs more, is raised.
TEST(VaduLocalOptions, TheBoundOnBodiesHeldTakesTheLargestBody) {
    expect_bounds(
        {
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
        },
        &ServiceOptions::max_held_body_bytes);
}

// The bound on the bodies on disk takes the largest body: a smaller one
// given is refused with the range allowed.
TEST(VaduLocalOptions, TheBoundOnBodiesOnDiskTakesTheLargestBody) {
    expect_bounds(
        {
            {{}, std::size_t{2} << 30},
            {{"--max-disk-body-bytes", "33554431"},
             std::nullopt,
             "--max-disk-body-bytes 33554431 is too small for --max-body-bytes 33554432"},
            {{"--max-disk-body-bytes", "1023"}, std::nullopt, "invalid disk body size '1023'"},
            {{"--max-body-bytes=2048", "--max-disk-body-bytes=2048"}, 2048},
        },
        &ServiceOptions::max_disk_body_bytes);
}

// The free space each disk keeps beyond the claims on it, the database's
// and the body folder's, each set by its own option: none unless given, so
// a set-up without them starts as it did; up to 1 TiB.
TEST(VaduLocalOptions, EachDisksFloorIsZeroUnlessGiven) {
    expect_bounds(
        {
            {{}, 0},
            {{"--min-free-disk-bytes", "1073741824"}, std::size_t{1} << 30},
            {{"--min-free-body-disk-bytes", "1073741824"}, 0},
            {{"--min-free-disk-bytes", "-1"},
             std::nullopt,
             "invalid free disk size '-1': it must be a number of bytes from 0 to"},
        },
        &ServiceOptions::min_free_disk_bytes);
    expect_bounds(
        {
            {{}, 0},
            {{"--min-free-body-disk-bytes=1099511627776"}, std::size_t{1} << 40},
            {{"--min-free-disk-bytes", "1073741824"}, 0},
            {{"--min-free-body-disk-bytes", "1099511627777"},
             std::nullopt,
             "invalid free disk size '1099511627777': it must be a number of bytes from 0 to"},
        },
        &ServiceOptions::min_free_body_disk_bytes);
}

// --allow-host takes host names, each in lower case, and no port or
// other text a Host header could not be.
TEST(VaduLocalOptions, AllowedHostsAreNamesWithoutAPort) {
    auto parsed = parse_after_the_required(
        {"--allow-host", "Dev.Example", "--allow-host=box_1.lan", "--allow-host", "[fe80::1]"});
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(std::get<ServiceOptions>(*parsed).allowed_hosts,
              (std::vector<std::string>{"dev.example", "box_1.lan", "[fe80::1]"}));
    EXPECT_TRUE(std::get<ServiceOptions>(*parse_after_the_required({})).allowed_hosts.empty());
    for (const char* refused : {"", "dev.example:8080", "a b", "x/y", "[::1", "a,b"}) {
        auto named = parse_after_the_required({"--allow-host", refused});
        ASSERT_FALSE(named) << refused;
        EXPECT_TRUE(named.error().starts_with("invalid host name")) << named.error();
    }
}

}  // namespace
}  // namespace zorv::vadu
