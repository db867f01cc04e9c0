#pragma once
// Log events of the record-store operations. They go to the sinks of the
// process's default spdlog logger under their own target, so the program's
// log filter and format treat them like any other event.

#include <spdlog/common.h>

#include <string_view>

namespace zorv {

inline constexpr std::string_view kServicesLogTarget = "zorv_biz_ui::services";

void log_services_event(spdlog::level::level_enum level, std::string_view message);

}  // namespace zorv
