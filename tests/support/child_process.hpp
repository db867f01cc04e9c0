#pragma once
// A program started by a test, with its own environment changes, working
// folder and output files; killed when the object goes if still running.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::testing {

struct ChildOptions {
    std::vector<std::string> argv;
    // Set (a value) or unset (nullopt) on top of the test's own environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::filesystem::path cwd;
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;
    // The most bytes a file the program writes may reach (RLIMIT_FSIZE).
    std::optional<std::uint64_t> file_size_limit = std::nullopt;
};

class ChildProcess {
  public:
    explicit ChildProcess(ChildOptions options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int signal_number) const;
    // The wait status once it has ended within the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running() const { return pid_ > 0 && !status_; }
    pid_t pid() const { return pid_; }

    std::string stdout_text() const;
    std::string stderr_text() const;

  private:
    ChildOptions options_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Polls `ready` every 20 ms until it holds or the time-out passes.
bool eventually(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A loopback TCP port that was free a moment ago.
std::uint16_t free_tcp_port();

// A new empty folder under the system's temporary folder, short enough for
// socket paths.
std::filesystem::path make_temp_dir(const std::string& tag);

std::string read_file(const std::filesystem::path& path);

}  // namespace zorv::testing
