/*
 * Runs the service binary as a child process, tracked through pid_, which is above zero from a
 * successful fork until the child is found ended or is reaped. Starting it prepares arguments and
 * environment, forks, then polls the log file until the child names its port. Stopping asks with
 * SIGTERM and falls back on SIGKILL. The folder with the database and the log outlasts each run,
 * so a new start goes on with the same records; the destructor ends the child before it removes
 * the folder.
 */
#include "support/vadu_local_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace zorv::testing {

namespace {

std::filesystem::path make_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = fmt::format("{}/zorv-vadu-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder for vadu-local");
    return buffer.data();
}

std::string read_log_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string_view name_of(std::string_view entry) {
    // Without a '=' find gives npos, and the whole entry is its name.
    return entry.substr(0, entry.find('='));
}

// This process's environment with `extra` in place of the entries of the
// same names (one entry a name: which of two a program reads is its own
// choice), and the sanitizers' leak check turned off when asked (appended,
// so it wins over an earlier setting).
std::vector<std::string> child_environment(VaduLocalProcess::LeakCheck leak_check,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    // Held apart from the other entries, so that the leak setting can be joined to it and the
    // variable is added once, at the end.
    std::string asan_options;
    auto given = [&](std::string_view name) {
        for (const std::string& entry : extra)
            if (name_of(entry) == name) return true;
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (given(name_of(text))) continue;
        if (text.starts_with("ASAN_OPTIONS="))
            asan_options = text.substr(text.find('=') + 1);
        else
            env.emplace_back(text);
    }
    for (const std::string& entry : extra) {
        if (entry.starts_with("ASAN_OPTIONS="))
            asan_options = entry.substr(entry.find('=') + 1);
        else
            env.push_back(entry);
    }
    // Settings are separated by colons: "color=never" becomes "color=never:detect_leaks=0", and an
    // empty value gets no leading colon.
    if (leak_check == VaduLocalProcess::LeakCheck::Off)
        asan_options += asan_options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    if (!asan_options.empty()) env.push_back("ASAN_OPTIONS=" + asan_options);
    return env;
}

}  // namespace

std::string VaduLocalProcess::binary_path() {
    return ZORV_VADU_LOCAL_BINARY;
}

// The database and log paths are built from dir_, which therefore has to stay declared before them
// in the class.
VaduLocalProcess::VaduLocalProcess(LeakCheck leak_check,
                                   std::optional<std::uint64_t> file_size_limit,
                                   std::vector<std::string> options,
                                   std::optional<std::uint64_t> descriptor_limit,
                                   std::vector<std::string> environment)
    : dir_(make_temp_dir()),
      db_path_(dir_ / "records.db"),
      log_path_(dir_ / "vadu-local.log"),
      leak_check_(leak_check),
      file_size_limit_(file_size_limit),
      options_(std::move(options)),
      descriptor_limit_(descriptor_limit),
      environment_(std::move(environment)) {
    start();
}

VaduLocalProcess::~VaduLocalProcess() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string VaduLocalProcess::base_url() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

std::string VaduLocalProcess::log() const {
    return read_log_file(log_path_);
}

// Does nothing while a child is running. Returns once the port is known; otherwise it throws, with
// no child left behind.
void VaduLocalProcess::start() {
    if (running()) return;
    std::string binary = binary_path();
    std::string db = db_path_.string();
    std::vector<std::string> args = {binary, "--port", "0", "--db", db};
    args.insert(args.end(), options_.begin(), options_.end());
    // The pointers lead into the strings of `args`, which must not change from here to execve. All
    // of this is built before the fork because the child may not allocate.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(leak_check_, environment_);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The log grows over all runs. Searching from its present end keeps the ready line of an
    // earlier run, with its old port, from being taken for the new one.
    std::size_t log_start = log().size();

    // Infinity here means that no limit was asked for; the child then skips setrlimit and keeps
    // the limits it inherits.
    const rlim_t bound = file_size_limit_ ? static_cast<rlim_t>(*file_size_limit_) : RLIM_INFINITY;
    const rlimit limit{bound, bound};
    const rlim_t most_open =
        descriptor_limit_ ? static_cast<rlim_t>(*descriptor_limit_) : RLIM_INFINITY;
    const rlimit open_limit{most_open, most_open};
    // Appending keeps the output of earlier runs. This descriptor closes at exec, while the copies
    // dup2 makes as stdout and stderr stay open.
    int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) throw std::runtime_error("cannot open the vadu-local log file");
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The service
        // goes down with the test process, whatever way that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        if (limit.rlim_cur != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        if (open_limit.rlim_cur != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &open_limit) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process, which exit would run and write a second time.
        _exit(127);
    }
    ::close(log_fd);
    if (pid < 0) throw std::runtime_error("cannot fork vadu-local");
    pid_ = pid;

    // The service names its address once it listens ("--port 0": the system
    // chose a free port, so no other process can take it in between).
    constexpr std::string_view kReady = "listening on http://";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = log().substr(log_start);
        if (auto at = text.find(kReady); at != std::string::npos) {
            auto address = text.substr(at + kReady.size());
            auto colon = address.find(':');
            if (colon != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1));
                if (port_ != 0) return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped, so its number may go to another process; clearing it
            // keeps later calls from signalling that one.
            pid_ = -1;
            throw std::runtime_error("vadu-local ended at start:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends and reaps the child first, so the log in the message is complete.
    kill();
    throw std::runtime_error("vadu-local did not start in time:\n" + log());
}

// Gives up quietly at the deadline with pid_ still set, which tells stop() to use SIGKILL. A
// negative result means there is no such child to wait for: it counts as ended, and the last exit
// status stays as it was.
void VaduLocalProcess::wait_for_exit(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || done < 0) {
            if (done == pid_) exit_status_ = status;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void VaduLocalProcess::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    wait_for_exit(10);
    if (running()) kill();
}

void VaduLocalProcess::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    // This wait has no deadline, as SIGKILL cannot be caught or ignored. Until it returns, the
    // ended child keeps its process number, so the signal cannot have hit another process.
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) exit_status_ = status;
    pid_ = -1;
}

}  // namespace zorv::testing
