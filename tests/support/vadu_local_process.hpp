#pragma once
// The real vadu-local service as a child process of a test: on a free
// loopback port, with its database in a temporary folder that goes away
// with the object. Its output is kept in a log file beside the database.
// The service is killed when the thread that started it ends, so start it
// from the test's own thread (or one that outlives the service).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorv::testing {

class VaduLocalProcess {
  public:
    // In the sanitizer build every process checks for leaks at exit, which
    // costs the service a good part of its short life in a test. Nothing
    // reads the exit status of a service a test only uses, so it runs with
    // the check off; a test that checks the service's own exit turns it on.
    enum class LeakCheck { Off, On };

    // Starts the service on a new, empty database, with every file it writes
    // bounded by `file_size_limit` bytes when one is given (RLIMIT_FSIZE),
    // and its open descriptors by `descriptor_limit`, soft and hard
    // (RLIMIT_NOFILE). Throws std::runtime_error (with the service's output)
    // when it does not come up.
    // `options` go on the service's command line after its port and database.
    // `environment` ("NAME=value") is added to the one it inherits, an entry
    // taking the place of an inherited one of its name (small_disk.hpp gives
    // the entries that fake small disks and slow flushes).
    explicit VaduLocalProcess(LeakCheck leak_check = LeakCheck::Off,
                              std::optional<std::uint64_t> file_size_limit = std::nullopt,
                              std::vector<std::string> options = {},
                              std::optional<std::uint64_t> descriptor_limit = std::nullopt,
                              std::vector<std::string> environment = {});
    ~VaduLocalProcess();
    VaduLocalProcess(const VaduLocalProcess&) = delete;
    VaduLocalProcess& operator=(const VaduLocalProcess&) = delete;

    // "http://127.0.0.1:{port}", the record-store base URL of the service.
    std::string base_url() const;
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& db_path() const { return db_path_; }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Starts again on the same database (on a new port).
    void start();
    // The environment entries of the next start, in place of those given;
    // so a small disk can hold the service's own folder (db_path()'s),
    // which exists only once the object does.
    void set_environment(std::vector<std::string> environment) {
        environment_ = std::move(environment);
    }
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    void stop();
    // The wait status (as waitpid gives it) of the last run that ended, or
    // -1 while none has.
    int exit_status() const { return exit_status_; }
    // SIGKILL: the service ends as in a crash, with no chance to clean up.
    void kill();

    // Everything the service wrote so far.
    std::string log() const;

    static std::string binary_path();

  private:
    void wait_for_exit(int seconds);

    std::filesystem::path dir_;
    std::filesystem::path db_path_;
    std::filesystem::path log_path_;
    LeakCheck leak_check_;
    std::optional<std::uint64_t> file_size_limit_;
    std::vector<std::string> options_;
    std::optional<std::uint64_t> descriptor_limit_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zorv::testing
