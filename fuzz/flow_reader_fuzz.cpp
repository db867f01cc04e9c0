// libFuzzer target of the chat flow files, read and written:
// - any text reads as a flow without crashing, every message it keeps is
//   trimmed, has no "\r" before a line feed and has a whole-second time, and
//   writing that flow out and reading it back, again and again, gives the
//   same flow each time;
// - the input, cut at NUL bytes into message contents, written as a flow
//   reads back with each content unchanged apart from white space at both
//   ends and the "\r"s before a line feed, however the contents imitate
//   separators, sections or headers, and reads back the same after each of
//   several rewrites.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    if (zorv::is_valid_utf8(text)) check_contents_round_trip(text);
    (void)zorv::flow_number_of(text);
    if (auto time = zorv::parse_flow_time(text))
        FUZZ_CHECK(zorv::parse_flow_time(zorv::format_flow_time(*time)) == time);
    return 0;
}
