/*
 * Sends requests straight to the app's handler and checks the chat endpoints by their answers and
 * by what they leave on disk. Sends are followed into the flow files: appending, moving on to the
 * next flow when the current one is full or cannot be used, and turning senders away when too many
 * wait. The file endpoint is tried with a folder of ordinary, hidden and linked files, of which it
 * may serve just the plain ones inside the flows folder. A temporary data folder and a clock set
 * by the test make paths and times exact.
 */
#include "ai/chat_routes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "ai/ai_test_support.hpp"
#include "ai/blocking_clock.hpp"
#include "ai/flow_files.hpp"
#include "core/file_io.hpp"
#include "server/test_app.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The data and flows folders are the same temporary folder, and flow files land in "flows" below
// it. The data member has to stay declared before the two paths, which are worked out from it.
class ChatRoutesTest : public ::testing::Test {
  protected:
    ChatRoutesTest() {
        app.state->data_dir = data.path();
        app.state->flows_dir = data.path();
        app.state->clock = &clock;
    }

    Response post(std::string target, std::string body,
                  std::string content_type = "application/json") const {
        return app.app->handle(
            make_request("POST", std::move(target), {{"Content-Type", content_type}}, body));
    }

    TempDir data;
    TestApp app;
    ManualClock clock = ManualClock::at_unix_seconds(1741356309);  // 2025-03-07 14:05:09 UTC
    // Where the default tenant's flows lie: a page that names none is in it.
    fs::path tenant_root = tenant_flows_root(data.path(), "larkmoor");
    fs::path flow_folder = flow_folder_path(tenant_root, "persons", "ab12");
};

// A send gets this with a 500 even when its message has reached the flow file, so the tests look
// at the files to learn whether anything was written.
constexpr std::string_view kSaveFailure =
    R"({"error":"Internal error: Chat save not implemented"})";

TEST_F(ChatRoutesTest, HistoryIsAlwaysEmptyAndClearTouchesNothing) {
    // A flow with a message is in place, so the empty history below cannot come from a missing
    // file, and the clear has something it could remove.
    write_file(flow_folder / "1.md", "# Flow 1 - persons/ab12\n\n---\n\n### USER\n\nhi\n");
    Response history = app.get("/api/chat/persons/ab12");
    EXPECT_EQ(history.status, 200);
    EXPECT_EQ(header_of(history, "content-type"), "application/json");
    EXPECT_EQ(history.body, R"({"messages":[]})");

    // The body is empty, which is no valid JSON, and the clear still succeeds: it does not read
    // its body as a send does.
    Response clear = post("/api/chat/persons/ab12/clear", "");
    EXPECT_EQ(clear.status, 200);
    EXPECT_EQ(header_of(clear, "content-type"), "application/json");
    EXPECT_EQ(clear.body, R"({"success":true})");
    EXPECT_EQ(read_file(flow_folder / "1.md"),
              "# Flow 1 - persons/ab12\n\n---\n\n### USER\n\nhi\n");
}

TEST_F(ChatRoutesTest, SendsAppendToOneFlowAndAnswerTheSaveFailure) {
    Response first = post("/api/chat/persons/ab12/send", R"({"message":"hi","other":1})");
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(header_of(first, "content-type"), "application/json");
    EXPECT_EQ(first.body, kSaveFailure);
    // Moves the time from 14:05:09 to 14:06:10, so the minute changes as well as the second and
    // the two sends cannot be mixed up.
    clock.advance(std::chrono::seconds(61));
    Response second = post("/api/chat/persons/ab12/send", R"({"message":""})");
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(second.body, kSaveFailure);

    EXPECT_EQ(paths_below(data.path() / "flows"),
              (std::set<std::string>{"larkmoor", "larkmoor/persons", "larkmoor/persons/ab12",
                                     "larkmoor/persons/ab12/1.md"}));
    // The second send joins the same file: "Created" stays, "Updated" moves to the second time,
    // and each block has its own time. The empty message still gets a block, with an empty line as
    // its content.
    EXPECT_EQ(read_file(flow_folder / "1.md"),
              "# Flow 1 - persons/ab12\n\nCreated: 2025-03-07 14:05:09 UTC\n"
              "Updated: 2025-03-07 14:06:10 UTC\n\n"
              "\n---\n\n### USER 2025-03-07 14:05:09 UTC\n\nhi\n"
              "\n---\n\n### USER 2025-03-07 14:06:10 UTC\n\n\n");
    // The flow has one name: the file endpoint serves it.
    Response file = app.get("/api/chat/file/flows/larkmoor/persons/ab12/1.md");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(body_of(file), read_file(flow_folder / "1.md"));
}

// Each thread writes to a context of its own, so what runs at once here is the change to a new
// flow in several folders, not several writers on one file.
TEST_F(ChatRoutesTest, SendsAtOnceOntoFullFlowsEachStartTheNextFlow) {
    constexpr int kContexts = 8;
    // Each flow is within a few bytes of the limit: a send does not fit.
    for (int i = 0; i < kContexts; ++i) {
        const std::string id = fmt::format("p{}", i);
        Flow flow{"persons", id, 1, {}, {}, {{FlowMessageType::User, "", {}, {}}}};
        // The flow is rendered once with empty content to measure its frame, and then one-byte
        // letters fill the rest. The file ends up 8 bytes below the limit, less than the heading
        // of a new block alone needs.
        flow.messages[0].content.assign(kMaxFlowFileBytes - 8 - render_flow(flow).size(), 'x');
        write_file(flow_file_path(tenant_root, "persons", id, 1), render_flow(flow));
    }
    std::vector<std::thread> senders;
    // The number is captured by value because the loop goes on while the thread runs; the fixture
    // can be captured by reference because all the threads are joined below.
    for (int i = 0; i < kContexts; ++i)
        senders.emplace_back([&, i] {
            Response r = post(fmt::format("/api/chat/persons/p{}/send", i),
                              fmt::format(R"({{"message":"word{}"}})", i));
            EXPECT_EQ(r.body, kSaveFailure);
        });
    for (auto& sender : senders) sender.join();
    for (int i = 0; i < kContexts; ++i) {
        const std::string id = fmt::format("p{}", i);
        SCOPED_TRACE(id);
        // The full flow keeps its exact size, so nothing was appended to it or cut from it.
        EXPECT_EQ(fs::file_size(flow_file_path(tenant_root, "persons", id, 1)),
                  kMaxFlowFileBytes - 8);
        auto next = load_flow(tenant_root, "persons", id, 2, clock);
        ASSERT_TRUE(next) << next.error().message;
        // One message: the new flow starts with the send that did not fit and takes over nothing
        // from the full one.
        ASSERT_EQ(next->messages.size(), 1u);
        EXPECT_EQ(next->messages[0].content, "word" + std::to_string(i));
    }
}

// The three kinds of refusal are kept apart: 415 for a missing or wrong media type, 400 for text
// that is no JSON, 422 for JSON that is no send request.
TEST_F(ChatRoutesTest, SendRefusesBodiesItCannotReadBeforeWritingAnything) {
    struct Case {
        std::string body;
        std::string content_type;
        int status;
        std::string text_start;
    };
    // Just the start of each answer is given, because what follows may be the JSON parser's own
    // wording. The case with a charset gets 422 and not 415, which shows that a parameter after
    // the media type does no harm.
    const std::vector<Case> cases = {
        {R"({"message":"hi"})", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {R"({"message":"hi"})", "", 415, "Expected request with `Content-Type: application/json`"},
        {R"({"message":)", "application/json", 400, "Failed to parse the request body as JSON: "},
        {"{}", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `message`"},
        {R"({"message":7})", "application/json; charset=utf-8", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {R"("hi")", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " " + c.content_type);
        Response r = post("/api/chat/persons/ab12/send", c.body, c.content_type);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(r.body.starts_with(c.text_start)) << r.body;
    }
    // Checked before the good send below, which does write a flow.
    EXPECT_TRUE(fs::is_empty(data.path()));
    // A JSON media type with a suffix is JSON too.
    EXPECT_EQ(post("/api/chat/persons/ab12/send", R"({"message":"x"})", "application/vnd.api+json")
                  .status,
              500);
}

// The escapes decode to "..", "a/b" and "../x", names that would leave the folder or add a level.
// A bad ID gets the usual save failure, while a bad type gets a 404.
TEST_F(ChatRoutesTest, SendToAPathThatNamesNoFlowWritesNothing) {
    constexpr std::string_view kNoType = R"({"error":"Record type not found"})";
    for (auto [target, status, answer] :
         {std::tuple{"/api/chat/persons/%2E%2E/send", 500, kSaveFailure},
          {"/api/chat/persons/a%2Fb/send", 500, kSaveFailure},
          {"/api/chat/..%2Fx/ab12/send", 404, kNoType},
          {"/api/chat/a%2Fb/c/send", 404, kNoType}}) {
        SCOPED_TRACE(target);
        Response r = post(target, R"({"message":"hi"})");
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, answer);
    }
    // The answer for a bad ID is the same as for a written send, so the empty folder is the real
    // proof that nothing was stored.
    EXPECT_TRUE(fs::is_empty(data.path()));
}

TEST_F(ChatRoutesTest, ASendOntoACurrentFlowThatIsNoRegularFileGoesIntoTheNextFlow) {
    const fs::path second = flow_folder / "2.md";
    // Flow 1 is an ordinary file. It makes flow 2 the current one, so the send meets the odd file
    // and not an empty folder.
    const std::string first = render_flow({"persons", "ab12", 1, clock.now(), clock.now(), {}});
    // Both kinds could hang a careless reader: opening a FIFO for reading waits for a writer, and
    // /dev/zero has no end.
    for (const std::string what : {"a FIFO", "a link to /dev/zero"}) {
        SCOPED_TRACE(what);
        // Each round starts from an empty folder; otherwise the first round's 2.md and 3.md would
        // still be there.
        fs::remove_all(flow_folder);
        write_file(flow_folder / "1.md", first);
        if (what == "a FIFO")
            ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", second);
        LogCapture log;
        Response r = post("/api/chat/persons/ab12/send", R"({"message":"hi"})");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, kSaveFailure);
        // The full list is compared, so the one warning is all that is logged at this level.
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "WARN zorv_biz_ui::web::handlers: Flow file " + second.string() +
                                   " is not a regular file: left as it is, the next flow takes "
                                   "the append"});
        // The odd file keeps its name and its place in the numbering, and the message goes into
        // flow 3.
        EXPECT_EQ(paths_below(flow_folder), (std::set<std::string>{"1.md", "2.md", "3.md"}));
        EXPECT_EQ(read_file(flow_folder / "1.md"), first);
        auto flow = load_flow(tenant_root, "persons", "ab12", 3, clock);
        ASSERT_TRUE(flow) << flow.error().message;
        ASSERT_EQ(flow->messages.size(), 1u);
        EXPECT_EQ(flow->messages[0].content, "hi");
    }
}

// Holds one writer in the middle of its work, fills the waiting places behind it, and checks that
// the sends beyond them are turned away and leave no trace.
TEST_F(ChatRoutesTest, ASendPastTheWaitingLimitIsRefusedAsBusyAndWritesNothing) {
    BlockingClock blocking(clock.now());
    app.state->clock = &blocking;
    // The first send's message takes the first reading, its write the second.
    blocking.block_reading(2);
    std::thread first([&] {
        EXPECT_EQ(post("/api/chat/persons/ab12/send", R"({"message":"first"})").status, 500);
    });
    // Without this wait the other sends could come before the first one, which would then not be
    // the writer they queue behind.
    blocking.wait_until_blocked();

    constexpr std::size_t kRefused = 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> written, refused;
    std::vector<std::thread> more;
    // Two more sends than there are places. Which two lose is up to the scheduler, so each thread
    // files its text under "written" or "refused". Their own clock readings come after the blocked
    // second one and pass straight through.
    for (std::size_t i = 0; i < kMaxWaitingAppends + kRefused; ++i)
        more.emplace_back([&, i] {
            const std::string text = fmt::format("more {}", i);
            Response r =
                post("/api/chat/persons/ab12/send", fmt::format(R"({{"message":"{}"}})", text));
            std::lock_guard guard(mutex);
            if (r.status == 503) {
                EXPECT_EQ(r.body, R"({"error":"The chat is busy, please try again"})");
                EXPECT_EQ(header_of(r, "retry-after"), "1");
                refused.insert(text);
            } else {
                EXPECT_EQ(r.body, kSaveFailure);
                written.insert(text);
            }
            changed.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        // Waiting sends get no answer while the writer is held, so the refused ones are all that
        // can be counted here. Letting the writer go sooner could free places and leave fewer than
        // two refused.
        changed.wait(lock, [&] { return refused.size() == kRefused; });
    }
    blocking.release();
    first.join();
    for (auto& t : more) t.join();

    EXPECT_EQ(written.size(), kMaxWaitingAppends);
    auto flow = load_flow(tenant_root, "persons", "ab12", 1, clock);
    ASSERT_TRUE(flow) << flow.error().message;
    // The held send and every waiting one end up in a single flow, so no accepted message is lost.
    ASSERT_EQ(flow->messages.size(), kMaxWaitingAppends + 1);
    EXPECT_EQ(flow->messages[0].content, "first");
    std::set<std::string> contents;
    // Starts at 1 to leave out the first send, whose place is fixed. The rest may come in any
    // order, so they are compared as sets; the size check above would show a message written
    // twice.
    for (std::size_t i = 1; i < flow->messages.size(); ++i)
        contents.insert(flow->messages[i].content);
    EXPECT_EQ(contents, written);
}

// Builds a folder with good files and with many ways around the rules, then asks for each. Hidden
// names, links that lead outside or to hidden names, and hard links must not be served, even
// though the paths to some of them look ordinary.
TEST_F(ChatRoutesTest, FileEndpointServesOnlyRegularFilesInsideTheFlowsFolder) {
    const fs::path& d = data.path();
    write_file(d / "flows/persons/ab12/1.md", "flow text");
    write_file(d / "flows/persons/ab12/voice.ogg", "ogg");
    write_file(d / "flows/persons/ab12/photo.JPG", "jpg");
    write_file(d / "flows/persons/ab12/photo.jpeg", "jpeg");
    write_file(d / "flows/persons/ab12/a b.pdf", "pdf");
    write_file(d / "users/x.toml", "secret");
    write_file(d / "flows/.lock-stamp", "hidden");
    write_file(d / "flows/persons/.ab12/1.md", "hidden folder");
    write_file(d / "flows/persons/ab12/.env", "hidden file");
    TempDir outside;
    write_file(outside.path() / "secret.png", "outside");
    fs::create_symlink(outside.path() / "secret.png", d / "flows/persons/ab12/out.png");
    fs::create_symlink(outside.path(), d / "flows/persons/linked");
    // A link as such is no reason to refuse: this one leads to a visible file inside the flows
    // folder and is served.
    fs::create_symlink("1.md", d / "flows/persons/ab12/inside.md");
    // Links inside the flows folder to hidden names there.
    fs::create_symlink(".env", d / "flows/persons/ab12/env.md");
    fs::create_symlink("../../.lock-stamp", d / "flows/persons/ab12/stamp.md");
    fs::create_symlink(".ab12", d / "flows/persons/shown");
    // A second name inside the flows folder of a file elsewhere.
    write_file(outside.path() / "outside.txt", "outside");
    // Unlike a symbolic link, this is a regular file under the flows folder, and resolving its
    // path leads nowhere else. What sets it apart is that the file has a second name.
    fs::create_hard_link(outside.path() / "outside.txt", d / "flows/persons/ab12/x.pdf");

    struct Served {
        std::string path;
        std::string type;
        std::string body;
    };
    // The type follows the requested name: the link to 1.md goes by its own ending, and "JPG" in
    // capitals gets the general type. The escaped space is decoded, and a "." step in the path is
    // accepted.
    for (const Served& c : std::vector<Served>{
             {"flows/persons/ab12/1.md", "application/octet-stream", "flow text"},
             {"flows/persons/ab12/voice.ogg", "audio/webm", "ogg"},
             {"flows/persons/ab12/photo.JPG", "application/octet-stream", "jpg"},
             {"flows/persons/ab12/photo.jpeg", "image/jpeg", "jpeg"},
             {"flows/persons/ab12/a%20b.pdf", "application/pdf", "pdf"},
             {"flows/./persons/ab12/inside.md", "application/octet-stream", "flow text"},
         }) {
        SCOPED_TRACE(c.path);
        Response r = app.get("/api/chat/file/" + c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), c.type);
        EXPECT_EQ(header_of(r, "x-content-type-options"), "nosniff");
        // Sent from the opened file, not read into the answer.
        ASSERT_TRUE(r.body_file);
        // The body stays empty when a file is attached, so body_of is needed to read what a client
        // would receive.
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(body_of(r), c.body);
    }

    // Each path stands for one way to reach something that must not be served, in plain and in
    // escaped form, since a check made before decoding would let the escaped ones through.
    for (const char* path : {
             "flows/persons/ab12/2.md",  // missing
             "flows/persons/ab12",       // a folder
             "flows",                    // the flows folder itself
             "users/x.toml",             // inside the data folder, outside flows
             "flows/../users/x.toml",    // a parent step
             "../x",                     //
             "%2E%2E/x",                 // an encoded parent step
             "flows/persons/ab12/..%2F..%2F..%2Fusers/x.toml",
             "/etc/passwd",                      // absolute
             "%2Fetc%2Fpasswd",                  // absolute, encoded
             "flows/persons/ab12/out.png",       // a link to a file outside
             "flows/persons/linked/secret.png",  // through a linked folder
             "flows/persons/ab12/1.md%00.png",   // NUL
             "flows/.lock-stamp",                // hidden names
             "flows/persons/.ab12/1.md",         //
             "flows/persons/ab12/.env",          //
             "flows/persons/ab12/%2Eenv",        //
             "flows/persons/ab12/env.md",        // links to hidden names
             "flows/persons/ab12/stamp.md",      //
             "flows/persons/shown/1.md",         //
             "flows/persons/ab12/x.pdf",         // a hard link
         }) {
        SCOPED_TRACE(path);
        Response r = app.get(std::string("/api/chat/file/") + path);
        // The status, headers and text are the same as for a file that does not exist, so the
        // answer does not tell which rule refused the path.
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(header_of(r, "content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(header_of(r, "x-content-type-options"), "nosniff");
        EXPECT_EQ(r.body, "File not found");
    }
}

// The answer holds on to the open file, not to its path, so what happens to the name after the
// checks cannot change what is sent.
TEST_F(ChatRoutesTest, TheFileSentIsTheOneOpenedAndChecked) {
    const fs::path flow = flow_folder / "1.md";
    write_file(flow, "as opened");
    Response r = app.get("/api/chat/file/flows/larkmoor/persons/ab12/1.md");
    ASSERT_TRUE(r.body_file);
    // "as opened" is 9 bytes long, so the size belongs to the file as it was at the request.
    EXPECT_EQ(r.body_file->size(), 9u);
    // Replaced as an append replaces it, and a hidden file linked in its place.
    write_file(flow_folder / ".env", "secret");
    // The replacement puts a new file under the name and leaves the opened one as it was. Writing
    // into the old file would have changed what is still to be sent.
    ASSERT_TRUE(write_file_atomically(flow, "replaced, and longer", WriteMode::Replace));
    fs::remove(flow);
    fs::create_symlink(".env", flow);
    EXPECT_EQ(body_of(r), "as opened");
    // A new request goes by the name again, finds a link to a hidden file and is refused.
    EXPECT_EQ(app.get("/api/chat/file/flows/larkmoor/persons/ab12/1.md").status, 404);
}

// The file asked for does exist in the data folder, so the 404 shows that the endpoint does not
// fall back to that folder when "flows" is missing.
TEST_F(ChatRoutesTest, WithoutAFlowsFolderEveryFileIsMissing) {
    write_file(data.path() / "notes.txt", "text");
    Response r = app.get("/api/chat/file/notes.txt");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "File not found");
}

TEST(ChatFileTypeTest, ChosenByTheEndingOfThePathText) {
    // The ending minds case and needs its dot: "a.PDF" and a bare "png" both get the general type,
    // and so does an empty path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.webm", "audio/webm"},
        {"a.ogg", "audio/webm"},
        {"a.mp3", "audio/mpeg"},
        {"a.wav", "audio/wav"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.pdf", "application/pdf"},
        {"a.PDF", "application/octet-stream"},
        {"png", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"a.md", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(chat_file_content_type(path), type) << path;
}

TEST(ChatRoutePrecedenceTest, FilePathsReachTheFileHandler) {
    TestApp app;
    TempDir data;
    app.state->data_dir = data.path();
    // "file" as a context type would be the history's; the file handler answers instead.
    Response r = app.get("/api/chat/file/x");
    // The history handler would have answered 200 with an empty list, so the 404 tells which
    // handler was reached.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "File not found");
    EXPECT_EQ(app.get("/api/chat/file/a/b/c").body, "File not found");
    EXPECT_EQ(app.get("/api/chat/persons/ab12").body, R"({"messages":[]})");
    // "file" in the place of the ID is an ordinary ID; the word is special just after
    // "/api/chat/".
    EXPECT_EQ(app.get("/api/chat/persons/file").body, R"({"messages":[]})");
}

}  // namespace
}  // namespace zorv::testing
