/*
 * Most cases build a ToolsApp, send it a request and judge the answer by status, headers, body and
 * the files left in its data directory; title casing, password hashing and user lookup are also
 * called directly. Together they fix how the admin pages behave while users are not stored: the
 * list is empty, a lookup fails, and a create request is checked and then turned down. Deletion
 * still removes real files from the users folder.
 */
#include "workspace/admin_users.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "server/stdout_log.hpp"
#include "workspace/password_hash.hpp"
#include "workspace/tools_app.hpp"

namespace zorv {
namespace {

using testing::ToolsApp;
using testing::write_file;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Runs of separators collapse and none remain at the ends, so " a__b " gives "A B". Letters after
// the first keep their case.
TEST(TitleCaseWords, SplitsAtUnderscoresAndUnicodeSpacesAndRaisesFirstLetters) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The upper-case form of a letter may be longer than the letter: a leading "ß" becomes "SS",
    // while the later one stays. The no-break space and the em space split words too, and each
    // comes out as a plain space.
    for (const Case& c : {
             Case{"jane_doe", "Jane Doe"},
             Case{" a__b ", "A B"},
             Case{"mcDonald", "McDonald"},
             Case{"ANNA", "ANNA"},
             Case{"ßtraße", "SStraße"},
             Case{"_ _\t", ""},
             Case{"", ""},
             Case{"élan\u00a0vital\u2003x", "Élan Vital X"},
             Case{"ǆemal", "Ǆemal"},  // the upper-case mapping, not the title-case one
             Case{"1st_place", "1st Place"},
         }) {
        EXPECT_EQ(title_case_words(c.in), std::string(c.out)) << c.in;
    }
}

TEST(PasswordHash, IsA97CharacterArgon2idPhcStringWithItsOwnSalt) {
    // An hour leaves ample time, so a slow machine does not turn a wait into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    auto first = hash_password("correct horse", deadline);
    auto second = hash_password("correct horse", deadline);
    ASSERT_TRUE(first && second);
    for (const std::string& hash : {*first, *second}) {
        // The 97 characters are 31 of prefix, 22 of salt, one "$" and 43 of hash; the offsets 31
        // and 54 used below follow from this.
        EXPECT_EQ(hash.size(), 97u) << hash;
        EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
        EXPECT_EQ(argon2id_verify(hash.c_str(), "correct horse", 13), ARGON2_OK);
        EXPECT_EQ(argon2id_verify(hash.c_str(), "correct horsE", 13), ARGON2_VERIFY_MISMATCH);
    }
    EXPECT_NE(*first, *second);
    // Salt and hash both differ.
    EXPECT_NE(first->substr(31, 22), second->substr(31, 22));
    EXPECT_NE(first->substr(54), second->substr(54));
}

TEST(AdminPages, ShowNoUsersAndLinkUnderTheBasePath) {
    ToolsApp app;
    const std::string prefix = "/crm";
    // The second argument is the base path, which has to come out in front of the links in the
    // page.
    Response dashboard = app.send(testing::make_request("GET", "/admin"), prefix);
    EXPECT_EQ(dashboard.status, 200);
    EXPECT_TRUE(contains(dashboard.body, "<h1>Admin Dashboard</h1>"));
    EXPECT_TRUE(contains(dashboard.body, R"(<p class="card-text display-4">0</p>)"));
    EXPECT_TRUE(contains(dashboard.body, R"(href="/crm/admin/users" class="btn btn-primary")"));

    Response list = app.send(testing::make_request("GET", "/admin/users"), prefix);
    EXPECT_EQ(list.status, 200);
    EXPECT_TRUE(
        contains(list.body,
                 "<tr><th>ID</th><th>Name</th><th>Email</th><th>Status</th><th>Actions</th></tr>"));
    EXPECT_TRUE(contains(list.body, "<tbody></tbody>"));
    EXPECT_TRUE(contains(list.body, R"(href="/crm/admin/users/new" class="btn btn-success")"));

    // The demo session's context "default" has no pages: the shell links
    // into the default context instead; a real session's context is kept.
    EXPECT_TRUE(contains(list.body, R"(href="/crm/c/larkmoor/persons")"));
    EXPECT_FALSE(contains(list.body, "/c/default/"));
    // The session is stored under the id that the cookie below carries; its last value is the
    // context the links must use.
    app.state().sessions.insert({"s1", "ann", "Ann Admin", "pembry"});
    Response pembry = app.send(
        testing::make_request("GET", "/admin/users", {{"Cookie", "redadod_session=s1"}}), prefix);
    EXPECT_TRUE(contains(pembry.body, R"(href="/crm/c/pembry/persons")"));
    EXPECT_TRUE(contains(pembry.body, "Ann Admin"));

    Response form = app.send(testing::make_request("GET", "/admin/users/new"), prefix);
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(contains(form.body, R"(action="/crm/admin/users/new")"));
    EXPECT_TRUE(contains(form.body, "New User"));
}

TEST(AdminPages, OneUserIsNeverFound) {
    EXPECT_TRUE(list_users("larkmoor").empty());
    auto user = get_user("larkmoor", "jane");
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().text(), "Not found: User with id 'jane'");

    ToolsApp app;
    Response edit = app.get("/admin/users/jane");
    EXPECT_EQ(edit.status, 404);
    EXPECT_EQ(edit.body, "User not found");
    Response update = app.form("/admin/users/jane", "id=jane&name=J&email=j%40x&password=pw");
    EXPECT_EQ(update.status, 404);
    EXPECT_EQ(update.body, "User not found");
    // The form is read before the user is looked up, so a missing field gives 422 here although
    // the same id gave 404 above.
    Response incomplete = app.form("/admin/users/jane", "id=jane&name=J");
    EXPECT_EQ(incomplete.status, 422);
    EXPECT_EQ(incomplete.body, "Failed to deserialize form body: missing field `email`");
}

TEST(UserCreate, ChecksThePasswordThenSaysUsersAreNotStoredWithoutShowingOrLoggingIt) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The most detailed level is switched on, so that a password written to a trace line would be
    // caught as well.
    setup_stdout_log(LogFilter::from_setting("trace"), false, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    ToolsApp app;
    const std::string secret = "S3cret-Passw0rd";

    // A missing password and an empty one are treated alike: the form comes back with status 200
    // and an alert.
    for (const char* body :
         {"id=jane&name=Jane&email=j%40x", "id=jane&name=Jane&email=j%40x&password="}) {
        Response r = app.form("/admin/users/new", body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_TRUE(
            contains(r.body, R"(<div class="alert alert-danger">Password is required</div>)"))
            << body;
        EXPECT_FALSE(contains(r.body, "value=\"Jane\""));
    }
    // A single space counts as a password and passes the check for a missing one; the form
    // encoding sends it as "+". The empty "active" and the unknown "other" do no harm.
    for (const std::string& password : {secret, std::string(" ")}) {
        Response r =
            app.form("/admin/users/new", "name=Jane&id=jane_doe&email=j%40x&active=&password=" +
                                             (password == " " ? "+" : password) + "&other=1");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(
            contains(r.body, R"(<div class="alert alert-danger">Users are not stored</div>)"));
        EXPECT_FALSE(contains(r.body, secret));
        EXPECT_FALSE(contains(r.body, "$argon2id$"));
    }
    Response no_email = app.form("/admin/users/new", "id=jane&name=Jane&password=" + secret);
    EXPECT_EQ(no_email.status, 422);
    EXPECT_EQ(no_email.body, "Failed to deserialize form body: missing field `email`");
    // A repeated field is refused while the form is read, and that error text must not quote the
    // value.
    Response twice = app.form("/admin/users/new",
                              "id=j&name=J&email=e&password=" + secret + "&password=" + secret);
    EXPECT_EQ(twice.status, 422);
    EXPECT_FALSE(contains(twice.body, secret));
    Response json = app.json("POST", "/admin/users/new", R"({"password":")" + secret + "\"}");
    EXPECT_EQ(json.status, 415);

    EXPECT_EQ(app.get("/admin/users").body.find("jane"), std::string::npos);
    // The lines are read below without the mutex, so logging has to end first.
    shutdown_stdout_log();
    for (const std::string& line : lines) EXPECT_FALSE(contains(line, secret)) << line;
    EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "users"));
}

// A new user's hash that could not have its turn within the request's time
// (the request came longer ago than it may wait): 503 and the form again,
// nothing hashed or shown.
TEST(UserCreate, AHashPastTheRequestsTimeIsRefusedAsBusy) {
    ToolsApp app;
    Request late = testing::form_post("/admin/users/new",
                                      "id=jane&name=Jane&email=j%40x&password=S3cret-Passw0rd");
    // The request's waiting time ran out a second ago, so the refusal comes without the test
    // having to wait for it.
    late.arrived = std::chrono::steady_clock::now() - kHashWait - std::chrono::seconds(1);
    Response r = app.send(std::move(late), "");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(testing::header_of(r, "retry-after"), "1");
    EXPECT_TRUE(contains(r.body, std::string(R"(<div class="alert alert-danger">)") +
                                     std::string(kHashesBusy) + "</div>"))
        << r.body;
    EXPECT_FALSE(contains(r.body, "S3cret-Passw0rd"));
}

TEST(UserDelete, RemovesAPlainIdsFileAndRedirectsWhatever) {
    ToolsApp app;
    const auto users = app.data_dir() / "users";
    write_file(users / "jane_doe.toml", "x");
    // Three of these files are bait. Joined carelessly with ".toml", the id "a/b" would reach the
    // nested file, "../secret" the one outside the folder, and "x.toml" cut off at a NUL byte
    // would reach x.toml.
    write_file(users / "a" / "b.toml", "nested");
    write_file(app.data_dir() / "secret.toml", "outside the folder");
    write_file(users / "x.toml", "x");

    // The second "jane_doe" finds its file already gone. The answer is the same redirect in each
    // round, so only the files checked afterwards tell what was removed.
    for (const char* id : {"jane_doe", "jane_doe", "a%2Fb", "..%2Fsecret", "x.toml%00", "%2E%2E"}) {
        Response r =
            app.send(testing::form_post(std::string("/admin/users/") + id + "/delete", ""), "/crm");
        EXPECT_EQ(r.status, 303) << id;
        EXPECT_EQ(testing::header_of(r, "location"), "/crm/admin/users") << id;
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(users / "jane_doe.toml"));
    EXPECT_TRUE(std::filesystem::exists(users / "a" / "b.toml"));
    EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "secret.toml"));
    EXPECT_TRUE(std::filesystem::exists(users / "x.toml"));
}

}  // namespace
}  // namespace zorv
