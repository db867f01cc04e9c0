// zorv_biz_ui: serves the application on a Unix socket until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "ai/ai_env_config.hpp"
#include "app/build_app.hpp"
#include "app/routes.hpp"
#include "core/app_error.hpp"
#include "core/logging/file_logger.hpp"
#include "server/app_state.hpp"
#include "server/application.hpp"
#include "server/data_disk_floor.hpp"
#include "server/http_server.hpp"
#include "server/settings.hpp"
#include "server/socket_path.hpp"
#include "server/static_files.hpp"
#include "server/stdout_log.hpp"
#include "store/store.hpp"

namespace {

using namespace zorv;

// The start-up ended with an error: "Error: <text>" and status 1.
int fail(const std::string& text) {
    std::cerr << "Error: " << text << std::endl;
    return 1;
}

int run() {
    // A write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG and is
    // taken back by its writer, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const EnvLookup env = process_env;
    setup_stdout_log(env);

    const std::filesystem::path data_path = ".";
    std::filesystem::path db_path =
        data_path.has_parent_path() ? data_path.parent_path() / "db" : std::filesystem::path("db");
    log_info(kLogTarget, "zorv_biz_ui starting");
    log_info(kLogTarget, "  Data Path: {}", data_path.string());
    log_info(kLogTarget, "  DB Path:   {}", db_path.string());

    DataDiskFloor::process().set_floor(data_disk_floor_setting(env));
    log_info(kLogTarget, "  Data disk floor: {} bytes", DataDiskFloor::process().floor());

    // The application: file logger first, then the state, then the router.
    init_global_logger();
    auto built = build_app(Store::new_with_db_root(data_path.string()), data_path, env,
                           ai_config_from_env(env));
    if (!built) return fail(built.error());
    auto state = std::move(*built);
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot read the executable's path: " + os_error_text(ec));
    auto static_dir = static_dir_for_executable(executable);
    if (static_dir.empty())
        return fail("no static folder three levels above " + executable.string());
    auto app = std::make_shared<const Application>(
        state, build_router(), CorsPolicy::from_setting(env(kEnvCorsOrigins).value_or("")),
        static_dir, SiteGuard::from_setting(env(kEnvFrameOrigins).value_or("")));

    auto path = socket_path(env);
    if (!path) {
        std::cerr << "HOME must be set: neither " << kEnvSocketDir << " nor HOME is set"
                  << std::endl;
        std::abort();
    }

    {
        ServerOptions options{*path, 0, handler_threads_setting(env)};
        HttpServer server(app, options);
        if (auto bound = server.bind(); !bound) {
            const BindError& error = bound.error();
            if (error.kind == BindError::Kind::Directory) return fail(error.text);
            log_error(kLogTarget, "Failed to bind Unix socket {}: {}", *path, error.text);
            return fail("\"Socket binding failed: " + error.text + "\"");
        }
        log_info(kLogTarget, "  Unix socket: {}", *path);
        log_info(kLogTarget, "zorv_biz_ui ready");
        server.run();
    }

    // Everything the file logger still holds is written before the exit.
    shutdown_global_logger();
    shutdown_stdout_log();
    return 0;
}

}  // namespace

int main() {
    return run();
}
