/*
 * Runs the file helpers against a real temporary folder, made anew for each test. Reading is tried
 * on regular files, links, a pipe, a device and a folder, with the limit set around the file's
 * size. Writing is checked through what the folder holds afterwards, not just through the returned
 * result.
 */
#include "core/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileIoTest, ReadsOnlyRegularFilesAndNeverPastTheLimit) {
    TempDir dir;
    const fs::path& d = dir.path();
    write_file(d / "ten", "0123456789");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait
    // The device never ends, so a read that followed this link without checking the file type
    // would meet no end of file.
    fs::create_symlink("/dev/zero", d / "zero");
    fs::create_symlink("ten", d / "link");
    fs::create_directories(d / "folder");
    struct Case {
        std::string name;
        std::uint64_t limit;
        std::optional<std::string> bytes;  // nullopt: fails with `error`
        std::errc error;
    };
    // The limit is inclusive: the ten bytes of "ten" are read with a limit of 10 and refused with
    // 9. A link is judged by its target, so "link" reads while "zero" is refused.
    const std::vector<Case> cases = {
        {"ten", 10, "0123456789", {}},
        {"ten", 100, "0123456789", {}},
        {"ten", 9, std::nullopt, std::errc::file_too_large},
        {"ten", 0, std::nullopt, std::errc::file_too_large},
        {"link", 10, "0123456789", {}},
        {"fifo", 10, std::nullopt, std::errc::invalid_argument},
        {"zero", 10, std::nullopt, std::errc::invalid_argument},
        {"folder", 10, std::nullopt, std::errc::is_a_directory},
        {"missing", 10, std::nullopt, std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.limit));
        auto read = read_file_bytes(d / c.name, c.limit);
        if (c.bytes) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.bytes);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error) << read.error().message();
        }
    }
}

TEST(FileIoTest, ANewFileHasOneNameAndNoTemporaryFileStays) {
    TempDir dir;
    struct stat placed {};
    ASSERT_TRUE(write_file_atomically(dir.path() / "1.md", "new", WriteMode::CreateNew, &placed));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "1.md").c_str(), &st), 0);
    // A temporary name left behind as a hard link to the file would make this count 2.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(placed.st_ino, st.st_ino);
    EXPECT_EQ(placed.st_size, 3);
    auto again = write_file_atomically(dir.path() / "1.md", "other", WriteMode::CreateNew);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir.path() / "1.md"), "new");
    // Checked after the refused second write, so a temporary file left by either call would show
    // here.
    EXPECT_EQ(paths_below(dir.path()), std::set<std::string>{"1.md"});
}

}  // namespace
}  // namespace zorv::testing
