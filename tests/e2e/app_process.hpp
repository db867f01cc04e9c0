#pragma once
// zorv_biz_ui as ./run starts it, for the tests that put nginx in front of
// it: socket folder `{dir}/sockets`, working (data) folder `{dir}/data`, the
// record store at `vadu_url`, warnings only and no colours in its log.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/socket_listening.hpp"

namespace zorv::testing {

struct AppProcess {
    // `env`: more variables set (or unset) on top of those above.
    AppProcess(const std::filesystem::path& dir, const std::string& vadu_url,
               std::vector<std::pair<std::string, std::optional<std::string>>> env = {})
        : socket((dir / "sockets" / "zorv_biz" / "ui.sock").string()),
          process(options(dir, vadu_url, std::move(env))) {}

    // True once the socket takes connections.
    bool ready() const {
        return eventually([&] { return socket_listening(socket); });
    }

    std::string socket;
    ChildProcess process;

  private:
    static ChildOptions options(
        const std::filesystem::path& dir, const std::string& vadu_url,
        std::vector<std::pair<std::string, std::optional<std::string>>> env) {
        std::filesystem::create_directories(dir / "data");
        env.insert(env.begin(), {{"ZORV_SOCKET_DIR", (dir / "sockets").string()},
                                 {"ZORV_VADU_URL", vadu_url},
                                 {"ZORV_LOG", "warn"},
                                 {"NO_COLOR", "1"}});
        return ChildOptions{{ZORV_UI_BINARY},
                            std::move(env),
                            dir / "data",
                            dir / "ui-stdout.log",
                            dir / "ui-stderr.log"};
    }
};

}  // namespace zorv::testing
