#include "core/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace zorv {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string temporary_name_for(const fs::path& file) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format(".{}.{:x}{:x}.tmp", file.filename().string(), random(), ++counter);
}

Expected<fs::path, std::error_code> write_temporary(const fs::path& file, std::string_view bytes) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = file.parent_path() / temporary_name_for(file);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return unexpected(last_error());
        }
        std::error_code error;
        if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = last_error();
        if (::close(fd) != 0 && !error) error = last_error();
        if (error) {
            ::unlink(temp.c_str());
            return unexpected(error);
        }
        return temp;
    }
    return unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

Expected<std::string, std::error_code> read_file_bytes(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(last_error());
    std::string bytes;
    // Sized once from the file, so a large file is not copied as it grows.
    if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code error = last_error();
            ::close(fd);
            return unexpected(error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Expected<Ok, std::error_code> write_file_atomically(const fs::path& file, std::string_view bytes,
                                                    WriteMode mode) {
    auto temp = write_temporary(file, bytes);
    if (!temp) return unexpected(temp.error());
    // link() fails when the name exists, so a new file never replaces one.
    bool create_new = mode == WriteMode::CreateNew;
    int result =
        create_new ? ::link(temp->c_str(), file.c_str()) : ::rename(temp->c_str(), file.c_str());
    std::error_code error = result != 0 ? last_error() : std::error_code();
    if (create_new || result != 0) ::unlink(temp->c_str());
    if (error) return unexpected(error);
    return Ok{};
}

}  // namespace zorv
