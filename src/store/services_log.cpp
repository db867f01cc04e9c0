#include "store/services_log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace zorv {

void log_services_event(spdlog::level::level_enum level, std::string_view message) {
    auto logger = spdlog::default_logger();
    if (!logger || !logger->should_log(level)) return;
    // The message names the target itself; the default logger's own name
    // would put the event under the process-wide target.
    spdlog::details::log_msg event(
        spdlog::source_loc{},
        spdlog::string_view_t(kServicesLogTarget.data(), kServicesLogTarget.size()), level,
        spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : logger->sinks()) {
        if (!sink->should_log(level)) continue;
        try {
            sink->log(event);
        } catch (...) {
            // A failing log sink must not fail the record-store operation.
        }
    }
}

}  // namespace zorv
