#include "workspace/confined_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/app_error.hpp"
#include "core/utf8.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; the close error, if any, as an errno value (0 for none).
    int close() {
        int error = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
        fd_ = -1;
        return error;
    }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd_;
};

FileRefusal outside() {
    return {FileRefusal::Kind::Outside, {}};
}

FileRefusal failed(int error) {
    return {FileRefusal::Kind::Failed,
            os_error_text(std::error_code(error, std::system_category()))};
}

// The checked place of a requested path: the open folder that holds the
// target and the target's name in it (empty: the confining folder itself).
struct Place {
    Fd parent;
    std::string name;
    bool relative = false;         // the request named it relative to the folder
    bool had_parent_dirs = false;  // the request's path held ".."
};

// Opens each folder below `root` along `dirs` without following links.
Expected<Fd, FileRefusal> open_folders(const fs::path& root, const std::vector<std::string>& dirs) {
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return unexpected(outside());
    for (const std::string& name : dirs) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return unexpected(failed(errno));
        if (S_ISLNK(st.st_mode)) return unexpected(outside());
        Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // ELOOP: the folder was swapped for a link after the check.
            return unexpected(errno == ELOOP ? outside() : failed(errno));
        }
        dir = std::move(next);
    }
    return dir;
}

Expected<Place, FileRefusal> locate(const fs::path& folder, std::string_view path) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return unexpected(outside());  // nothing lies inside a folder that is not there

    // The system's calls end a name at a NUL: such a path names nothing.
    if (path.find('\0') != std::string_view::npos) return unexpected(failed(EINVAL));
    const fs::path requested(path);
    Place place;
    place.relative = requested.is_relative();
    for (const auto& part : requested)
        if (part == "..") place.had_parent_dirs = true;
    const fs::path full = (place.relative ? root / requested : requested).lexically_normal();

    // Compare whole components: the root's must all lead the path.
    auto it = full.begin();
    for (const auto& part : root) {
        if (it == full.end() || *it != part) return unexpected(outside());
        ++it;
    }
    std::vector<std::string> below;
    for (; it != full.end(); ++it)
        if (!it->empty()) below.push_back(it->string());

    if (!below.empty()) {
        place.name = std::move(below.back());
        below.pop_back();
    }
    auto parent = open_folders(root, below);
    if (!parent) return unexpected(std::move(parent.error()));
    place.parent = std::move(*parent);
    return place;
}

// The target's own status, links not followed; errno on failure.
int target_status(const Place& place, struct stat& st) {
    const char* name = place.name.empty() ? "." : place.name.c_str();
    return ::fstatat(place.parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

Expected<std::string, FileRefusal> read_confined_file(const fs::path& folder,
                                                      std::string_view path) {
    auto place = locate(folder, path);
    if (!place) return unexpected(std::move(place.error()));
    struct stat st {};
    if (int error = target_status(*place, st)) return unexpected(failed(error));
    if (S_ISLNK(st.st_mode)) return unexpected(outside());
    if (S_ISDIR(st.st_mode)) return unexpected(failed(EISDIR));

    // O_NONBLOCK: a FIFO must not hold the handler thread.
    Fd file(::openat(place->parent.get(), place->name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return unexpected(errno == ELOOP ? outside() : failed(errno));
    if (::fstat(file.get(), &st) != 0) return unexpected(failed(errno));
    if (S_ISDIR(st.st_mode)) return unexpected(failed(EISDIR));
    if (!S_ISREG(st.st_mode)) return unexpected(failed(EINVAL));

    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(failed(errno));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_valid_utf8(content))
        return unexpected(
            FileRefusal{FileRefusal::Kind::Failed, "stream did not contain valid UTF-8"});
    return content;
}

Expected<Ok, FileRefusal> write_confined_file(const fs::path& folder, std::string_view path,
                                              std::string_view content) {
    auto place = locate(folder, path);
    if (!place) {
        // A folder on the way that cannot be opened leaves a new file, and a
        // new file named relatively is refused like the one of an existing folder.
        if (place.error().kind == FileRefusal::Kind::Failed && fs::path(path).is_relative())
            return unexpected(outside());
        return unexpected(std::move(place.error()));
    }
    if (place->name.empty()) return unexpected(failed(EISDIR));
    struct stat st {};
    if (int error = target_status(*place, st)) {
        if (error != ENOENT) return unexpected(failed(error));
        // A new file is accepted only under a plain absolute path.
        if (place->relative || place->had_parent_dirs) return unexpected(outside());
    } else if (S_ISLNK(st.st_mode)) {
        return unexpected(outside());
    }

    Fd file(::openat(place->parent.get(), place->name.c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file.valid()) return unexpected(errno == ELOOP ? outside() : failed(errno));
    if (::fstat(file.get(), &st) != 0) return unexpected(failed(errno));
    if (!S_ISREG(st.st_mode)) return unexpected(failed(EINVAL));
    if (::ftruncate(file.get(), 0) != 0) return unexpected(failed(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(failed(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (int error = file.close()) return unexpected(failed(error));
    return Ok{};
}

}  // namespace zorv
