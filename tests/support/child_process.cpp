/*
 * Starts a program in a child process with its own environment, directory, file size limit and
 * output files, then lets the caller signal it, poll for its exit and read what it wrote. The exit
 * status is kept once collected, because a process can be reaped only once. Free helpers poll a
 * condition, find a loopback port and make an empty temporary directory.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zorv::testing {

namespace fs = std::filesystem;

ChildProcess::ChildProcess(ChildOptions options) : options_(std::move(options)) {
    // execv takes writable char pointers, so they point into this copy and not into options_.
    std::vector<std::string> args = options_.argv;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Each failure in the child leaves through _exit, which skips the exit handlers and stdio
    // buffers inherited from the parent. Status 126 means the setup failed, 127 that execv did.
    if (pid_ == 0) {
        // A name without a value is removed from the inherited environment.
        for (const auto& [name, value] : options_.env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // Comes before the redirects and execv, so relative paths there resolve against the new
        // directory.
        if (!options_.cwd.empty() && ::chdir(options_.cwd.c_str()) != 0) ::_exit(126);
        if (options_.file_size_limit) {
            const rlimit limit{*options_.file_size_limit, *options_.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        auto redirect = [](const fs::path& file, int fd) {
            // With no file named, the child keeps the parent's descriptor.
            if (file.empty()) return;
            int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) ::_exit(126);
            ::dup2(out, fd);
            ::close(out);
        };
        redirect(options_.stdout_file, 1);
        redirect(options_.stderr_file, 2);
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // SIGKILL cannot be caught, so the blocking waitpid ends, and it leaves no zombie behind.
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void ChildProcess::signal(int signal_number) const {
    // A pid can be reused once its process is reaped, so running() is asked first.
    if (running()) ::kill(pid_, signal_number);
}

// Gives the raw waitpid status, to be read with WIFEXITED and the like, or nullopt on timeout,
// after which it can be called again. Even a zero timeout polls once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A file that cannot be opened reads as empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ChildProcess::stdout_text() const {
    return read_file(options_.stdout_file);
}
std::string ChildProcess::stderr_text() const {
    return read_file(options_.stderr_file);
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline, so a zero timeout still tests the condition.
    return ready();
}

std::uint16_t free_tcp_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then tells which one. Nothing holds the port
    // after the socket is closed.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

fs::path make_temp_dir(const std::string& tag) {
    static std::atomic<int> counter{0};
    // The pid separates processes and the counter separates calls: tag "db" in process 412 gives
    // zorv-db-412-0, then zorv-db-412-1.
    fs::path dir = fs::temp_directory_path() / ("zorv-" + tag + "-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(counter++));
    // Clears what an earlier process with the same pid may have left.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace zorv::testing
