// memory_mix_bench: the application's resident memory under a hostile mix of
// requests and a few seconds after it. It starts vadu-local, a fake AI
// provider and zorv_biz_ui, fills the larkmoor context with 3,000 records
// (some with texts of 100 KB to 500 KB), then runs on 16 connections at once,
// each taking turns:
//   - a company form post with a 1.9 MB description, refused for its blank
//     name (one such company is made through the form before the load);
//   - a search with a 7,000-character query and one with a short query;
//   - the AI provider test, whose first model replies just over the JSON cap
//     (6 MiB) and whose second replies just under it (3.9 MiB);
//   - a spoken text, whose first model replies 40 MiB of audio (over the
//     audio cap) and whose second 30 MiB (under it).
// It prints the resident memory before, at its peak and 5 s after the load,
// and, on its own, the time of one search with a 7,000-character query over
// a context holding one company with a 1.9 MB description.
//
//   memory_mix_bench [--runs N]   (N: rounds of the mix a connection, default 3)

#include <fmt/core.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "server/http_client.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/fake_ai_provider.hpp"
#include "support/vadu_local_process.hpp"
#include "workspace/fuzzy_matcher.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::millis_of;

constexpr const char* kContext = "larkmoor";
constexpr std::size_t kRecords = 3000;
constexpr std::size_t kConnections = 16;
constexpr std::size_t kLargeDescription = 1'900'000;

std::string words(std::size_t bytes, std::size_t seed) {
    static const char* const kWords[] = {"Acme",   "holding", "met",     "at",    "the",
                                         "spring", "fair",    "Berlin;", "round", "openFile",
                                         "Lyon",   "x_ray",   "Ürgüp",   "ÇAY",   "follow-up"};
    std::string text;
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        text += kWords[(state >> 16) % std::size(kWords)];
        text += ' ';
    }
    return text;
}

std::string form_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

void fill(zorv::Store& store) {
    for (std::size_t i = 0; i < kRecords; ++i) {
        // One record in a hundred has a long text.
        const std::size_t length = i % 100 == 7 ? 100'000 + (i % 5) * 100'000 : 200 + i % 1800;
        const std::string name = fmt::format("Acme {} {}", i % 2 ? "Holding" : "Ventures", i);
        const auto sid =
            i % 2 ? zorv::save_person(store, {.name = name, .description = words(length, i)},
                                      kContext)
                  : zorv::save_company(store, {.name = name, .description = words(length, i)},
                                       kContext);
        if (!sid) fail("saving a record failed: " + sid.error().text());
    }
}

// Plain words, so that the form stays within the body limit once encoded.
std::string ascii_words(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() + 16 < bytes; ++i) text += i % 3 ? "holding " : "Acme ";
    return text;
}

class Mix {
  public:
    Mix(const std::string& socket, const std::string& long_query)
        : socket_(socket), long_query_(long_query) {}

    void round(std::size_t connection) {
        // Refused for its blank name, so the context keeps one such company
        // (made before the load), as the forms are read and shown again whole.
        (void)connection;
        count(post_company(""));
        count(send("GET", std::string("/c/") + kContext + "/search?q=" + long_query_));
        count(send("GET", std::string("/c/") + kContext + "/search?q=acme+hold"));
        count(send("GET", "/api/ai/test"));
        count(send("POST", "/api/tts/speak", "Content-Type: application/json\r\n",
                   R"({"text":"Read this aloud."})"));
    }

    std::map<std::string, int> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    std::string post_company(const std::string& name) {
        return send("POST", std::string("/c/") + kContext + "/companies/new",
                    "Content-Type: application/x-www-form-urlencoded\r\n",
                    "name=" + name + "&description=" + form_escape(ascii_words(kLargeDescription)));
    }

  private:
    std::string send(const std::string& method, const std::string& target,
                     const std::string& headers = "", const std::string& body = "") {
        const auto start = std::chrono::steady_clock::now();
        auto connection = zorv::testing::HttpConnection::unix_socket(socket_);
        connection.send(
            fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\n{}Content-Length: "
                        "{}\r\nConnection: close\r\n\r\n{}",
                        method, target, headers, body.size(), body));
        auto reply = connection.read_reply(false, std::chrono::minutes(3));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::string what = method + " " + target.substr(0, target.find('?'));
        if (target.size() > 1000) what += " (long query)";
        {
            std::lock_guard lock(mutex_);
            slowest_[what] = std::max(slowest_[what], ms);
        }
        return what + " " + (reply ? std::to_string(reply->status) : "no answer");
    }
    void count(const std::string& answer) {
        std::lock_guard lock(mutex_);
        ++statuses_[answer];
    }

    std::string socket_;
    std::string long_query_;
    mutable std::mutex mutex_;
    std::map<std::string, int> statuses_;
    std::map<std::string, double> slowest_;

  public:
    std::map<std::string, double> slowest() const {
        std::lock_guard lock(mutex_);
        return slowest_;
    }
};

// One search with a long query over one company with a 1.9 MB description,
// before the context holds anything else; the median of five, in ms. Prints
// the matcher's own time on that text too.
double lone_long_search(zorv::Store& store, const zorv::bench::UiProcess& ui,
                        const std::string& query, const std::string& long_query) {
    const std::string description = words(kLargeDescription, 7);
    std::vector<double> matcher_ms;
    bool matched = false;
    for (int i = 0; i < 5; ++i)
        matcher_ms.push_back(millis_of([&] {
            matched = zorv::application_fuzzy_matcher().score(description, query).has_value();
        }));
    fmt::print("the matcher alone on that text: {:.2f} ms ({}; median of 5)\n",
               zorv::bench::median(matcher_ms), matched ? "a match" : "no match");
    // A query that matches nowhere reads the whole text.
    matcher_ms.clear();
    for (int i = 0; i < 5; ++i)
        matcher_ms.push_back(millis_of([&] {
            matched = zorv::application_fuzzy_matcher().score(description, "~" + query).has_value();
        }));
    fmt::print("the same with a query that matches nowhere: {:.2f} ms ({}; median of 5)\n",
               zorv::bench::median(matcher_ms), matched ? "a match" : "no match");
    const auto sid =
        zorv::save_company(store, {.name = "Lone", .description = description}, kContext);
    if (!sid) fail("saving the lone company failed");
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        ms.push_back(millis_of([&] {
            auto page = ui.get(std::string("/c/") + kContext + "/search?q=" + long_query);
            if (page.status != 200) fail(fmt::format("the lone search answered {}", page.status));
        }));
    }
    return zorv::bench::median(ms);
}

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    zorv::testing::FakeAiProvider fake;
    // Every reply byte for byte the same, so building them costs the bench little.
    fake.script("text-over", zorv::testing::FakeModelScript::answering(words(6 << 20, 1)));
    fake.script("text-under", zorv::testing::FakeModelScript::answering(words(3'900'000, 2)));
    fake.script("speech-over",
                zorv::testing::FakeModelScript::answering(std::string(40 << 20, 'a')));
    fake.script("speech-under",
                zorv::testing::FakeModelScript::answering(std::string(30 << 20, 'b')));
    zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu.base_url(),
                              {{"GROQ_API_KEY", "gsk_bench_key"},
                               {"OPENROUTER_API_KEY", "sk-or-bench-key"},
                               {"ZORV_AI_GROQ_URL", fake.base_url()},
                               {"ZORV_AI_OPENROUTER_URL", fake.base_url() + "/router"},
                               {"ZORV_AI_GROQ_MODEL_TEXT", "text-over"},
                               {"ZORV_AI_OPENROUTER_MODEL_TEXT", "text-under"},
                               {"ZORV_AI_GROQ_MODEL_TTS", "speech-over"},
                               {"ZORV_AI_OPENROUTER_MODEL_TTS", "speech-under"}});
    auto store = zorv::Store::with_base_url("", vadu.base_url());

    // About 7,000 characters of the records' words, so that long texts match.
    const std::string query = words(7000, 3).substr(0, 7000);
    const std::string long_query = form_escape(query);

    const double idle = ui.rss_mib();
    const double lone_ms = lone_long_search(*store, ui, query, long_query);
    fmt::print("filling {} records...\n", kRecords);
    fill(*store);
    Mix mix(ui.socket_path(), long_query);
    fmt::print("the hostile company: {}\n", mix.post_company("Hostile"));
    const double filled = ui.rss_mib();

    std::atomic<bool> loading{true};
    double sampled_peak = 0;
    std::thread sampler([&] {
        while (loading) {
            sampled_peak = std::max(sampled_peak, ui.rss_mib());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const double load_ms = zorv::bench::millis_at_once(kConnections, [&](std::size_t c) {
        for (int r = 0; r < runs; ++r) mix.round(c);
    });
    loading = false;
    sampler.join();
    const double after_load = ui.rss_mib();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double settled = ui.rss_mib();

    fmt::print("\nanswers ({} connections x {} rounds):\n", kConnections, runs);
    for (const auto& [answer, n] : mix.statuses()) fmt::print("  {:>5}  {}\n", n, answer);
    fmt::print("\nslowest answer of each kind (ms):\n");
    for (const auto& [what, ms] : mix.slowest()) fmt::print("  {:>8.0f}  {}\n", ms, what);
    fmt::print("\nload took {:.0f} ms\n", load_ms);
    fmt::print("\napplication resident memory (MiB), allocator: {}\n", ui.allocator());
    fmt::print("  {:<34} {:>8.1f}\n", "idle", idle);
    fmt::print("  {:<34} {:>8.1f}\n", "with 3,000 records stored", filled);
    fmt::print("  {:<34} {:>8.1f}\n", "peak (VmHWM)", ui.peak_rss_mib());
    fmt::print("  {:<34} {:>8.1f}\n", "peak (sampled every 50 ms)", sampled_peak);
    fmt::print("  {:<34} {:>8.1f}\n", "when the load stopped", after_load);
    fmt::print("  {:<34} {:>8.1f}\n", "5 s after the load", settled);
    fmt::print(
        "\none search, 7,000-character query, one company with a 1.9 MB description: "
        "{:.1f} ms (median of 5)\n",
        lone_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "memory_mix_bench", 3, run);
}
