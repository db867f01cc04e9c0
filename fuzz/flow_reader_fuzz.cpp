// libFuzzer target of the chat flow files, read and written:
// - any text reads as a flow without crashing, every message it keeps is
//   trimmed, has no "\r" before a line feed and has a whole-second time, and
//   writing that flow out and reading it back, again and again, gives the
//   same flow each time;
// - the input, cut at NUL bytes into message contents, written as a flow
//   reads back with each content unchanged apart from white space at both
//   ends and the "\r"s before a line feed, however the contents imitate
//   separators, sections or headers, and reads back the same after each of
//   several rewrites; that flow with one more section cut anywhere before
//   its first message line (a cut tail: inside the separator or the header
//   line) reads as the flow without it;
// - those contents appended as the application appends them, one or two
//   messages at a time, to a flow in a scratch folder, now and then after the
//   file was replaced from outside by a copy of itself: after every append
//   the flow reads as writing the whole file again would have left it, an
//   append onto the file the writer last wrote keeps the file (it was
//   written in place), and one after a change from outside replaced it (the
//   writer fell back to a whole rewrite). Contents read back the same after
//   every further append;
// - the input's bytes, whatever they are, as the current flow of a context
//   (a file written elsewhere, or cut short by a crash): an append onto it
//   succeeds and what the file held stays on disk. Either the file is left
//   byte for byte and the next flow holds the append, or it read as a flow
//   (a character cut at its very end read as U+FFFD, a cut tail dropped) and
//   is written whole with every message it held, then the append.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ai/flow_files.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr int kRewrites = 3;
const zorv::FlowTime kLoaded(std::chrono::seconds(1700000000));

bool whole_seconds(zorv::FlowTime time) {
    return std::chrono::floor<std::chrono::seconds>(time) == time;
}

zorv::Flow rewritten(const zorv::Flow& flow) {
    return zorv::parse_flow(zorv::render_flow(flow), "persons", "ab12", 1, kLoaded);
}

bool same_flow(const zorv::Flow& a, const zorv::Flow& b) {
    if (a.created != b.created || a.updated != b.updated) return false;
    if (a.messages.size() != b.messages.size()) return false;
    for (std::size_t i = 0; i < a.messages.size(); ++i) {
        const auto& x = a.messages[i];
        const auto& y = b.messages[i];
        if (x.message_type != y.message_type || x.content != y.content ||
            x.timestamp != y.timestamp || x.user != y.user)
            return false;
    }
    return true;
}

// What the reader gives back of a content: every run of "\r" before a line
// feed dropped, then white space at both ends.
std::string as_read_back(std::string_view content) {
    std::string lf;
    std::size_t carriage_returns = 0;
    for (const char c : content) {
        if (c == '\r') {
            ++carriage_returns;
            continue;
        }
        if (c != '\n') lf.append(carriage_returns, '\r');
        carriage_returns = 0;
        lf += c;
    }
    lf.append(carriage_returns, '\r');
    return std::string(zorv::trim_unicode(lf));
}

void check_contents_round_trip(std::string_view text) {
    const zorv::FlowTime created(std::chrono::seconds(1738314307));
    zorv::Flow flow{"persons", "ab12", 1, created, created, {}};
    std::vector<std::string_view> contents;
    for (std::size_t at = text.find('\0'); at != std::string_view::npos; at = text.find('\0')) {
        contents.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    contents.push_back(text);
    constexpr zorv::FlowMessageType kTypes[] = {
        zorv::FlowMessageType::User, zorv::FlowMessageType::Llm, zorv::FlowMessageType::System};
    for (std::size_t i = 0; i < contents.size(); ++i)
        flow.messages.push_back({kTypes[i % 3], std::string(contents[i]),
                                 created + std::chrono::seconds(i), std::nullopt});
    // Nothing a cut tail holds reads as text: no message is added and the
    // last one keeps its text.
    const std::string text_written = zorv::render_flow(flow);
    const zorv::Flow whole = zorv::parse_flow(text_written, "persons", "ab12", 1, kLoaded);
    const std::string next =
        std::string(zorv::kFlowSectionLead) + "### LLM 2025-01-31 09:05:07 UTC [Ann]";
    for (std::size_t cut = 1; cut <= next.size(); ++cut)
        FUZZ_CHECK(same_flow(
            zorv::parse_flow(text_written + next.substr(0, cut), "persons", "ab12", 1, kLoaded),
            whole));
    zorv::Flow read = flow;
    for (int rewrite = 0; rewrite < kRewrites; ++rewrite) {
        read = rewritten(read);
        FUZZ_CHECK(read.created == created && read.updated == created);
        FUZZ_CHECK(read.messages.size() == contents.size());
        for (std::size_t i = 0; i < contents.size(); ++i) {
            FUZZ_CHECK(read.messages[i].message_type == kTypes[i % 3]);
            FUZZ_CHECK(read.messages[i].timestamp == flow.messages[i].timestamp);
            FUZZ_CHECK(read.messages[i].content == as_read_back(contents[i]));
        }
    }
    // A content taken in as a new message reads back as it is held.
    const auto message = zorv::new_flow_message(zorv::FlowMessageType::User,
                                                std::string(contents.front()), std::nullopt);
    zorv::Flow one{"persons", "ab12", 1, created, created, {message}};
    FUZZ_CHECK(rewritten(one).messages.at(0).content ==
               std::string(zorv::trim_unicode(message.content)));
}

// A scratch folder for the whole run, in memory where the system has one.
const std::filesystem::path& scratch_root() {
    static const std::filesystem::path root = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "zorv-flow-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        std::atexit([] { std::filesystem::remove_all(scratch_root()); });
        return std::filesystem::path(pattern);
    }();
    return root;
}

ino_t inode_of(const std::filesystem::path& file) {
    struct stat st {};
    FUZZ_CHECK(::stat(file.c_str(), &st) == 0);
    return st.st_ino;
}

void check_appends(const std::vector<std::string_view>& contents) {
    namespace fs = std::filesystem;
    // The same folder for every input, emptied after each: the first append
    // of an input creates its flow anew.
    const fs::path root = scratch_root() / "root";
    const fs::path file = zorv::flow_file_path(root, "persons", "ab12", 1);
    zorv::ManualClock clock = zorv::ManualClock::at_unix_seconds(1738314307);
    zorv::Flow model{"persons", "ab12", 1, clock.now(), clock.now(), {}};
    constexpr std::size_t kMostAppends = 12;
    for (std::size_t i = 0; i < contents.size() && i < kMostAppends; ++i) {
        const std::string content(contents[i]);
        const unsigned control = content.empty() ? 0u : static_cast<unsigned char>(content[0]);
        const bool change_from_outside = i > 0 && (control & 1) != 0;
        if (change_from_outside) {
            const fs::path copy = root / "copy.md";
            // Copied through streams, which retry a read or write that a
            // signal interrupts (libFuzzer's timers): copy_file does not.
            std::ifstream in(file, std::ios::binary);
            std::ofstream(copy, std::ios::binary) << in.rdbuf();
            fs::rename(copy, file);
        }
        std::vector<zorv::FlowMessage> messages;
        messages.push_back(
            zorv::new_flow_message(zorv::FlowMessageType::User, content, std::nullopt, clock));
        if (control & 2)
            messages.push_back(zorv::new_flow_message(zorv::FlowMessageType::Llm, content + "\n---",
                                                      std::string("Ann"), clock));
        const ino_t before = i > 0 ? inode_of(file) : 0;
        for (const auto& message : messages) model.messages.push_back(message);
        model.updated = clock.now();
        FUZZ_CHECK(zorv::append_flow_messages(root, "persons", "ab12", std::move(messages), clock));
        // What reading the file, adding the messages and writing it whole leaves.
        model = zorv::parse_flow(zorv::render_flow(model), "persons", "ab12", 1, kLoaded);
        auto read = zorv::load_flow(root, "persons", "ab12", 1, clock);
        FUZZ_CHECK(read.has_value());
        FUZZ_CHECK(same_flow(*read, model));
        if (i > 0) FUZZ_CHECK((inode_of(file) == before) == !change_from_outside);
        clock.advance(std::chrono::seconds(1));
    }
    fs::remove_all(root);
}

bool same_message(const zorv::FlowMessage& a, const zorv::FlowMessage& b) {
    return a.message_type == b.message_type && a.content == b.content && a.user == b.user;
}

void check_append_onto(std::string_view bytes) {
    namespace fs = std::filesystem;
    const fs::path root = scratch_root() / "onto";
    const fs::path file = zorv::flow_file_path(root, "persons", "ab12", 1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    zorv::ManualClock clock = zorv::ManualClock::at_unix_seconds(1738314307);
    std::vector<zorv::FlowMessage> messages;
    messages.push_back(
        zorv::new_flow_message(zorv::FlowMessageType::User, "appended", std::nullopt, clock));
    const zorv::FlowMessage appended = messages.front();
    FUZZ_CHECK(zorv::append_flow_messages(root, "persons", "ab12", std::move(messages), clock));

    std::ifstream in(file, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after == bytes) {
        // Left as it was: the next flow took the append.
        auto next = zorv::load_flow(root, "persons", "ab12", 2, clock);
        FUZZ_CHECK(next.has_value() && next->messages.size() == 1);
        FUZZ_CHECK(same_message(next->messages[0], appended));
    } else {
        FUZZ_CHECK(!fs::exists(zorv::flow_file_path(root, "persons", "ab12", 2)));
        auto text = zorv::flow_text_of(std::string(bytes));
        FUZZ_CHECK(text.has_value());
        auto before = zorv::parse_whole_flow(*text, "persons", "ab12", 1, kLoaded);
        FUZZ_CHECK(before.has_value());
        auto now = zorv::load_flow(root, "persons", "ab12", 1, clock);
        FUZZ_CHECK(now.has_value() && now->messages.size() == before->messages.size() + 1);
        for (std::size_t i = 0; i < before->messages.size(); ++i)
            FUZZ_CHECK(same_message(now->messages[i], before->messages[i]));
        FUZZ_CHECK(same_message(now->messages.back(), appended));
    }
    fs::remove_all(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zorv::Flow flow = zorv::parse_flow(text, "persons", "ab12", 1, kLoaded);
    FUZZ_CHECK(whole_seconds(flow.created) && whole_seconds(flow.updated));
    for (const auto& message : flow.messages) {
        FUZZ_CHECK(zorv::trim_unicode(message.content).size() == message.content.size());
        FUZZ_CHECK(message.content.find("\r\n") == std::string::npos);
        FUZZ_CHECK(whole_seconds(message.timestamp));
        if (message.user) FUZZ_CHECK(message.user->find(']') == std::string::npos);
    }
    zorv::Flow again = flow;
    for (int rewrite = 0; rewrite < kRewrites; ++rewrite) {
        again = rewritten(again);
        FUZZ_CHECK(again.created == flow.created && again.updated == flow.updated);
        // Flow files are UTF-8: the reader is given no other text.
        if (zorv::is_valid_utf8(text)) FUZZ_CHECK(same_flow(flow, again));
    }
    if (zorv::is_valid_utf8(text)) {
        check_contents_round_trip(text);
        std::vector<std::string_view> contents;
        for (std::string_view rest = text;;) {
            const auto at = rest.find('\0');
            contents.push_back(rest.substr(0, at));
            if (at == std::string_view::npos) break;
            rest.remove_prefix(at + 1);
        }
        check_appends(contents);
    }
    check_append_onto(text);
    (void)zorv::flow_number_of(text);
    if (auto time = zorv::parse_flow_time(text))
        FUZZ_CHECK(zorv::parse_flow_time(zorv::format_flow_time(*time)) == time);
    return 0;
}
