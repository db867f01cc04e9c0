// The AI endpoints through the real start-up: zorv_biz_ui started as a
// process, its AI configuration coming from the environment variables that
// point it at the fake provider.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/flow_files.hpp"
#include "core/utf8.hpp"
#include "server/http_client.hpp"
#include "support/child_process.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/small_disk.hpp"
#include "support/socket_listening.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The same constants are put into the child's environment, expected in the Authorization headers
// and searched for in the log, so the log check looks for exactly the keys that were used.
constexpr std::string_view kGroqKey = "gsk_process_test_groq_key_1234";
constexpr std::string_view kRouterKey = "sk-or-process-test-router-key-5678";

// Gives each test a fresh temporary directory holding the data folder, the socket folder and the
// child's two output files. start comes first, since get and stop use the socket path and the
// child it sets. What shapes the child, such as file_size_limit_, has to be set before start.
class AiProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = make_temp_dir("ai"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the application with every AI key variable unset, then `env`.
    void start(EnvChanges env) {
        fs::create_directories(dir_ / "data");
        // An empty optional unsets a variable, so keys set where the tests are run do not reach
        // the child. The test's own entries are appended after these: GROQ_API_KEY is first unset
        // and then given the value from env.
        EnvChanges all = {{"ZORV_SOCKET_DIR", (dir_ / "s").string()},
                          {"NO_COLOR", "1"},
                          {"ZORV_LOG", "warn"},
                          {"ZORV_VADU_URL", std::nullopt},
                          {"BASE_PATH", std::nullopt},
                          {"GROQ_API_KEY", std::nullopt},
                          {"OPENROUTER_API_KEY", std::nullopt}};
        for (auto& e : env) all.push_back(std::move(e));
        // Has to match the path the application makes beneath ZORV_SOCKET_DIR, set above to the
        // "s" folder.
        socket_ = (dir_ / "s" / "zorv_biz" / "ui.sock").string();
        ui_.emplace(ChildOptions{{ZORV_UI_BINARY},
                                 all,
                                 dir_ / "data",
                                 dir_ / "stdout.log",
                                 dir_ / "stderr.log",
                                 file_size_limit_});
        // The wait ends when the socket listens or when the child has ended, so a failed start is
        // seen at once and not after the full waiting time. The second check tells the two endings
        // apart, and the child's error output goes into the failure message.
        ASSERT_TRUE(eventually([&] { return socket_listening(socket_) || !ui_->running(); }) &&
                    socket_listening(socket_))
            << ui_->stderr_text();
    }

    std::string get(const std::string& target) {
        auto reply = request_over_unix(socket_, "GET", target);
        EXPECT_TRUE(reply);
        // Without a reply the failure is already recorded; the empty string keeps the lines below
        // from reading a reply that is not there.
        if (!reply) return {};
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->header("content-type"), "application/json");
        return reply->body;
    }

    // Stops the application and answers everything it logged.
    std::string stop() {
        // The output is read after the wait, so lines logged while shutting down are included.
        ui_->signal(SIGTERM);
        ui_->wait();
        return ui_->stdout_text() + ui_->stderr_text();
    }

    fs::path dir_;
    // Handed to the child by start; a value set later does not reach a child already running.
    // Empty unless a test sets it.
    std::optional<std::uint64_t> file_size_limit_;
    std::string socket_;
    std::optional<ChildProcess> ui_;
    FakeAiProvider fake_;
};

TEST_F(AiProcessTest, WithBothKeysTheTestFallsBackFromGroqToOpenRouter) {
    std::string answer;
    // 120 rounds of a two-byte and a three-byte character make 240 characters, well over the 100
    // that the endpoint shows.
    for (int i = 0; i < 120; ++i) answer += "\u00fc\u4e2d";
    fake_.script("groq-text", FakeModelScript::api_error(500, "groq is down"));
    fake_.script("router-text", FakeModelScript::answering(answer));
    // One fake server plays both providers. Its base URL ends in /v1, and the added /router makes
    // the path of a request tell which provider it was meant for.
    start({{"GROQ_API_KEY", std::string(kGroqKey)},
           {"OPENROUTER_API_KEY", std::string(kRouterKey)},
           {"ZORV_AI_GROQ_URL", fake_.base_url()},
           {"ZORV_AI_OPENROUTER_URL", fake_.base_url() + "/router"},
           {"ZORV_AI_GROQ_MODEL_TEXT", "groq-text"},
           {"ZORV_AI_OPENROUTER_MODEL_TEXT", "router-text"}});

    EXPECT_EQ(
        get("/api/ai/status"),
        R"({"configured":true,"message":"AI features are enabled","setup_instructions":null})");
    // 50 rounds are 100 characters but 250 bytes. A cut after 100 bytes would leave 20 rounds, so
    // this tells counting characters from counting bytes.
    std::string first_100;
    for (int i = 0; i < 50; ++i) first_100 += "\u00fc\u4e2d";
    EXPECT_EQ(get("/api/ai/test"), R"({"message":"AI provider is reachable","response":")" +
                                       first_100 + R"(","success":true})");

    auto requests = fake_.requests();
    // Two requests in total: the status call sends none, and the failing model is asked once
    // before the next one gets its turn.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(model_of(requests[0]), "groq-text");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kGroqKey));
    EXPECT_EQ(requests[1].target, "/v1/router/chat/completions");
    EXPECT_EQ(model_of(requests[1]), "router-text");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + std::string(kRouterKey));

    std::string log = stop();
    EXPECT_NE(log.find("WARN zorv_biz_ui::ai::client: Model groq-text failed: API error: groq is "
                       "down, trying next..."),
              std::string::npos)
        << log;
    // The failed call is logged with the model's name and the provider's message, but neither key
    // may appear in the output.
    EXPECT_EQ(log.find(kGroqKey), std::string::npos);
    EXPECT_EQ(log.find(kRouterKey), std::string::npos);
}

TEST_F(AiProcessTest, WithoutKeyVariablesBothAnswerNotConfigured) {
    // The URLs point at a server that would answer, so the missing keys are what keeps the AI
    // features off.
    start({{"ZORV_AI_GROQ_URL", fake_.base_url()}, {"ZORV_AI_OPENROUTER_URL", fake_.base_url()}});
    EXPECT_EQ(
        get("/api/ai/status"),
        R"j({"configured":false,"message":"AI features are not configured. Voice transcription will not work.",)j"
        R"j("setup_instructions":{"providers":[{"env_var":"GROQ_API_KEY","features":["Speech-to-Text (Whisper)",)j"
        R"("Text Generation","Text-to-Speech"],"name":"Groq","url":"https://console.groq.com/keys"},)"
        R"j({"env_var":"OPENROUTER_API_KEY","features":["Text Morphing","Various LLM Models"],)j"
        R"j("name":"OpenRouter","url":"https://openrouter.ai/keys"}],"steps":["1. Get API keys from providers",)j"
        R"j("2. Set environment variables before starting the server","3. Restart the server"]}})j");
    EXPECT_EQ(get("/api/ai/test"),
              R"({"message":"AI is not configured","providers":[],"success":false})");
    // With no configuration, the test endpoint answers without calling a provider.
    EXPECT_TRUE(fake_.requests().empty());
    stop();
}

TEST_F(AiProcessTest, ChatFlowsLieInTheWorkingDirectoryAndOnlyTheyAreServed) {
    start({});
    // Both sends go to the same record. The expected answer is a 500 although the message is
    // stored, so the status does not show whether it was kept; the file checked below does.
    for (const char* message : {"first", "second"}) {
        auto sent = request_over_unix(socket_, "POST", "/api/chat/persons/ab12/send",
                                      "Content-Type: application/json\r\n",
                                      std::string(R"({"message":")") + message + "\"}");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, 500);
        EXPECT_EQ(sent->body, R"({"error":"Internal error: Chat save not implemented"})");
    }
    // The flows folder lies under the data folder the child was started with. Both messages belong
    // in flow 1, and no second file may be begun for the second one.
    const fs::path flow = dir_ / "data" / "flows" / "larkmoor" / "persons" / "ab12" / "1.md";
    ASSERT_TRUE(fs::is_regular_file(flow));
    EXPECT_FALSE(fs::exists(flow.parent_path() / "2.md"));

    auto served =
        request_over_unix(socket_, "GET", "/api/chat/file/flows/larkmoor/persons/ab12/1.md");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->header("x-content-type-options"), "nosniff");
    EXPECT_NE(served->body.find("### USER "), std::string::npos);
    EXPECT_NE(served->body.find("\n\nsecond\n"), std::string::npos);

    // The application's own log lies beside the data folder.
    for (const std::string& target : std::vector<std::string>{
             "/api/chat/file/../stdout.log", "/api/chat/file/%2e%2e/stdout.log",
             "/api/chat/file/flows/..%2F..%2Fstdout.log",
             "/api/chat/file/" + dir_.string() + "/stdout.log"}) {
        // Followed literally, these targets lead to stdout.log: from the data folder,
        // "flows/../../stdout.log" goes up out of flows and then out of data. The spellings cover
        // plain dots, encoded dots, encoded slashes and an absolute path.
        SCOPED_TRACE(target);
        auto refused = request_over_unix(socket_, "GET", target);
        ASSERT_TRUE(refused);
        // An existing file outside the flows gets the answer "File not found", so the reply does
        // not give away that it is there.
        EXPECT_EQ(refused->status, 404);
        EXPECT_EQ(refused->body, "File not found");
    }
    stop();
}

TEST_F(AiProcessTest, AWritePastTheFileSizeLimitFailsAndTheProcessServesOn) {
    // Each send some 50 kB of three-byte characters after ten ASCII bytes, so
    // that the limit falls inside a character.
    file_size_limit_ = 200'000;
    start({});
    std::string characters;
    for (int i = 0; i < 16667; ++i) characters += "\u4e2d";
    // The status is 500 for a send that was stored and for one whose write failed, so what was
    // kept is judged from the file afterwards.
    const auto send = [&](const std::string& text) {
        auto reply = request_over_unix(socket_, "POST", "/api/chat/persons/rl0/send",
                                       "Content-Type: application/json\r\n",
                                       R"({"message":")" + text + R"("})");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 500);
    };
    // The prefix, such as "TOK c1 s1 ", is ten bytes and the characters are 16667 * 3 = 50001, so
    // a send is 50011 bytes. Three make 150033 and fit; a fourth would reach 200044, past the
    // limit even before headings are counted. The fourth and fifth therefore fail.
    for (int i = 1; i <= 5; ++i) send(fmt::format("TOK c1 s{} ", i) + characters);
    // Small enough to fit after the third message, provided the failed writes left nothing of
    // themselves behind.
    send("short");
    // On Linux a write past a process's file size limit raises SIGXFSZ, which ends the process
    // unless the signal is ignored or caught. Still running is therefore a result of its own.
    EXPECT_TRUE(ui_->running());
    const fs::path file = dir_ / "data" / "flows" / "larkmoor" / "persons" / "rl0" / "1.md";
    const std::string text = read_file(file);
    EXPECT_LE(text.size(), 200'000u);
    // A write cut off at the limit would leave part of a three-byte character at the end, which is
    // not valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(text));
    auto flow = load_flow(tenant_flows_root(dir_ / "data", "larkmoor"), "persons", "rl0", 1);
    ASSERT_TRUE(flow) << flow.error().message;
    std::vector<std::string> starts;
    // The first ten bytes are the whole prefix, which tells the sends apart; for "short", substr
    // returns the five there are.
    for (const auto& m : flow->messages) starts.push_back(m.content.substr(0, 10));
    EXPECT_EQ(starts,
              (std::vector<std::string>{"TOK c1 s1 ", "TOK c1 s2 ", "TOK c1 s3 ", "short"}));
    const std::string log = stop();
    // 27 is EFBIG on Linux, the error of a write that would pass the file size limit.
    EXPECT_NE(log.find("File too large (os error 27)"), std::string::npos) << log;
}

TEST_F(AiProcessTest, WritesThatWouldTakeTheDataDiskUnderItsFloorAreRefusedWhole) {
    // The data folder on a disk of 29 MiB that keeps 8 MiB free: sends of
    // 1.9 MB, four at once, until three times the disk has been sent.
    constexpr std::uint64_t kDisk = 29 * 1024 * 1024;
    // 8 MiB is 8388608 bytes, the number the refusals name, and has to agree with the
    // ZORV_DATA_DISK_FLOOR set below. Of the 29 MiB, 21 MiB or 22020096 bytes lie above the floor,
    // so at most eleven sends of 1900000 bytes can fit.
    constexpr std::uint64_t kFloor = 8 * 1024 * 1024;
    fs::create_directories(dir_ / "data");
    const SmallDisk disk{dir_ / "data", kDisk};
    const fs::path least_free = dir_ / "least-free";
    EnvChanges env{{"ZORV_DATA_DISK_FLOOR", "8MiB"}};
    for (const std::string& entry :
         small_disk_environment({disk}, std::chrono::milliseconds(100), least_free)) {
        // Cuts at the first equals sign, so a value may contain further ones.
        const auto equals = entry.find('=');
        env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    start(std::move(env));

    const std::string text(1'900'000, 'x');
    // Stops before the number of free bytes, which differs from one refusal to the next.
    const std::string refusal_start =
        R"({"error":"Not saved: the data folder's disk keeps 8388608 bytes free )"
        R"((ZORV_DATA_DISK_FLOOR); it has )";
    std::map<std::string, int> kept;  // sends answered as kept, by record
    int refused = 0;
    std::mutex mutex;
    const auto send = [&](const std::string& id) {
        auto reply = request_over_unix(socket_, "POST", "/api/chat/persons/" + id + "/send",
                                       "Content-Type: application/json\r\n",
                                       R"({"message":")" + text + R"("})");
        // Taken once the reply is in, so the four requests still overlap. It guards kept and
        // refused, which the sender threads share.
        std::lock_guard lock(mutex);
        ASSERT_TRUE(reply);
        if (reply->status == 500) {
            EXPECT_EQ(reply->body, R"({"error":"Internal error: Chat save not implemented"})");
            ++kept[id];
        } else {
            // 507 is Insufficient Storage. In this test 500 is the answer of a send that was kept,
            // and any status besides these two is a failure.
            EXPECT_EQ(reply->status, 507);
            EXPECT_TRUE(reply->body.starts_with(refusal_start)) << reply->body;
            ++refused;
        }
    };
    // Four at a time, each to a record of its own, whose new folders are
    // flushed (slowly, 100 ms a flush) between the check and the write: the
    // four pass the check together, and only the reservation keeps them
    // within the room they found.
    constexpr int kAtOnce = 4;
    std::uint64_t records = 0;
    // Each round sends 4 * 1900000 = 7600000 bytes. Three times the disk is 91226112, which twelve
    // rounds just miss, so thirteen run and make 52 records, far more than can fit.
    for (std::uint64_t sent = 0; sent < 3 * kDisk; sent += kAtOnce * text.size()) {
        std::vector<std::thread> senders;
        // The name is made in this thread before the sender starts, so records needs no lock and
        // no two sends share a record. Joining in the same round keeps the variables that send
        // refers to alive.
        for (int k = 0; k < kAtOnce; ++k) senders.emplace_back(send, fmt::format("r{}", records++));
        for (auto& sender : senders) sender.join();
    }
    // The last send refused, an edit larger than it is refused too.
    const fs::path note = dir_ / "data" / "note.md";
    write_file(note, "as it was");
    auto edited = request_over_unix(
        socket_, "POST", "/api/edit/save", "Content-Type: application/json\r\n",
        nlohmann::json{{"file", note.string()}, {"content", text + std::string(8192, 'y')}}.dump());
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->status, 507);
    // The edit gets the same refusal as the sends, but as bare text and not inside a JSON error
    // object.
    EXPECT_TRUE(
        edited->body.starts_with("Not saved: the data folder's disk keeps 8388608 bytes "
                                 "free (ZORV_DATA_DISK_FLOOR)"))
        << edited->body;
    // A refused edit leaves the old content as it was, neither emptied nor partly replaced.
    EXPECT_EQ(read_file(note), "as it was");
    // The operator hears of it once, however many were refused.
    const std::string log = stop();
    const std::string said =
        "WARN zorv_biz_ui::web::server: A write was refused at the data "
        "disk's floor: Not saved: the data folder's disk keeps 8388608 bytes";
    const auto first_said = log.find(said);
    EXPECT_NE(first_said, std::string::npos) << log;
    // Searches on from one past the first match; finding nothing there shows that the warning
    // stands in the log once.
    EXPECT_EQ(log.find(said, first_said + 1), std::string::npos) << log;

    // Both outcomes have to occur for the checks below to mean anything: without a refusal the
    // floor was not reached, and without a kept send there is no content to compare.
    EXPECT_GT(refused, 0);
    EXPECT_GT(kept.size(), 0u);
    // Free space never went under the floor, whatever the process wrote.
    const auto least = small_disk_least_free(least_free, 0);
    ASSERT_TRUE(least);
    EXPECT_GE(*least, kFloor);
    // Every send answered as kept is in its record's flows whole, and no other.
    for (std::uint64_t i = 0; i < records; ++i) {
        const std::string id = fmt::format("r{}", i);
        SCOPED_TRACE(id);
        int messages = 0;
        const fs::path root = tenant_flows_root(dir_ / "data", "larkmoor");
        // Flows are numbered from 1, and the walk ends at the first number without a file. A
        // refused record may have no file at all, which gives 0 messages.
        for (std::uint32_t n = 1; fs::exists(flow_file_path(root, "persons", id, n)); ++n) {
            auto flow = load_flow(root, "persons", id, n);
            ASSERT_TRUE(flow) << flow.error().message;
            for (const FlowMessage& m : flow->messages) {
                EXPECT_EQ(m.content, text);
                ++messages;
            }
        }
        // Each record got one send, so the expected number is 1 or 0. Asking count first keeps
        // kept[id] from adding an entry for a refused record.
        EXPECT_EQ(messages, kept.count(id) ? kept[id] : 0);
    }
}

}  // namespace
}  // namespace zorv::testing
