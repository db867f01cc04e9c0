#pragma once
// nginx from the system in front of the application's Unix socket, with the
// configuration scripts/nginx-conf writes: on a free loopback port, its
// files in `dir`, the application mounted under `prefix` (none when empty).
// Stopped with SIGTERM when the object goes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.hpp"

namespace zorv::testing {

class FrontProxy {
  public:
    // `source_dir`: the project's folder, which holds scripts/nginx-conf.
    // Throws std::runtime_error when the configuration cannot be written.
    FrontProxy(const std::filesystem::path& source_dir, const std::filesystem::path& dir,
               const std::string& socket, const std::string& prefix);
    ~FrontProxy();
    FrontProxy(const FrontProxy&) = delete;
    FrontProxy& operator=(const FrontProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // True once {prefix}/health answered through it.
    bool ready() const { return ready_; }
    std::string error_log() const;

  private:
    std::filesystem::path dir_;
    std::uint16_t port_;
    std::optional<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace zorv::testing
