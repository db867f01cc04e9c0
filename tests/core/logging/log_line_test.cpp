/*
 * Pins down the pure parts of logging: how a record becomes one line of text, how the time and the
 * source become a file path, how errors print, and which defaults apply. The line format rests on
 * one rule, that no input may add a column or a line break, so tabs, commas and controls are
 * removed, replaced or escaped. The home directory tests change HOME for the whole process and
 * restore it through a guard object.
 */
#include "core/logging/log_line.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "core/logging/logger_config.hpp"
#include "core/logging/logger_error.hpp"

namespace zorv::log_line_test {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Empty metadata leaves "-", but an empty message leaves its column empty, so the line ends in a
// tab and a newline.
TEST(LogLineFormat, FiveTabSeparatedColumns) {
    EXPECT_EQ(format_log_line(1700000000, 0, 254, {"entity_id:p1", "category:TTS"}, "hello"),
              "1700000000\t0\t254\tentity_id:p1,category:TTS\thello\n");
    EXPECT_EQ(format_log_line(5, 7, 0, {}, ""), "5\t7\t0\t-\t\n");
}

// Whitespace and commas are removed within an item, then the items are joined with commas: two
// items that clean to nothing give ",". The "-" stands for no items at all, so a single empty item
// gives an empty column instead. Printable text such as an accented letter stays as it is.
TEST(LogLineFormat, MetadataLosesWhitespaceAndCommas) {
    struct Case {
        std::vector<std::string> items;
        std::string column;
    } cases[] = {
        {{}, "-"},
        {{"entity_id:a b", "tags:x,y"}, "entity_id:ab,tags:xy"},
        {{" \t", ","}, ","},  // items that clean to nothing still leave their separator
        {{""}, ""},
        {{"k:\r\nv\x0b"}, "k:v"},
        // Unicode White_Space beyond ASCII: no-break space, em space, line separator.
        {{"k:a\u00a0b\u2003c\u2028d"}, "k:abcd"},
        {{"name:Jos\u00e9"}, "name:Jos\u00e9"},
        // Controls and bytes that are not UTF-8 escaped.
        {{"raw:\xff\xfe"}, "raw:\\xff\\xfe"},
        {{"k:\x1b[31m\xc2\x9b"}, "k:\\x1b[31m\\u009b"},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata_column(c.items), c.column);
}

// \r\n counts as one break, so "\r\r\n" is a lone \r plus a pair and gives two [BR], as does
// "\n\r". The last literal is split because a hex escape takes in every hex digit that follows:
// "\xa8" next to "c" would be read as one longer escape.
TEST(LogLineFormat, MessageStaysOnOneLine) {
    struct Case {
        std::string message;
        std::string column;
    } cases[] = {
        {"a\tb\r\nc\rd\ne", "a b[BR]c[BR]d[BR]e"},
        {"\n\n", "[BR][BR]"},
        {"\r\r\n", "[BR][BR]"},
        {"\n\r", "[BR][BR]"},
        {"plain, with commas and  blanks", "plain, with commas and  blanks"},
        // Every other control, the line separators and bytes that are not UTF-8 escaped.
        {"a\x1b[2Jb\xe2\x80\xa8"
         "c\xc2\x85"
         "d\xff\x7f",
         "a\\x1b[2Jb\\u2028c\\u0085d\\xff\\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_column(c.message), c.column) << c.message;
}

TEST(LogFileName, MonthAndDayOfTheUtcDate) {
    auto at = [](std::int64_t unix) { return system_clock::time_point(seconds(unix)); };
    EXPECT_EQ(log_file_name(at(1702425600)), "12-13.log");  // 2023-12-13 00:00:00
    EXPECT_EQ(log_file_name(at(1704067199)), "12-31.log");  // 2023-12-31 23:59:59
    EXPECT_EQ(log_file_name(at(1704067200)), "01-01.log");  // 2024-01-01 00:00:00
    EXPECT_EQ(log_file_name(at(0)), "01-01.log");
    // Forty days before the epoch is 22 November 1969, but earlier times are held at the epoch and
    // give its date.
    EXPECT_EQ(log_file_name(at(-86400 * 40)), "01-01.log");  // before 1970
}

TEST(LogFilePath, OneFolderForEachDottedPart) {
    std::filesystem::path dir = "/var/logs";
    EXPECT_EQ(log_file_path(dir, "zorv_biz.person", "12-13.log").value(),
              "/var/logs/zorv_biz/person/12-13.log");
    EXPECT_EQ(log_file_path(dir, "one", "01-01.log").value(), "/var/logs/one/01-01.log");
    EXPECT_EQ(log_file_path(dir, "a.b.c", "01-01.log").value(), "/var/logs/a/b/c/01-01.log");
}

// An empty part would let ".." through, and a slash or backslash would add folders of its own, so
// these are InvalidSrc. More than three parts is a separate kind that reports the count. The debug
// text quotes the source with its backslash doubled.
TEST(LogFilePath, RefusesSourcesThatCouldLeaveTheirFolder) {
    struct Case {
        std::string src;
        LoggerError::Kind kind;
        std::string debug;
    } cases[] = {
        {"", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: "" })"},
        {"a..b", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: "a..b" })"},
        {"..", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: ".." })"},
        {".a", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: ".a" })"},
        {"zorv_biz.", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: "zorv_biz." })"},
        {"a/b.c", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: "a/b.c" })"},
        {"a.b\\c", LoggerError::Kind::InvalidSrc, R"(InvalidSrc { src: "a.b\\c" })"},
        {"a.b.c.d", LoggerError::Kind::SrcTooDeep, R"(SrcTooDeep { src: "a.b.c.d", parts: 4 })"},
        {"a.b.c.d.e", LoggerError::Kind::SrcTooDeep,
         R"(SrcTooDeep { src: "a.b.c.d.e", parts: 5 })"},
    };
    for (const auto& c : cases) {
        auto path = log_file_path("/logs", c.src, "01-01.log");
        ASSERT_FALSE(path.has_value()) << c.src;
        EXPECT_EQ(path.error().kind(), c.kind) << c.src;
        EXPECT_EQ(path.error().debug(), c.debug);
    }
}

TEST(LoggerErrorDebug, NamesTheKindAndItsFields) {
    // The message comes from the system's own error table; 11 is EAGAIN on Linux, and the expected
    // text is the one given there.
    EXPECT_EQ(LoggerError::io(std::error_code(11, std::system_category())).debug(),
              R"(Io(Os { code: 11, message: "Resource temporarily unavailable" }))");
    EXPECT_EQ(LoggerError::channel_closed().debug(), "ChannelClosed");
    EXPECT_EQ(LoggerError::already_shutdown().debug(), "AlreadyShutdown");
    EXPECT_EQ(LoggerError::message_too_large(3000, 2048).debug(),
              "MessageTooLarge { len: 3000, limit: 2048 }");
    EXPECT_EQ(LoggerError::rate_limited(30).debug(), "RateLimited { retry_after_secs: 30 }");
}

TEST(LoggerConfigDefaults, LogDirectoryUnderTheHome) {
    // A slash at the end of the home directory must not be doubled, and the root directory has to
    // work as well.
    EXPECT_EQ(log_dir_under("/home/ann"), "/home/ann/zorv/var/logs");
    EXPECT_EQ(log_dir_under("/home/ann/"), "/home/ann/zorv/var/logs");
    EXPECT_EQ(log_dir_under("/"), "/zorv/var/logs");

    LoggerConfig config = logger_default_config();
    // Compared with home_directory() because the real path differs from machine to machine.
    EXPECT_EQ(config.log_dir, log_dir_under(home_directory()));
    EXPECT_EQ(config.rate_limit_per_sec, 100u);
    EXPECT_EQ(config.channel_capacity, 100000u);
    EXPECT_EQ(config.flush_interval_ms, 100u);
    EXPECT_EQ(config.write_buffer_bytes, 262144u);
    EXPECT_EQ(config.max_open_files, 128u);
    EXPECT_EQ(config.max_file_bytes, 268435456u);
    EXPECT_EQ(config.max_rotated_files, 8u);
    EXPECT_EQ(config.max_rate_sources, 4096u);
    EXPECT_EQ(config.rate_burst, 200u);
    EXPECT_EQ(config.rate_exhausted_secs, 3u);
    EXPECT_EQ(config.rate_block_secs, 30u);
    EXPECT_FALSE(config.sync_on_stop);
}

// Sets HOME for one test and puts back what was there.
class ScopedHome {
  public:
    // The old value is copied before HOME changes, since setenv may invalidate the pointer from
    // getenv. A null value removes HOME, whereas "" sets it to empty.
    explicit ScopedHome(const char* value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    ~ScopedHome() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

  private:
    // Holds nothing if HOME was not set, which the destructor restores by unsetting it; an empty
    // string would mean it was set but empty.
    std::optional<std::string> old_;
};

TEST(LoggerConfigDefaults, HomeFromEnvironmentElseUserDatabase) {
    {
        ScopedHome home("/srv/someone");
        EXPECT_EQ(home_directory(), "/srv/someone");
    }
    // An empty or missing HOME falls back to the user database, then to /tmp.
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        ScopedHome home(value);
        std::string found = home_directory();
        EXPECT_FALSE(found.empty());
        // Looked up after home_directory() has returned, because getpwuid may reuse static storage
        // on a later call. The branches below repeat the expected fallback, as a build machine may
        // have no entry for its user.
        const passwd* entry = ::getpwuid(::getuid());
        if (entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0')
            EXPECT_EQ(found, entry->pw_dir);
        else
            EXPECT_EQ(found, "/tmp");
    }
}

}  // namespace
}  // namespace zorv::log_line_test
