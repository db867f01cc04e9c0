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
    UiProcess(const std::string& binary, const std::string& vadu_url);
    ~UiProcess();
    UiProcess(const UiProcess&) = delete;
    UiProcess& operator=(const UiProcess&) = delete;

    // One GET on a new connection to the application's socket.
    Page get(const std::string& target) const;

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

[[noreturn]] void fail(const std::string& what);

}  // namespace zorv::bench
