#pragma once
// What the benchmarks share: the application as a child process on its Unix
// socket, plain GETs over that socket, and the timing arithmetic.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace zorv::bench {

struct Page {
    unsigned status = 0;
    std::string body;
};

// zorv_biz_ui started in a temporary folder against the record store at
// `vadu_url`; stopped (SIGTERM) and its folder removed when the object goes.
class UiProcess {
  public:
    // `env`: settings on top of the benchmark's own.
    UiProcess(const std::string& binary, const std::string& vadu_url,
              const std::vector<std::pair<std::string, std::string>>& env = {});
    ~UiProcess();
    UiProcess(const UiProcess&) = delete;
    UiProcess& operator=(const UiProcess&) = delete;

    // One GET on a new connection to the application's socket.
    Page get(const std::string& target) const;

    const std::string& socket_path() const { return socket_; }
    // The resident set size of the process now, and its peak, in MiB.
    double rss_mib() const;
    double peak_rss_mib() const;

  private:
    std::filesystem::path dir_;
    std::string socket_;
    std::unique_ptr<testing::ChildProcess> process_;
};

double median(std::vector<double> values);

// The wall time of `work` in milliseconds.
double millis_of(const std::function<void()>& work);

// "low-high" of the values, two decimals each.
std::string spread(const std::vector<double>& values);

// Throws std::runtime_error: the benchmark stops with the message.
[[noreturn]] void fail(const std::string& what);

// A benchmark's main: reads "--runs N" (1 to 1000, else `default_runs`), runs
// `run(N)` and reports a failure on stderr with the exit status 1 (2 for a
// bad command line).
int run_main(int argc, char** argv, const char* name, int default_runs,
             const std::function<int(int)>& run);

}  // namespace zorv::bench
