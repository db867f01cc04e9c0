#pragma once
// What the benchmarks share: the application as a child process on its Unix
// socket, plain GETs over that socket, and the timing arithmetic.

#include <cstdint>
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
    // One POST of a form (`body` url-encoded) on a new connection.
    Page post_form(const std::string& target, const std::string& body) const;

    const std::string& socket_path() const { return socket_; }
    // The data folder (the process's working directory).
    std::filesystem::path data_dir() const { return dir_ / "data"; }
    // The resident set size of the process now, and its peak, in MiB.
    double rss_mib() const;
    double peak_rss_mib() const;
    // The processor time (user and system) the process has used so far, in ms.
    double cpu_ms() const;
    // The allocator the process runs on, as a benchmark prints it: jemalloc
    // (with its background purge threads) or the C library's malloc.
    std::string allocator() const;

  private:
    std::filesystem::path dir_;
    std::string socket_;
    std::unique_ptr<testing::ChildProcess> process_;
};

// A plain JSON-RPC client of the record store, not the application's own:
// one kept-alive TCP connection to 127.0.0.1:`port`, one POST a call to the
// business domain with X-Zorv-Context: `context`.
class RawStoreClient {
  public:
    RawStoreClient(std::uint16_t port, std::string context);
    ~RawStoreClient();
    RawStoreClient(const RawStoreClient&) = delete;
    RawStoreClient& operator=(const RawStoreClient&) = delete;

    // The reply's result text of "business.{method}"; fails on an error reply.
    std::string call(const std::string& method, const std::string& params_json);

    // One "{word}.list" and one "{word}.get" a listed sid, one after the
    // other; answers how many sids the list named.
    std::size_t read_all(const std::string& word);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The lines of a text ("a\nb" and "a\nb\n" both have two).
std::vector<std::string> lines_of(const std::string& text);

// `work(i)` on each of `threads` threads at once; the wall time in ms.
double millis_at_once(std::size_t threads, const std::function<void(std::size_t)>& work);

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
