#pragma once
// Environment settings of the server. Every value is read once at start-up;
// a variable whose value is not valid UTF-8 counts as unset.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// Looks one environment variable up; injectable so tests need no real environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// Names of the settings (documented in README.md).
inline constexpr std::string_view kEnvSocketDir = "ZORV_SOCKET_DIR";
inline constexpr std::string_view kEnvBasePath = "BASE_PATH";
inline constexpr std::string_view kEnvLogFilter = "ZORV_LOG";
inline constexpr std::string_view kEnvNoColor = "NO_COLOR";
inline constexpr std::string_view kEnvCorsOrigins = "ZORV_CORS_ORIGINS";
inline constexpr std::string_view kEnvHandlerThreads = "ZORV_HANDLER_THREADS";
inline constexpr std::string_view kEnvFrameOrigins = "ZORV_FRAME_ORIGINS";

// Handler threads when ZORV_HANDLER_THREADS is unset or unusable: handlers
// block on the record store, so there are more of them than processors.
inline constexpr unsigned kDefaultHandlerThreads = 32;
inline constexpr unsigned kMaxHandlerThreads = 512;

// ZORV_HANDLER_THREADS as a number from 1 to 512, else the default.
unsigned handler_threads_setting(const EnvLookup& env);

}  // namespace zorv
