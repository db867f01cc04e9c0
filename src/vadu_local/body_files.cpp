#include "vadu_local/body_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zorv::vadu {

namespace {

// The name a file is created under where it cannot be created unlinked;
// nothing else in the folder starts so.
constexpr std::string_view kNamedPrefix = ".vadu-local-body-";

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace

BodyFiles::BodyFiles(std::filesystem::path folder, std::size_t limit)
    : folder_(std::move(folder)), limit_(limit) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
        if (entry.path().filename().string().starts_with(kNamedPrefix))
            std::filesystem::remove(entry.path(), ignored);
    }
}

int BodyFiles::open_unlinked(std::string& error) const {
    int fd;
    do {
        fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // A file system without unlinked files: a name, gone at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno_text(errno);
        return -1;
    }
    std::string name = (folder_ / (std::string(kNamedPrefix) + "XXXXXX")).string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno_text(errno);
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

Expected<std::unique_ptr<BodyFiles::File>, std::string> BodyFiles::create() {
    std::string error;
    const int fd = open_unlinked(error);
    if (fd < 0) return unexpected(std::move(error));
    return std::unique_ptr<File>(new File(*this, fd));
}

BodyFiles::File::~File() {
    ::close(fd_);
    files_.on_disk_.fetch_sub(counted_);
}

BodyFiles::File::Written BodyFiles::File::append(std::string_view bytes, std::string& error) {
    std::size_t on_disk = files_.on_disk_.load();
    do {
        if (bytes.size() > files_.limit_ - std::min(on_disk, files_.limit_))
            return Written::PastTheBound;
    } while (!files_.on_disk_.compare_exchange_weak(on_disk, on_disk + bytes.size()));
    counted_ += bytes.size();
    // One call brings what one read of the socket brought: a copy into the
    // page cache. A short write (the disk filling) is tried once more, to
    // hear why.
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = errno_text(wrote < 0 ? errno : ENOSPC);
            return Written::Failed;
        }
        size_ += static_cast<std::size_t>(wrote);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return Written::Done;
}

Expected<std::string, std::string> BodyFiles::File::read_back() const {
    std::string body;
    body.reserve(size_ + kReadPadding);
    body.resize(size_);
    std::size_t at = 0;
    while (at < size_) {
        const ssize_t got = ::pread(fd_, body.data() + at, size_ - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return unexpected(errno_text(got < 0 ? errno : EIO));
        at += static_cast<std::size_t>(got);
    }
    return body;
}

}  // namespace zorv::vadu
