/*
 * Writes an nginx configuration through the project's script, starts nginx on it and polls the
 * health path through the proxy until a request succeeds. A failed script throws, but a proxy that
 * never answers only leaves ready() false, so callers must check it.
 */
#include "support/front_proxy.hpp"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>

#include "support/http_post.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FrontProxy::FrontProxy(const fs::path& source_dir, const fs::path& dir, const std::string& socket,
                       const std::string& prefix)
    : dir_(dir), port_(free_tcp_port()) {
    // The shell opens nginx.conf for the redirect, so the folder must exist first.
    fs::create_directories(dir);
    std::string command = (source_dir / "scripts" / "nginx-conf").string() + " --port " +
                          std::to_string(port_) + " --socket " + socket + " --dir " + dir.string() +
                          (prefix.empty() ? "" : " --prefix " + prefix) + " > " +
                          (dir / "nginx.conf").string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("nginx-conf failed");
    process_.emplace(
        ChildOptions{{"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string(),
                      "-e", (dir / "error.log").string()},
                     {},
                     dir,
                     dir / "stdout.log",
                     dir / "stderr.log"});
    // Any request that returns without throwing counts, whatever its answer; polling stops after
    // eventually()'s default 15 seconds.
    ready_ = eventually([&] {
        try {
            http_request(port_, "GET", prefix + "/health", {}, "");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

FrontProxy::~FrontProxy() {
    process_->signal(SIGTERM);
    // Gives nginx time to exit by itself before ChildProcess's destructor kills it.
    process_->wait(10s);
}

std::string FrontProxy::error_log() const {
    return read_file(dir_ / "error.log");
}

}  // namespace zorv::testing
