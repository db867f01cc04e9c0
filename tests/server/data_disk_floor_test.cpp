// The floor kept free on the data folder's disk: its setting, and the
// reservations that writers take from it against the real disk's free space.

#include "server/data_disk_floor.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

TEST(DataDiskFloorSetting, BytesOrOneBinaryUnitElseTheDefault) {
    struct Case {
        std::optional<std::string> text;
        std::uint64_t floor;
    };
    const std::vector<Case> cases = {
        {std::nullopt, kDefaultDataDiskFloor},
        {"0", 0},
        {"123", 123},
        {"1KiB", 1024},
        {"64MiB", 64ULL << 20},
        {"2GiB", 2ULL << 30},
        {"", kDefaultDataDiskFloor},
        {"MiB", kDefaultDataDiskFloor},
        {"64MB", kDefaultDataDiskFloor},
        {"64 MiB", kDefaultDataDiskFloor},
        {"-1", kDefaultDataDiskFloor},
        {"+5", kDefaultDataDiskFloor},
        {"18446744073709551615GiB", kDefaultDataDiskFloor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("<unset>"));
        const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            if (name == kEnvDataDiskFloor) return c.text;
            return std::nullopt;
        };
        EXPECT_EQ(data_disk_floor_setting(env), c.floor);
    }
}

TEST(DataDiskFloorTest, ReservationsHeldCountAgainstTheFloorUntilTheyGo) {
    constexpr std::uint64_t kGiB = 1ULL << 30;
    TempDir dir;
    DataDiskFloor& floor = DataDiskFloor::process();
    const std::uint64_t floor_before = floor.floor();
    auto free = disk_free_space(dir.path() / "not" / "made" / "yet.md");
    ASSERT_TRUE(free);
    if (*free < 4 * kGiB) GTEST_SKIP() << "the disk has less than 4 GiB free";
    // 3 GiB above the floor: one reservation of 2 GiB fits, two do not, with
    // a gigabyte's margin for what other programs write meanwhile.
    floor.set_floor(*free - 3 * kGiB);
    {
        auto first = floor.reserve(dir.path(), 2 * kGiB);
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(floor.held(), 2 * kGiB);
        auto second = floor.reserve(dir.path(), 2 * kGiB);
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().find("2147483648 of them being written, and these 2147483648 "
                                      "bytes would take it below that"),
                  std::string::npos)
            << second.error();
        EXPECT_EQ(floor.held(), 2 * kGiB);
    }
    EXPECT_EQ(floor.held(), 0u);
    auto again = floor.reserve(dir.path(), 2 * kGiB);
    EXPECT_TRUE(again);
    again = {};
    floor.set_floor(floor_before);
}

}  // namespace
}  // namespace zorv::testing
