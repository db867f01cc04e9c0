#include "core/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

namespace zorv {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::error_code error_of(int value) {
    return {value, std::generic_category()};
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

struct TemporaryFile {
    fs::path path;
    FileHandle handle;
};

// The bytes in a new temporary file beside `file`, flushed to disk and still open.
Expected<TemporaryFile, std::error_code> write_temporary(const fs::path& file,
                                                         std::string_view bytes) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = file.parent_path() / temporary_name_for(file);
        FileHandle handle(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!handle.valid()) {
            if (errno == EEXIST) continue;
            return unexpected(last_error());
        }
        if (!write_all(handle.get(), bytes) || ::fsync(handle.get()) != 0) {
            const std::error_code error = last_error();
            ::unlink(temp.c_str());
            return unexpected(error);
        }
        return TemporaryFile{std::move(temp), std::move(handle)};
    }
    return unexpected(std::make_error_code(std::errc::file_exists));
}

// Renames the temporary file to `file`, or fails with EEXIST when `file`
// exists. `linked`: the temporary name is still there and must be removed.
int rename_without_replacing(const fs::path& temp, const fs::path& file, bool& linked) {
    const int result =
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    if (result == 0 || errno != EINVAL) return result;
    // A file system without RENAME_NOREPLACE: link() refuses an existing name
    // too, at the cost of a second name until the temporary one is removed.
    linked = true;
    return ::link(temp.c_str(), file.c_str());
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

int FileHandle::close() {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = -1;
    return error;
}

Expected<OpenedFile, std::error_code> open_regular_file(const fs::path& file, OpenFor purpose) {
    const int access = purpose == OpenFor::Reading ? O_RDONLY : O_RDWR;
    OpenedFile opened;
    opened.handle = FileHandle(::open(file.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.handle.valid()) return unexpected(last_error());
    if (::fstat(opened.handle.get(), &opened.status) != 0) return unexpected(last_error());
    if (S_ISDIR(opened.status.st_mode)) return unexpected(error_of(EISDIR));
    if (!S_ISREG(opened.status.st_mode)) return unexpected(error_of(EINVAL));
    // Reads and writes of a regular file do not block in the first place;
    // cleared all the same so that they never answer EAGAIN.
    const int flags = ::fcntl(opened.handle.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.handle.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return unexpected(last_error());
    return opened;
}

Expected<std::string, std::error_code> read_open_file(int fd, std::uint64_t max_bytes) {
    std::string bytes;
    // Sized once from the file, so a large file is not copied as it grows.
    if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
    char buffer[65536];
    std::uint64_t offset = 0;
    while (true) {
        // One byte past the limit tells a longer file from one of exactly that size.
        const std::uint64_t left = max_bytes - bytes.size();
        const std::size_t wanted = left >= sizeof buffer ? sizeof buffer : left + 1;
        ssize_t n = ::pread(fd, buffer, wanted, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(last_error());
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
            return unexpected(error_of(EFBIG));
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return bytes;
}

Expected<std::string, std::error_code> read_file_bytes(const fs::path& file,
                                                       std::uint64_t max_bytes) {
    auto opened = open_regular_file(file, OpenFor::Reading);
    if (!opened) return unexpected(opened.error());
    return read_open_file(opened->handle.get(), max_bytes);
}

Expected<Ok, std::error_code> write_file_atomically(const fs::path& file, std::string_view bytes,
                                                    WriteMode mode, struct stat* placed) {
    auto temp = write_temporary(file, bytes);
    if (!temp) return unexpected(temp.error());
    bool linked = false;
    const int result = mode == WriteMode::CreateNew
                           ? rename_without_replacing(temp->path, file, linked)
                           : ::rename(temp->path.c_str(), file.c_str());
    const std::error_code error = result != 0 ? last_error() : std::error_code();
    if (result != 0 || linked) ::unlink(temp->path.c_str());
    if (error) return unexpected(error);
    if (placed && ::fstat(temp->handle.get(), placed) != 0) return unexpected(last_error());
    const fs::path folder = file.parent_path();
    (void)flush_folder(folder.empty() ? fs::path(".") : folder);
    return Ok{};
}

Expected<Ok, std::error_code> flush_folder(const fs::path& folder) {
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) return unexpected(last_error());
    return Ok{};
}

Expected<Ok, std::error_code> create_folders_flushed(const fs::path& folder) {
    // The missing folders, the deepest first.
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return unexpected(error_of(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return unexpected(last_error());
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another thread may make it meanwhile: its parent is flushed all the same.
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return unexpected(last_error());
        const fs::path parent = it->parent_path();
        if (auto flushed = flush_folder(parent.empty() ? fs::path(".") : parent); !flushed)
            return unexpected(flushed.error());
    }
    return Ok{};
}

}  // namespace zorv
