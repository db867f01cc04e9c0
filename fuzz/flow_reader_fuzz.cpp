// libFuzzer target of the chat flow file reader: any text reads as a flow
// without crashing, every message it keeps is trimmed and has a whole-second
// time, and writing that flow out reads again without crashing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/flow_files.hpp"
#include "core/unicode_text.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool whole_seconds(zorv::FlowTime time) {
    return std::chrono::floor<std::chrono::seconds>(time) == time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zorv::FlowTime loaded(std::chrono::seconds(1700000000));
    zorv::Flow flow = zorv::parse_flow(text, "persons", "ab12", 1, loaded);
    check(whole_seconds(flow.created) && whole_seconds(flow.updated));
    for (const auto& message : flow.messages) {
        check(zorv::trim_unicode(message.content).size() == message.content.size());
        check(message.content.find("\n---\n") == std::string::npos);
        check(whole_seconds(message.timestamp));
        if (message.user) check(message.user->find(']') == std::string::npos);
    }
    zorv::Flow again = zorv::parse_flow(zorv::render_flow(flow), "persons", "ab12", 1, loaded);
    check(again.created == flow.created && again.updated == flow.updated);
    (void)zorv::flow_number_of(text);
    if (auto time = zorv::parse_flow_time(text))
        check(zorv::parse_flow_time(zorv::format_flow_time(*time)) == time);
    return 0;
}
