// health_bench: the application's HTTP path against the front proxy's. It
// starts vadu-local, the application, nginx in front of it (the
// configuration scripts/nginx-conf writes) and a second nginx serving a
// static file of /health's size over TCP and a Unix socket. For 1, 16 and 64 kept-alive connections
// it measures, taking turns, the answers a second of a closed-loop client of its own, and prints
// the medians and the ratios measured side by side in each run (median and
// range):
//   - GET /health over the application's socket / the static file over
//     nginx's Unix socket;
//   - GET /health through nginx / the static file over nginx's TCP port.
//
//   health_bench [--runs N]   (N: timed turns, default 5, 300 ms each)

#include <fmt/core.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "load_client.hpp"
#include "support/child_process.hpp"
#include "support/vadu_local_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorv::bench::fail;
using zorv::bench::LoadTarget;
using zorv::testing::ChildOptions;
using zorv::testing::ChildProcess;

// nginx in the foreground with its files under `dir`; stopped when it goes.
class Nginx {
  public:
    Nginx(const fs::path& dir, const fs::path& config) : dir_(dir) {
        process_.emplace(ChildOptions{{"/usr/sbin/nginx", "-p", dir.string(), "-c", config.string(),
                                       "-e", (dir / "error.log").string()},
                                      {},
                                      dir,
                                      dir / "stdout.log",
                                      dir / "stderr.log"});
    }
    ~Nginx() {
        process_->signal(SIGTERM);
        process_->wait(10s);
    }
    void wait_ready(const LoadTarget& target) const {
        bool ready = zorv::testing::eventually([&] {
            try {
                return zorv::bench::requests_per_second(target, "/health", 1, 20ms) > 0;
            } catch (const std::exception&) {
                return false;
            }
        });
        if (!ready) fail("nginx did not start in " + dir_.string());
    }

  private:
    fs::path dir_;
    std::optional<ChildProcess> process_;
};

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) fail("cannot write " + path.string());
}

// The static server: the same process shape and logging as the front proxy.
std::string static_config(const fs::path& dir, std::uint16_t port, const fs::path& socket) {
    return fmt::format(R"(daemon off;
master_process on;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log warn;
events {{
    worker_connections 512;
}}
http {{
    access_log {0}/access.log;
    client_body_temp_path {0}/temp;
    server_tokens off;
    default_type application/json;
    server {{
        listen 127.0.0.1:{1};
        listen unix:{2};
        root {0}/root;
    }}
}}
)",
                       dir.string(), port, socket.string());
}

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    zorv::bench::UiProcess app_process(ZORV_UI_BINARY, vadu.base_url());
    auto health = app_process.get("/health");
    if (health.status != 200) fail(fmt::format("/health answered {}", health.status));

    fs::path dir = zorv::testing::make_temp_dir("health-bench");
    fs::create_directories(dir / "proxy");
    fs::create_directories(dir / "static" / "root");
    std::uint16_t proxy_port = zorv::testing::free_tcp_port();
    std::string command =
        fmt::format("{}/scripts/nginx-conf --port {} --socket {} --dir {} > {}", ZORV_SOURCE_DIR,
                    proxy_port, app_process.socket_path(), (dir / "proxy").string(),
                    (dir / "proxy" / "nginx.conf").string());
    if (std::system(command.c_str()) != 0) fail("scripts/nginx-conf failed");
    std::uint16_t static_port = zorv::testing::free_tcp_port();
    fs::path static_socket = dir / "static" / "nginx.sock";
    write_file(dir / "static" / "root" / "health", health.body);
    write_file(dir / "static" / "nginx.conf",
               static_config(dir / "static", static_port, static_socket));

    int result = 0;
    {
        Nginx proxy(dir / "proxy", dir / "proxy" / "nginx.conf");
        Nginx statics(dir / "static", dir / "static" / "nginx.conf");
        const LoadTarget app{app_process.socket_path(), 0};
        const LoadTarget proxied{"", proxy_port};
        const LoadTarget static_tcp{"", static_port};
        const LoadTarget static_unix{static_socket.string(), 0};
        proxy.wait_ready(proxied);
        statics.wait_ready(static_tcp);
        statics.wait_ready(static_unix);

        struct Row {
            const char* name;
            const LoadTarget* target;
            int reference;  // the row it is compared with, or -1
        };
        const std::vector<Row> rows = {
            {"app socket", &app, 1},
            {"nginx static, Unix socket", &static_unix, -1},
            {"nginx -> app, TCP", &proxied, 3},
            {"nginx static, TCP", &static_tcp, -1},
        };

        fmt::print("GET /health ({} bytes) against nginx serving a file of that size\n",
                   health.body.size());
        fmt::print(
            "(answers a second: medians of {} turns of 300 ms each; ratio = row / its\n"
            " reference in the same turn, median and range)\n\n",
            runs);
        fmt::print("{:>11}  {:<28}  {:>9}  {:>6}  {:>11}  {}\n", "connections", "server", "req/s",
                   "ratio", "ratio range", "against");
        for (std::size_t connections : {std::size_t{1}, std::size_t{16}, std::size_t{64}}) {
            std::vector<std::vector<double>> rates(rows.size());
            for (int r = 0; r < runs; ++r) {
                for (std::size_t i = 0; i < rows.size(); ++i) try {
                        rates[i].push_back(zorv::bench::requests_per_second(
                            *rows[i].target, "/health", connections, 300ms));
                    } catch (const std::exception& e) {
                        fail(fmt::format("{}: {}", rows[i].name, e.what()));
                    }
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].reference < 0) {
                    fmt::print("{:>11}  {:<28}  {:>9.0f}\n", connections, rows[i].name,
                               zorv::bench::median(rates[i]));
                    continue;
                }
                const auto& reference = rates[static_cast<std::size_t>(rows[i].reference)];
                std::vector<double> ratios;
                for (int r = 0; r < runs; ++r) ratios.push_back(rates[i][r] / reference[r]);
                fmt::print("{:>11}  {:<28}  {:>9.0f}  {:>6.2f}  {:>11}  {}\n", connections,
                           rows[i].name, zorv::bench::median(rates[i]), zorv::bench::median(ratios),
                           zorv::bench::spread(ratios),
                           rows[static_cast<std::size_t>(rows[i].reference)].name);
            }
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "health_bench", 5, run);
}
