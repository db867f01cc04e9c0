/*
 * Checks how files under `/static` are served: their types, which paths are refused, the
 * conditional requests that end in 304, and how long a browser may keep a file. The fixture writes
 * a small tree to the temporary folder, and each of its tests points a TestApp at the `static`
 * folder inside it, changing files or their times where needed. The last two tests need no tree:
 * they call the functions that find the static folder and name a file's type.
 */
#include "server/static_files.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "server/test_app.hpp"
#include "server/vendor_versions.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// `static` is the folder served; its parent holds a file that no request may reach.
class StaticFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart; the removal after
        // it clears what an earlier run with the same id left behind.
        root_ = fs::temp_directory_path() / ("zorv-static-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "static" / "sub");
        // Lies beside the served folder, as the target for the `..` paths and for the link made
        // below.
        write(root_ / "secret.txt", "secret");
        write(root_ / "static" / "index.html", "<p>index</p>");
        write(root_ / "static" / "app.css", "body{}");
        write(root_ / "static" / "sub" / "x.js", "let x;");
        write(root_ / "static" / "font.woff2", "wOF2");
        write(root_ / "static" / "blob.unknownext", "?");
        // Names that begin with a dot, a file here and a folder below, exist on disk but must be
        // answered as if they did not.
        write(root_ / "static" / ".lock-stamp", "stamp");
        fs::create_directories(root_ / "static" / ".hidden");
        write(root_ / "static" / ".hidden" / "x.js", "hidden");
        fs::create_symlink(root_ / "secret.txt", root_ / "static" / "link-out");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the next request reads it. An existing file is replaced; the folder must already be there.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    fs::path root_;
};

TEST_F(StaticFilesTest, ServesFilesWithTheirTypeAndWithoutCorsHeaders) {
    // CORS is open to all here, so the missing headers below show that static answers bypass the
    // router's layers and not merely that CORS is off.
    TestApp t("*", root_ / "static");
    struct Case {
        std::string target;
        std::string type;
        std::string body;
    };
    // The last rows reach the same files by other spellings: a `.` segment is dropped, and `%78`
    // is decoded to `x`.
    const std::vector<Case> cases = {
        {"/static/app.css", "text/css", "body{}"},
        {"/static/sub/x.js", "text/javascript", "let x;"},
        {"/static/font.woff2", "font/woff2", "wOF2"},
        {"/static/blob.unknownext", "application/octet-stream", "?"},
        {"/static", "text/html", "<p>index</p>"},
        {"/static/", "text/html", "<p>index</p>"},
        {"/static/./app.css", "text/css", "body{}"},
        {"/static/sub/%78.js", "text/javascript", "let x;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Response r = t.get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), c.type);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header_of(r, "access-control-allow-origin"), "<none>");
        EXPECT_EQ(header_of(r, "vary"), "<none>");
    }
    Response head = t.app->handle(make_request("HEAD", "/static/app.css"));
    EXPECT_EQ(head.status, 200);
    Response post = t.app->handle(make_request("POST", "/static/app.css"));
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(header_of(post, "allow"), "GET,HEAD");
}

TEST_F(StaticFilesTest, TraversalAndOddPathsAnswer404) {
    TestApp t("*", root_ / "static");
    // Decoded, `%2e` is a dot, `%2f` a slash and `%5c` a backslash. An encoded slash is refused
    // even where the file exists, as in `sub%2fx.js`, and so is a path that returns into the
    // folder but ends at a dot name. `link-out` lies inside the folder but leads out of it. `%FF`
    // is not valid UTF-8, and `%00` would cut the name short in a system call.
    for (auto target :
         {"/static/../secret.txt", "/static/sub/../../secret.txt", "/static/%2e%2e/secret.txt",
          "/static/%2E%2E/secret.txt", "/static/sub/..%2f..%2fsecret.txt",
          "/static/%2e%2e%2fsecret.txt", "/static/..%5csecret.txt", "/static/sub%2fx.js",
          "/static/sub%2Fx.js", "/static/link-out", "/static/missing.css", "/static/sub/",
          "/static/sub", "/static/%FF.css", "/static/app.css%00.txt", "/static/.lock-stamp",
          "/static/%2elock-stamp", "/static/.hidden/x.js", "/static/sub/../.hidden/x.js"}) {
        SCOPED_TRACE(target);
        Response r = t.get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
    // Not under /static: the router answers, with its layers.
    Response other = t.get("/staticfoo/app.css");
    // The prefix has to be the whole segment `/static`, so `/staticfoo` is not a file request.
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(header_of(other, "access-control-allow-origin"), "*");
}

TEST_F(StaticFilesTest, AFileCarriesItsValidatorsAndAnswers304WhileUnchanged) {
    // A known modification time, so the dates below are exact.
    const auto modified = fs::file_time_type::clock::from_sys(
        std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(10) +
        std::chrono::milliseconds(500));
    // The extra half second is deliberate: HTTP dates hold whole seconds, so the file is slightly
    // newer than the date it is served with, and that very date must still give 304.
    fs::last_write_time(root_ / "static" / "app.css", modified);
    TestApp t("*", root_ / "static");
    Response first = t.get("/static/app.css");
    ASSERT_EQ(first.status, 200);
    const std::string etag = header_of(first, "etag");
    // The tag begins with the file's length, and `body{}` is 6 bytes.
    EXPECT_TRUE(etag.starts_with("\"6-") && etag.ends_with("\"")) << etag;
    EXPECT_EQ(header_of(first, "last-modified"), "Tue, 05 Mar 2024 10:00:00 GMT");
    EXPECT_EQ(header_of(first, "cache-control"), "no-cache");

    struct Case {
        std::string name, value;
        int status;
    };
    // Tags are compared weakly, so a `W/` in front makes no difference, and a comma inside quotes
    // does not split the list. `etag.substr(1)` has lost its opening quote and so is no tag.
    const std::vector<Case> cases = {
        {"If-None-Match", etag, 304},
        // As a front proxy that compressed the answer passes the tag on.
        {"If-None-Match", "W/" + etag, 304},
        {"If-None-Match", "\"other\", " + etag, 304},
        {"If-None-Match", "\"a,b\",W/" + etag, 304},
        {"If-None-Match", "*", 304},
        {"If-None-Match", "\"other\"", 200},
        {"If-None-Match", etag.substr(1), 200},
        {"If-None-Match", "", 200},
        // If-None-Match decides over If-Modified-Since.
        {"If-Modified-Since", "Tue, 05 Mar 2024 10:00:00 GMT", 304},
        {"If-Modified-Since", "Wed, 06 Mar 2024 00:00:00 GMT", 304},
        // Past the end of the clock's nanoseconds (2262): still a later date.
        {"If-Modified-Since", "Thu, 29 Feb 3024 23:59:59 GMT", 304},
        {"If-Modified-Since", "Tue, 05 Mar 2024 09:59:59 GMT", 200},
        // A date that cannot be read is no condition.
        {"If-Modified-Since", "Tuesday, 05-Mar-24 10:00:00 GMT", 200},
        {"If-Modified-Since", "Tue, 32 Mar 2024 10:00:00 GMT", 200},
        {"If-Modified-Since", "yesterday", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.value);
        Response r = t.get("/static/app.css", {{c.name, c.value}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.status == 304 ? "" : "body{}");
        // A 304 carries the tag and the cache policy just as a 200 does.
        EXPECT_EQ(header_of(r, "etag"), etag);
        EXPECT_EQ(header_of(r, "cache-control"), "no-cache");
    }
    // Several fields.
    const std::string later = "Wed, 06 Mar 2024 00:00:00 GMT";
    // In the first row the date alone would give 304; the tag that does not match overrules it.
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, int>> fields = {
        {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", later}}, 200},
        // An entity-tag list may come split over several fields.
        {{{"If-None-Match", "\"other\""}, {"If-None-Match", etag}}, 304},
        // A date is one field: two are no condition, whichever comes first.
        {{{"If-Modified-Since", later}, {"If-Modified-Since", later}}, 200},
        {{{"If-Modified-Since", later}, {"If-Modified-Since", "yesterday"}}, 200},
        {{{"If-Modified-Since", "yesterday"}, {"If-Modified-Since", later}}, 200},
    };
    for (const auto& [headers, status] : fields) {
        // Each list holds two fields, so the first and the last name them both.
        SCOPED_TRACE(headers.front().second + " / " + headers.back().second);
        Request request = make_request("GET", "/static/app.css");
        // Added one by one so that a repeated name stays two fields, which the cases depend on.
        for (const auto& [name, value] : headers) request.headers.add(name, value);
        EXPECT_EQ(t.app->handle(request).status, status);
    }
    Response head =
        t.app->handle(make_request("HEAD", "/static/app.css", {{"If-None-Match", etag}}));
    EXPECT_EQ(head.status, 304);

    // Another version of the file is another tag.
    write(root_ / "static" / "app.css", "body{color:red}");
    Response changed = t.get("/static/app.css", {{"If-None-Match", etag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "body{color:red}");
    // The new text is 15 bytes instead of 6, so the tag differs even if the file's time did not.
    EXPECT_NE(header_of(changed, "etag"), etag);
}

TEST_F(StaticFilesTest, AFileTimeOfAnyYearIsReadInWholeSeconds) {
    struct Case {
        std::int64_t seconds;  // since 1970
        std::string last_modified, before, after;
    };
    const std::vector<Case> cases = {
        {1709632800, "Tue, 05 Mar 2024 10:00:00 GMT", "Tue, 05 Mar 2024 09:59:59 GMT",
         "Tue, 05 Mar 2024 10:00:00 GMT"},
        // Past the clock's nanoseconds (2262), where the conversion overflowed.
        {10413792000, "Mon, 01 Jan 2300 00:00:00 GMT", "Mon, 01 Jan 1900 00:00:00 GMT",
         "Mon, 01 Jan 2300 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_modified);
        // The access time comes first and the modification time second. Only the second has the
        // half second, so the fraction in the tag shows which one was read.
        const struct timespec times[2] = {{c.seconds, 0}, {c.seconds, 500'000'000}};
        // The system call takes seconds and nanoseconds apart, so the year 2300 needs no clock
        // conversion to be set.
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "static" / "app.css").c_str(), times, 0), 0);
        TestApp t("*", root_ / "static");
        Response r = t.get("/static/app.css");
        EXPECT_EQ(header_of(r, "last-modified"), c.last_modified);
        // Length, seconds and nanoseconds, the last two in hexadecimal: 500,000,000 is `1dcd6500`,
        // so the first case gives `"6-65e6ed20.1dcd6500"`.
        EXPECT_EQ(header_of(r, "etag"), fmt::format("\"6-{:x}.1dcd6500\"", c.seconds));
        EXPECT_EQ(t.get("/static/app.css", {{"If-Modified-Since", c.before}}).status, 200);
        // `after` names the file's own second, half a second before its exact time, and still
        // counts as unchanged.
        EXPECT_EQ(t.get("/static/app.css", {{"If-Modified-Since", c.after}}).status, 304);
    }
}

TEST_F(StaticFilesTest, OnlyAVendorFileAskedForByItsPinnedAddressIsKeptLong) {
    // Bootstrap's and Bootstrap Icons' folders, with the icons' stylesheet
    // naming its font by the library's own hash.
    fs::create_directories(root_ / "static" / "vendor" / "bootstrap" / "js");
    fs::create_directories(root_ / "static" / "vendor" / "bootstrap-icons" / "fonts");
    write(root_ / "static" / "vendor" / "bootstrap" / "js" / "b.js", "b");
    // The first address is relative to the stylesheet, so it stands for
    // `/static/vendor/bootstrap-icons/fonts/i.woff2?5e1f`, which is kept long below. The other two
    // also contain a `?` but name nothing in this folder.
    write(root_ / "static" / "vendor" / "bootstrap-icons" / "icons.css",
          "@font-face{src:url(\"fonts/i.woff2?5e1f\") format(\"woff2\"),url('/x.woff?1'),"
          "url(data:image/svg+xml;x?y)}");
    write(root_ / "static" / "vendor" / "bootstrap-icons" / "fonts" / "i.woff2", "wOF2");
    TestApp t("*", root_ / "static");
    // Taken from the build's own pins, so the test follows when a library is updated. The two must
    // differ, as one row asks for Bootstrap's file with the icons' pin and expects it not to be
    // kept.
    const std::string bootstrap = ZORV_VENDOR_VERSION_BOOTSTRAP;
    const std::string icons = ZORV_VENDOR_VERSION_BOOTSTRAP_ICONS;
    // 31,536,000 seconds are 365 days.
    const std::string kept = "public, max-age=31536000, immutable";
    // The query has to match in full: a pin with `0` or `&x` after it, or the font's hash cut to
    // `5e1`, does not count. The font is kept by either address, its hash or the icons' pin, while
    // a pin on a file outside `vendor` changes nothing.
    for (auto [target, policy] : std::vector<std::pair<std::string, std::string>>{
             {"/static/vendor/bootstrap/js/b.js?v=" + bootstrap, kept},
             {"/static/./vendor/bootstrap/js/b.js?v=" + bootstrap, kept},
             {"/static/vendor/bootstrap-icons/icons.css?v=" + icons, kept},
             {"/static/vendor/bootstrap-icons/fonts/i.woff2?5e1f", kept},
             // Any other query is no pinned address.
             {"/static/vendor/bootstrap/js/b.js", "no-cache"},
             {"/static/vendor/bootstrap/js/b.js?x", "no-cache"},
             {"/static/vendor/bootstrap/js/b.js?v=not-the-pin", "no-cache"},
             {"/static/vendor/bootstrap/js/b.js?v=" + bootstrap + "&x", "no-cache"},
             {"/static/vendor/bootstrap/js/b.js?v=" + bootstrap + "0", "no-cache"},
             {"/static/vendor/bootstrap/js/b.js?v=" + icons, "no-cache"},
             {"/static/vendor/bootstrap-icons/fonts/i.woff2?5e1", "no-cache"},
             {"/static/vendor/bootstrap-icons/fonts/i.woff2?v=" + icons, kept},
             {"/static/sub/x.js?v=" + bootstrap, "no-cache"},
             {"/static/app.css", "no-cache"}}) {
        SCOPED_TRACE(target);
        Response r = t.get(target);
        // The query decides only how long the file is kept; the file is served either way.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "cache-control"), policy);
    }
}

TEST(StaticDirTest, IsThreeComponentsAboveTheExecutable) {
    // Dropping `server`, `release` and `target` leaves `/srv/app`, to which `static` is added.
    EXPECT_EQ(static_dir_for_executable("/srv/app/target/release/server"),
              fs::path("/srv/app/static"));
    EXPECT_EQ(static_dir_for_executable("/work/main/build/release/zorv_biz_ui"),
              fs::path("/work/main/static"));
    // Too short to drop three components, so the result is an empty path.
    EXPECT_EQ(static_dir_for_executable("/a/b"), fs::path());
}

TEST(StaticDirTest, MimeTypesByExtension) {
    // The letter case of the extension does not matter.
    EXPECT_EQ(mime_type_for("a.HTML"), "text/html");
    EXPECT_EQ(mime_type_for("fonts/bootstrap-icons.woff"), "font/woff");
    EXPECT_EQ(mime_type_for("x.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("x.json"), "application/json");
    EXPECT_EQ(mime_type_for("README"), "application/octet-stream");
    // A dot at the start belongs to the name and begins no extension, so this is treated like
    // `README`.
    EXPECT_EQ(mime_type_for(".hidden"), "application/octet-stream");
}

}  // namespace
}  // namespace zorv::testing
