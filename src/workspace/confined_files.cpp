#include "workspace/confined_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/app_error.hpp"
#include "core/file_io.hpp"
#include "core/utf8.hpp"
#include "server/data_disk_floor.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

FileRefusal outside() {
    return {FileRefusal::Kind::Outside, {}};
}

FileRefusal failed(int error) {
    return {FileRefusal::Kind::Failed,
            os_error_text(std::error_code(error, std::system_category()))};
}

FileRefusal too_large(std::uint64_t size, std::uint64_t max_bytes) {
    return {FileRefusal::Kind::Failed,
            fmt::format("file is too large to open: {} bytes, more than the limit of {} bytes",
                        size, max_bytes)};
}

// The checked place of a requested path: the open folder that holds the
// target and the target's name in it (empty: the confining folder itself).
struct Place {
    FileHandle parent;
    std::string name;
    bool relative = false;         // the request named it relative to the folder
    bool had_parent_dirs = false;  // the request's path held ".."
};

// Opens each folder below `root` along `dirs` without following links.
Expected<FileHandle, FileRefusal> open_folders(const fs::path& root,
                                               const std::vector<std::string>& dirs) {
    FileHandle dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return unexpected(outside());
    for (const std::string& name : dirs) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return unexpected(failed(errno));
        if (S_ISLNK(st.st_mode)) return unexpected(outside());
        FileHandle next(
            ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

// A new file beside the target, written in full and flushed before it is
// renamed over the target, so a reader or a concurrent save sees the old text
// or a new one whole, never a mix. Removed again unless kept.
class TempFile {
  public:
    // errno on failure.
    static Expected<TempFile, int> create(int folder, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".save-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)) + ".tmp";
            FileHandle fd(::openat(folder, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd.valid()) return TempFile(folder, std::move(name), std::move(fd));
            if (errno != EEXIST) return unexpected(errno);
        }
        return unexpected(EEXIST);
    }

    TempFile(TempFile&& other) noexcept
        : folder_(other.folder_),
          name_(std::move(other.name_)),
          fd_(std::move(other.fd_)),
          kept_(std::exchange(other.kept_, true)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
    }

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // Flushes the text to the disk and closes; errno on failure.
    int finish() {
        if (::fsync(fd_.get()) != 0) return errno;
        return fd_.close();
    }
    void keep() { kept_ = true; }

  private:
    TempFile(int folder, std::string name, FileHandle fd)
        : folder_(folder), name_(std::move(name)), fd_(std::move(fd)) {}
    int folder_;
    std::string name_;
    FileHandle fd_;
    bool kept_ = false;
};

}  // namespace

Expected<std::string, FileRefusal> read_confined_file(const fs::path& folder, std::string_view path,
                                                      std::uint64_t max_bytes) {
    auto place = locate(folder, path);
    if (!place) return unexpected(std::move(place.error()));
    struct stat st {};
    if (int error = target_status(*place, st)) return unexpected(failed(error));
    if (S_ISLNK(st.st_mode)) return unexpected(outside());
    if (S_ISDIR(st.st_mode)) return unexpected(failed(EISDIR));

    // O_NONBLOCK: a FIFO must not hold the handler thread.
    FileHandle file(::openat(place->parent.get(), place->name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return unexpected(errno == ELOOP ? outside() : failed(errno));
    if (::fstat(file.get(), &st) != 0) return unexpected(failed(errno));
    if (S_ISDIR(st.st_mode)) return unexpected(failed(EISDIR));
    if (!S_ISREG(st.st_mode)) return unexpected(failed(EINVAL));
    // A second name may lie outside the folder: the file is not ours to show.
    if (st.st_nlink > 1) return unexpected(outside());
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return unexpected(too_large(st.st_size, max_bytes));

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(failed(errno));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        // The file grew while it was read.
        if (content.size() > max_bytes) return unexpected(too_large(content.size(), max_bytes));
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
    std::optional<mode_t> kept_mode;  // none: a new file
    if (int error = target_status(*place, st)) {
        if (error != ENOENT) return unexpected(failed(error));
        // A new file is accepted only under a plain absolute path.
        if (place->relative || place->had_parent_dirs) return unexpected(outside());
    } else if (S_ISLNK(st.st_mode)) {
        return unexpected(outside());
    } else {
        // The target is opened for writing only to learn that it may be
        // written (a read-only file fails, a FIFO answers at once); the text
        // goes to a file of its own that then replaces it.
        FileHandle target(::openat(place->parent.get(), place->name.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!target.valid()) return unexpected(errno == ELOOP ? outside() : failed(errno));
        if (::fstat(target.get(), &st) != 0) return unexpected(failed(errno));
        if (S_ISDIR(st.st_mode)) return unexpected(failed(EISDIR));
        if (!S_ISREG(st.st_mode)) return unexpected(failed(EINVAL));
        if (st.st_nlink > 1) return unexpected(outside());
        kept_mode = st.st_mode & 07777;
    }

    // The new text and the file it replaces are both on disk until the rename.
    auto room = DataDiskFloor::process().reserve_in(place->parent.get(),
                                                    disk_cost_of_write(content.size()));
    if (!room) return unexpected(FileRefusal{FileRefusal::Kind::NoRoom, std::move(room.error())});
    auto temp = TempFile::create(place->parent.get(), kept_mode ? 0600 : 0644);
    if (!temp) return unexpected(failed(temp.error()));
    if (kept_mode && ::fchmod(temp->fd(), *kept_mode) != 0) return unexpected(failed(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(temp->fd(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(failed(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (int error = temp->finish()) return unexpected(failed(error));
    if (::renameat(place->parent.get(), temp->name().c_str(), place->parent.get(),
                   place->name.c_str()) != 0)
        return unexpected(failed(errno));
    temp->keep();
    // The new name lasts a crash only once the folder is flushed too; a
    // failure here leaves the saved text in place, so it is not reported.
    FileHandle dir(::openat(place->parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return Ok{};
}

}  // namespace zorv
