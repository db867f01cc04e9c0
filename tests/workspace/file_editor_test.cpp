/*
 * A fixture lays out a data directory with files and links around it, and the cases read and save
 * through the editor's endpoints or call the confined read and write functions directly. They hold
 * the editor to two promises: no path leads outside the data directory, and a save either replaces
 * the whole file or leaves the old one with no temporary file beside it. Later cases add racing
 * threads, a file size limit, a disk floor and a flow append under way. Settings that outlive a
 * test, such as the size limit and the floor, are put back before it ends.
 */
#include "workspace/file_editor.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "ai/blocking_clock.hpp"
#include "ai/flow_files.hpp"
#include "server/data_disk_floor.hpp"
#include "workspace/confined_files.hpp"
#include "workspace/tools_app.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::BlockingClock;
using testing::read_file;
using testing::ToolsApp;
using testing::write_file;

// A data directory with a neighbour above it, a sibling folder whose name
// starts like it, and links that lead out of it.
class EditorTest : public ::testing::Test {
  protected:
    // The texts of the files outside contain "above" or "sibling", words that later tests search
    // for to notice a read that got out.
    void SetUp() override {
        write_file(app.data_dir() / "notes" / "a.md", "# Notes\n");
        write_file(app.data_dir() / "aA.md", "capital A");
        // The byte 0xFF never occurs in UTF-8, so this file exists and can be opened but is not
        // text.
        write_file(app.data_dir() / "bad.md", std::string("\xff\xfe bytes", 8));
        write_file(app.root() / "x.md", "above the data directory");
        write_file(app.root() / "data2" / "a.md", "in a sibling folder");
        fs::create_symlink(app.root() / "x.md", app.data_dir() / "out.md");
        // A write that followed this link would create missing.md above the data directory, so the
        // absence of that file is checked after the saves.
        fs::create_symlink(app.root() / "missing.md", app.data_dir() / "dangling.md");
        fs::create_directory_symlink(app.root(), app.data_dir() / "up");
        // This link stays inside the data directory, and yet it is refused: links are not followed
        // wherever they lead.
        fs::create_symlink(app.data_dir() / "aA.md", app.data_dir() / "in.md");
    }

    // The query goes in as it stands, so the caller does the encoding; that lets tests send broken
    // or doubly encoded values.
    Response read(const std::string& query) const { return app.get("/api/edit?" + query); }
    Response save(const std::string& file, const std::string& content) const {
        return app.json("POST", "/api/edit/save",
                        nlohmann::json{{"file", file}, {"content", content}}.dump());
    }
    // The parts are joined without being normalised, so a ".." in the argument reaches the
    // application.
    std::string abs(const std::string& relative) const {
        return (app.data_dir() / relative).string();
    }
    static std::string q(const std::string& path) { return "file=" + uri_component(path); }
    // Encodes each byte outside the unreserved set, the slash included: "notes/a.md" becomes
    // "notes%2Fa.md".
    static std::string uri_component(const std::string& text) {
        std::string out;
        // The bytes are taken as unsigned because std::isalnum is undefined for negative values,
        // which bytes from 0x80 up can be as plain char.
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                // Room for "%", two hex digits and the closing NUL.
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with its own application
    // object.
    ToolsApp app;
};

TEST_F(EditorTest, ReadsFilesInsideAndRefusesEverythingOutside) {
    struct Case {
        std::string file;
        int status;
        std::string error;  // empty: success
    };
    const std::string outside = "Cannot edit files outside data directory";
    // The sibling data2 would pass a mere comparison of string prefixes, and "up/data/aA.md"
    // leaves through a link and comes back, which is refused too. A missing file outside answers
    // 403 like an existing one, so the status does not tell which files exist there; inside, the
    // reason is given with a 404.
    const std::vector<Case> cases = {
        {"notes/a.md", 200, ""},
        {abs("notes/a.md"), 200, ""},
        {abs("notes/../notes/a.md"), 200, ""},
        {"/etc/hostname", 403, outside},
        {"../x.md", 403, outside},
        {(app.root() / "x.md").string(), 403, outside},
        {(app.root() / "data2" / "a.md").string(), 403, outside},
        {"out.md", 403, outside},
        {"dangling.md", 403, outside},
        {"up/x.md", 403, outside},
        {"up/data/aA.md", 403, outside},
        {"in.md", 403, outside},
        {"/etc/no-such-file", 403, outside},
        {"nope.md", 404, "Could not read file: No such file or directory (os error 2)"},
        {"notes", 404, "Could not read file: Is a directory (os error 21)"},
        {"bad.md", 404, "Could not read file: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        Response r = read(q(c.file));
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(testing::header_of(r, "content-type"), "application/json") << c.file;
        auto body = nlohmann::json::parse(r.body);
        if (c.error.empty()) {
            EXPECT_EQ(body["content"], "# Notes\n") << c.file;
            // The answer repeats the path as it was asked for, not a resolved one.
            EXPECT_EQ(body["file"], c.file);
        } else {
            EXPECT_EQ(body, nlohmann::json({{"error", c.error}})) << c.file;
        }
    }
}

TEST_F(EditorTest, FilesOverOneMibAreRefusedBeforeTheyAreRead) {
    // The limit itself is still allowed; one byte more is not.
    write_file(app.data_dir() / "limit.md", std::string(kMaxEditedFileBytes, 'a'));
    // Invalid UTF-8 at the start: only the size can refuse it without reading it.
    write_file(app.data_dir() / "over.md", std::string(kMaxEditedFileBytes + 1, '\xff'));
    write_file(app.data_dir() / "huge.md", "\xff");
    // The file is stretched to 128 MiB, 134217728 bytes, without its content being written out.
    fs::resize_file(app.data_dir() / "huge.md", 128u << 20);

    Response fits = read(q("limit.md"));
    ASSERT_EQ(fits.status, 200);
    EXPECT_EQ(nlohmann::json::parse(fits.body)["content"].get<std::string>().size(),
              kMaxEditedFileBytes);
    for (const auto& [file, size] : std::vector<std::pair<std::string, std::string>>{
             {"over.md", "1048577"}, {abs("huge.md"), "134217728"}}) {
        Response r = read(q(file));
        EXPECT_EQ(r.status, 404) << file;
        EXPECT_EQ(r.body, R"({"error":"Could not read file: file is too large to open: )" + size +
                              R"( bytes, more than the limit of 1048576 bytes"})");
    }
}

TEST_F(EditorTest, TheFileValueIsDecodedASecondTimeAndTheLineDefaultsToOne) {
    // The query parser turns "%25" into "%", which leaves "a%41.md"; the second decoding makes
    // that "aA.md".
    Response r = read("file=a%2541.md");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"content":"capital A","file":"aA.md","line":1})");

    EXPECT_EQ(nlohmann::json::parse(read("file=aA.md&line=0").body)["line"], 0);
    // "%2B7" decodes to "+7", and a leading plus sign is accepted.
    EXPECT_EQ(nlohmann::json::parse(read("line=%2B7&file=aA.md").body)["line"], 7);
    // This is the largest unsigned 64-bit value; one more is refused below as an overflow.
    EXPECT_EQ(nlohmann::json::parse(read("file=aA.md&line=18446744073709551615").body)["line"],
              18446744073709551615ull);

    // Besides numbers that do not fit the type, a missing "file" and a repeated parameter are
    // refused, all before a file is looked at.
    for (const char* query : {"file=aA.md&line=-1", "file=aA.md&line=", "file=aA.md&line=1.5",
                              "file=aA.md&line=18446744073709551616", "line=3",
                              "file=aA.md&file=aA.md", "file=aA.md&line=1&line=2"}) {
        Response refused = read(query);
        EXPECT_EQ(refused.status, 400) << query;
        EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string: ")) << query;
    }
}

TEST(EditorPath, SecondDecodingKeepsWhatIsNoEscape) {
    EXPECT_EQ(decode_editor_path("a%41.md"), "aA.md");
    EXPECT_EQ(decode_editor_path("100%.md"), "100%.md");
    // Neither "%4g", with its bad second digit, nor the cut-off "%4" is an escape, so both stay as
    // written.
    EXPECT_EQ(decode_editor_path("%4g%4"), "%4g%4");
    // A plus sign is not a space in this decoding; that holds only for the query's own.
    EXPECT_EQ(decode_editor_path("a+b%20c"), "a+b c");
    // The "%41" alone could be decoded, but the result as a whole would not be UTF-8, so the
    // entire input is given back.
    EXPECT_EQ(decode_editor_path("%FF%41"), "%FF%41");  // not UTF-8: as received
}

TEST_F(EditorTest, SavesInsideAndRefusesOutsideTouchingNothing) {
    const std::string outside = "Cannot edit files outside data directory";
    struct Case {
        std::string file;
        int status;
        std::string body_start;
    };
    // A relative path may replace an existing file but not create one: "notes/a.md" is saved and
    // "fresh.md" gets 403, while the absolute path of new.md creates it. A new file's path with
    // ".." in it is refused even though it ends up inside. Missing folders are not created; the
    // system's error comes back with a 500.
    const std::vector<Case> cases = {
        {abs("new.md"), 200, "File saved"},
        {"notes/a.md", 200, "File saved"},
        {"fresh.md", 403, outside},
        {"missing/fresh.md", 403, outside},
        {abs("notes/../fresh.md"), 403, outside},
        {"/etc/hostname", 403, outside},
        {"../x.md", 403, outside},
        {(app.root() / "data2" / "a.md").string(), 403, outside},
        {"out.md", 403, outside},
        {abs("dangling.md"), 403, outside},
        {abs("up/new.md"), 403, outside},
        {abs("missing/new.md"), 500, "Failed to save: No such file or directory"},
        {abs("notes"), 500, "Failed to save: Is a directory"},
        {abs("aA.md/new.md"), 500, "Failed to save: Not a directory"},
    };
    for (const Case& c : cases) {
        Response r = save(c.file, "saved text");
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_TRUE(r.body.starts_with(c.body_start)) << c.file << ": " << r.body;
        EXPECT_EQ(testing::header_of(r, "content-type"), "text/plain; charset=utf-8");
    }
    EXPECT_EQ(read_file(app.data_dir() / "new.md"), "saved text");
    EXPECT_EQ(read_file(app.data_dir() / "notes" / "a.md"), "saved text");
    EXPECT_FALSE(fs::exists(app.data_dir() / "fresh.md"));
    EXPECT_EQ(read_file(app.root() / "x.md"), "above the data directory");
    EXPECT_EQ(read_file(app.root() / "data2" / "a.md"), "in a sibling folder");
    // These would exist if a save had gone through the dangling link or the folder link "up".
    EXPECT_FALSE(fs::exists(app.root() / "missing.md"));
    EXPECT_FALSE(fs::exists(app.root() / "new.md"));
    EXPECT_FALSE(fs::exists(app.data_dir() / "missing"));
}

TEST_F(EditorTest, ASaveReplacesTheWholeFileWithExactlyTheContent) {
    // The CRLF and the missing final newline must survive, so nothing may tidy the text on its way
    // to the file.
    ASSERT_EQ(save(abs("notes/a.md"), "é\r\nno newline").status, 200);
    EXPECT_EQ(read_file(app.data_dir() / "notes" / "a.md"), "é\r\nno newline");
    // Empty content is a valid save and empties the file.
    ASSERT_EQ(save(abs("notes/a.md"), "").status, 200);
    EXPECT_EQ(read_file(app.data_dir() / "notes" / "a.md"), "");
}

TEST_F(EditorTest, SaveBodiesThatCannotBeReadAreRefused) {
    // The body is good JSON for a path that could be saved, so the content type alone causes the
    // refusal.
    Response plain = app.send(
        testing::make_request("POST", "/api/edit/save", {{"Content-Type", "text/plain"}},
                              nlohmann::json{{"file", abs("new.md")}, {"content", "x"}}.dump()));
    EXPECT_EQ(plain.status, 415);
    Response missing = app.json("POST", "/api/edit/save", R"({"file":"aA.md"})");
    EXPECT_EQ(missing.status, 422);
    // A body without "content" must not be taken for an empty text, which would wipe the file.
    EXPECT_EQ(read_file(app.data_dir() / "aA.md"), "capital A");
    EXPECT_FALSE(fs::exists(app.data_dir() / "new.md"));
}

TEST_F(EditorTest, ADataDirectoryThatIsGoneHasNothingInside) {
    // With no directory there, nothing can be shown to lie inside it, so both requests get 403 and
    // not a 404 or a 500.
    app.state().data_dir = app.root() / "gone";
    EXPECT_EQ(read(q((app.root() / "gone" / "a.md").string())).status, 403);
    EXPECT_EQ(save((app.root() / "gone" / "a.md").string(), "x").status, 403);
}

// Every file below `dir` with its content, the data directory left out.
std::map<std::string, std::string> files_outside(const fs::path& root, const fs::path& data) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // The data directory is neither listed nor entered, since the saves are allowed to change
        // what is in it.
        if (it->path() == data) {
            it.disable_recursion_pending();
            continue;
        }
        // is_regular_file follows links, so links have to be skipped before it is asked.
        if (it->is_symlink()) continue;
        if (it->is_regular_file()) files[it->path().string()] = read_file(it->path());
    }
    return files;
}

TEST_F(EditorTest, NoMixOfDotsLinksAndSiblingNamesLeadsOutside) {
    // The empty part produces doubled and trailing slashes when the parts are joined.
    const std::vector<std::string> parts = {"..",          ".",     "up",    "out.md",
                                            "dangling.md", "data",  "data2", "x.md",
                                            "a.md",        "notes", "",      "new.md"};
    const auto before = files_outside(app.root(), app.data_dir());
    // A fixed seed gives the same paths in each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    for (int round = 0; round < 1500; ++round) {
        std::string path;
        // A path starts as a relative one, under the data directory or under its parent, and then
        // gets one to five parts.
        switch (random() % 3) {
            case 0:
                break;  // relative to the data directory
            case 1:
                path = app.data_dir().string() + "/";
                break;
            default:
                path = app.root().string() + "/";
                break;
        }
        const int length = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < length; ++i) {
            if (i > 0) path += "/";
            path += parts[random() % parts.size()];
        }
        auto read = read_confined_file(app.data_dir(), path, kMaxEditedFileBytes);
        if (read) {
            // Any single read or write may succeed or fail; what counts is that no text from
            // outside is returned and, after the last round, that the files outside are unchanged.
            EXPECT_EQ(read->find("above"), std::string::npos) << path;
            EXPECT_EQ(read->find("sibling"), std::string::npos) << path;
        }
        (void)write_confined_file(app.data_dir(), path, "written through " + path);
    }
    EXPECT_EQ(files_outside(app.root(), app.data_dir()), before);
    // Inside, the symbolic links are still links and nothing new lies beside them.
    EXPECT_TRUE(fs::is_symlink(app.data_dir() / "out.md"));
    // The writes must not replace a link by a file of the same name either.
    EXPECT_TRUE(fs::is_symlink(app.data_dir() / "dangling.md"));
    EXPECT_FALSE(fs::exists(app.root() / "missing.md"));
}

// Names in `dir` that a save leaves behind besides the files it was given.
std::vector<std::string> save_leftovers(const fs::path& dir) {
    // Collects the names starting with ".save-" directly in the folder; subfolders are not
    // searched.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".save-"))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(EditorTest, AFileWithASecondNameIsRefusedForReadAndSave) {
    // A hard link has no target path to check: linked.md looks like a plain file inside, yet
    // shares its content with x.md outside.
    fs::create_hard_link(app.root() / "x.md", app.data_dir() / "linked.md");
    fs::create_hard_link(app.data_dir() / "aA.md", app.data_dir() / "twin.md");
    // aA.md is refused as well, because twin.md makes it a file with two names, although both are
    // inside.
    for (const std::string name : {"linked.md", "twin.md", "aA.md"}) {
        Response r = read(q(name));
        EXPECT_EQ(r.status, 403) << name;
        EXPECT_EQ(r.body, R"({"error":"Cannot edit files outside data directory"})");
        EXPECT_EQ(save(abs(name), "overwritten").status, 403) << name;
    }
    EXPECT_EQ(read_file(app.root() / "x.md"), "above the data directory");
    EXPECT_EQ(read_file(app.data_dir() / "aA.md"), "capital A");
    // Once the second name is gone the file is an ordinary one again.
    fs::remove(app.data_dir() / "twin.md");
    EXPECT_EQ(save(abs("aA.md"), "saved").status, 200);
    EXPECT_EQ(read_file(app.data_dir() / "aA.md"), "saved");
}

TEST_F(EditorTest, RacingSavesLeaveOneOfTheTextsWhole) {
    const fs::path target = app.data_dir() / "notes" / "a.md";
    constexpr int kSavers = 20;
    std::vector<std::string> texts;
    // Each text has its own letter and length, from 1000 bytes for the first to 151461 for the
    // last, so a mixture or a leftover tail equals none of them.
    for (int i = 0; i < kSavers; ++i)  // lengths differ so that a mix would show
        texts.push_back(std::string(1000 + 7919 * i, static_cast<char>('a' + i)));
    for (int round = 0; round < 8; ++round) {
        std::vector<std::thread> savers;
        std::atomic<int> failures{0};
        for (int i = 0; i < kSavers; ++i)
            savers.emplace_back([&, i] {
                // Failures are counted atomically in the threads and checked after they are
                // joined.
                if (!write_confined_file(app.data_dir(), target.string(), texts[i])) ++failures;
            });
        for (auto& saver : savers) saver.join();
        EXPECT_EQ(failures, 0);
        // Which saver comes last is open, so any one of the texts is accepted as long as it is
        // whole.
        const std::string now = read_file(target);
        EXPECT_NE(std::find(texts.begin(), texts.end(), now), texts.end())
            << "round " << round << ": a text of " << now.size() << " bytes that was never saved";
    }
    EXPECT_EQ(save_leftovers(target.parent_path()), std::vector<std::string>{});
}

TEST_F(EditorTest, ASaveKeepsThePermissionBitsAndRefusesWhatCannotBeWritten) {
    const fs::path script = app.data_dir() / "run.sh";
    write_file(script, "#!/bin/sh\n");
    // These bits are 0750; a file newly made with the default 0644 would lose the right to
    // execute.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_EQ(save(script.string(), "#!/bin/sh\necho hi\n").status, 200);
    EXPECT_EQ(fs::status(script).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // The mask can be read only by setting it, so the old value is put back at once. With a mask
    // of 077 the expected mode below would be 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(save(abs("brand-new.md"), "new").status, 200);
    EXPECT_EQ(static_cast<mode_t>(fs::status(app.data_dir() / "brand-new.md").permissions()),
              0644 & ~mask);

    // A pipe must be refused without waiting: opening one for writing can block until a reader
    // comes. It must also not be replaced by a regular file.
    ASSERT_EQ(::mkfifo((app.data_dir() / "pipe").c_str(), 0644), 0);
    Response fifo = save(abs("pipe"), "into a pipe");
    EXPECT_EQ(fifo.status, 500);
    EXPECT_TRUE(fifo.body.starts_with("Failed to save: ")) << fifo.body;
    EXPECT_EQ(fs::status(app.data_dir() / "pipe").type(), fs::file_type::fifo);

    if (::geteuid() != 0) {  // the superuser may write any file
        // Replacing a file by renaming another over it needs rights on the folder only, so this
        // checks that the file's own read-only mode is respected.
        write_file(app.data_dir() / "fixed.md", "fixed");
        fs::permissions(app.data_dir() / "fixed.md", fs::perms::owner_read);
        Response r = save(abs("fixed.md"), "changed");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "Failed to save: Permission denied (os error 13)");
        EXPECT_EQ(read_file(app.data_dir() / "fixed.md"), "fixed");
    }
    EXPECT_EQ(save_leftovers(app.data_dir()), std::vector<std::string>{});
}

TEST_F(EditorTest, ASaveThatFailsHalfwayLeavesTheOldTextAndNoTemporaryFile) {
    // Files may grow to 4 bytes only: the write of the new text fails.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default this signal ends the process; once it is ignored, the write fails with an error
    // that the save can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, which is why it can be raised again afterwards.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so nothing but these two direct calls runs under it:
    // one replaces a file, the other creates one.
    auto saved = write_confined_file(app.data_dir(), abs("aA.md"), "longer than four bytes");
    auto created = write_confined_file(app.data_dir(), abs("new.md"), "longer than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // The checks wait until the limit is lifted, because a failure message written to a file would
    // run into it too.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "File too large (os error 27)");
    EXPECT_FALSE(created);
    EXPECT_EQ(read_file(app.data_dir() / "aA.md"), "capital A");
    EXPECT_FALSE(fs::exists(app.data_dir() / "new.md"));
    EXPECT_EQ(save_leftovers(app.data_dir()), std::vector<std::string>{});
}

// The data disk's floor for one test, then as it was.
class DiskFloorFor {
  public:
    explicit DiskFloorFor(std::uint64_t bytes) { DataDiskFloor::process().set_floor(bytes); }
    // Restoring in the destructor also covers an ASSERT that leaves the test early.
    ~DiskFloorFor() { DataDiskFloor::process().set_floor(before_); }

  private:
    // This initialiser runs before the constructor's body, so it still reads the floor that was
    // set before this object.
    std::uint64_t before_ = DataDiskFloor::process().floor();
};

TEST_F(EditorTest, ASaveThatWouldTakeTheDiskUnderItsFloorIsRefusedAndTheFileKept) {
    const fs::path existing = app.data_dir() / "notes" / "a.md";
    const fs::path fresh = app.data_dir() / "notes" / "new.md";
    {
        // More than the disk has free: every save would go under it.
        auto free = disk_free_space(app.data_dir());
        ASSERT_TRUE(free);
        // The extra 1 GiB keeps the floor above the free space even if other programs free some
        // during the test.
        DiskFloorFor floor(*free + (1ULL << 30));
        for (const fs::path& file : {existing, fresh}) {
            SCOPED_TRACE(file.string());
            Response r = save(file.string(), "# Changed\n");
            EXPECT_EQ(r.status, 507);
            EXPECT_EQ(testing::header_of(r, "content-type"), "text/plain; charset=utf-8");
            // The comparison stops before the free space in the message, since that number may
            // have changed since it was measured above.
            EXPECT_TRUE(r.body.starts_with("Not saved: the data folder's disk keeps " +
                                           std::to_string(*free + (1ULL << 30)) +
                                           " bytes free (ZORV_DATA_DISK_FLOOR); it has "))
                << r.body;
        }
        EXPECT_EQ(read_file(existing), "# Notes\n");
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_EQ(save_leftovers(existing.parent_path()), std::vector<std::string>{});
    }
    // With room again the same saves are kept.
    DiskFloorFor floor(0);
    // The block above has ended, so its floor was restored before this one of 0 was set.
    EXPECT_EQ(save(existing.string(), "# Changed\n").status, 200);
    EXPECT_EQ(save(fresh.string(), "new").status, 200);
    EXPECT_EQ(read_file(existing), "# Changed\n");
    EXPECT_EQ(read_file(fresh), "new");
}

// The flow's messages, in order.
std::vector<std::string> flow_contents(const fs::path& root) {
    auto flow = load_flow(root, "persons", "ab12", 1);
    // EXPECT does not end the function, so the result is tested again below and a failed load
    // gives an empty list.
    EXPECT_TRUE(flow) << flow.error().message;
    std::vector<std::string> contents;
    if (flow)
        for (const auto& m : flow->messages) contents.push_back(m.content);
    return contents;
}

// Appends one user message to the same flow that flow_contents reads. The clock is passed in so
// that a test can hold the append at a known point.
FlowResult<Ok> append_to_flow(const fs::path& root, std::string text, const Clock& clock) {
    std::vector<FlowMessage> messages;
    messages.push_back(new_flow_message(FlowMessageType::User, std::move(text), std::nullopt));
    return append_flow_messages(root, "persons", "ab12", std::move(messages), clock);
}

TEST_F(EditorTest, ASaveOfAFlowFileWaitsForTheAppendUnderWayAndTheNextAppendReadsIt) {
    // Both sides must mean the same file: the flow functions reach it through the tenant's root,
    // the editor through the path "flows/larkmoor/persons/ab12/1.md".
    app.state().flows_dir = app.data_dir();
    const fs::path root = tenant_flows_root(app.data_dir(), "larkmoor");
    const fs::path folder = flow_folder_path(root, "persons", "ab12");
    ASSERT_TRUE(append_to_flow(root, "first", system_clock()));
    // A human edits the flow as it is now, while an append is under way.
    const std::string edited =
        read_file(folder / "1.md") + "\n---\n\n### LOG 2025-03-07 14:05:09 UTC\n\na human's note\n";
    BlockingClock blocking(std::chrono::system_clock::now());
    blocking.block_reading(1);  // the writer, held after it opened the flow
    std::thread writer([&] { EXPECT_TRUE(append_to_flow(root, "held", blocking)); });
    // The save may start only when the append has the flow open; otherwise it could get there
    // first and the order would be left to chance.
    blocking.wait_until_blocked();
    std::atomic<bool> saved{false};
    std::thread editor([&] {
        EXPECT_EQ(save("flows/larkmoor/persons/ab12/1.md", edited).status, 200);
        saved = true;
    });
    // The save waits in the folder's line behind the held append.
    while (flow_appends_waiting(folder) < 1) std::this_thread::yield();
    // The save is known to be queued here, and the append is still held, so a flag already set
    // would mean that it did not wait.
    EXPECT_FALSE(saved);
    blocking.release();
    writer.join();
    editor.join();
    // The save came after the append and, made from an older copy, overwrote it.
    EXPECT_EQ(read_file(folder / "1.md"), edited);
    // An append answered after the save is in the file the save left.
    ASSERT_TRUE(append_to_flow(root, "after the save", system_clock()));
    // "held" is gone because the older copy overwrote it. The note typed in by hand is read as a
    // message, and the later append comes after it.
    EXPECT_EQ(flow_contents(root),
              (std::vector<std::string>{"first", "a human's note", "after the save"}));
}

TEST(ReloadNotice, AnswersTheSameNoticeWhateverItIsSent) {
    ToolsApp app;
    // The notice is compared as a whole string, so its wording and the order of its members are
    // fixed.
    const std::string notice =
        R"({"message":"File saved. Changes will be visible after server restart, or you can use )"
        R"('zorvbiz sync' to re-sync the database.","note":"Hot-reload of parsed data is not yet )"
        R"(implemented. Restart the server to see changes.","success":true})";
    EXPECT_EQ(app.json("POST", "/api/reload", "not even json").body, notice);
    // This request has neither a body nor a content type, and the one above has a body that is not
    // JSON; neither may matter.
    Response bare = app.send(testing::make_request("POST", "/api/reload"));
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(bare.body, notice);
}

}  // namespace
}  // namespace zorv
