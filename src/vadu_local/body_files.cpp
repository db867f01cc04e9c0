#include "vadu_local/body_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// What a body of `expected` bytes, `written` of them on disk, still claims:
// the rest of itself, and its record's copies.
std::uint64_t claim_of(std::size_t expected, std::size_t written) {
    return (BodyFiles::kRecordCopies + 1) * std::uint64_t{expected} - written;
}

// Whether two folders are on different file systems; not when either is
// unknown, as the bodies' folder then stands for both.
bool on_other_disks(const std::filesystem::path& one, const std::filesystem::path& other) {
    if (one.empty() || other.empty()) return false;
    struct stat a {};
    struct stat b {};
    if (::stat(one.c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0) return false;
    return a.st_dev != b.st_dev;
}

}  // namespace

BodyFiles::BodyFiles(Settings settings, Descriptors& descriptors, LogThrottle& log)
    : settings_(std::move(settings)),
      database_disk_apart_(on_other_disks(settings_.folder, settings_.database_folder)),
      descriptors_(descriptors),
      log_(log) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(settings_.folder, ignored)) {
        if (entry.path().filename().string().starts_with(kNamedPrefix))
            std::filesystem::remove(entry.path(), ignored);
    }
}

BodyFiles::Refusal BodyFiles::refused(Refusal refusal) {
    using Kind = Refusal::Kind;
    const char* key = "";
    std::string where;
    switch (refusal.kind) {
        case Kind::PastTheBound:
            key = "bound";
            break;
        case Kind::DiskKept:
            key = "disk kept";
            where = fmt::format(" (in {})", refusal.folder.string());
            break;
        case Kind::Descriptors:
            key = "descriptors";
            break;
        case Kind::Failed:
            key = "disk";
            where = fmt::format(" (in {})", settings_.folder.string());
            break;
    }
    const std::string text =
        refusal.kind == Kind::Failed
            ? fmt::format("a request's body could not be written to disk as it came: {}{}",
                          refusal.cause, where)
            : fmt::format("a request's body was refused: {}{}", refusal.cause, where);
    log_.log(refusal.kind == Kind::Failed ? fmt::format("{}: {}", key, refusal.cause) : key, text);
    return refusal;
}

int BodyFiles::open_unlinked(int& code) const {
    int fd;
    do {
        fd = ::open(settings_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // A file system without unlinked files: a name, gone at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        code = errno;
        return -1;
    }
    std::string name = (settings_.folder / (std::string(kNamedPrefix) + "XXXXXX")).string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        code = errno;
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

std::optional<std::uint64_t> BodyFiles::free_space(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
    return std::uint64_t{disk.f_bavail} * disk.f_frsize;
}

std::optional<BodyFiles::Refusal> BodyFiles::claim_disk(std::uint64_t claim,
                                                        std::uint64_t records) {
    const std::uint64_t claimed = claimed_.fetch_add(claim) + claim;
    const std::uint64_t for_records = records_claimed_.fetch_add(records) + records;
    // What one disk must keep free; none when it does, or when its free
    // space cannot be read (a guard acts on what it measured: that disk is
    // left to refuse the bytes itself).
    struct Short {
        const std::filesystem::path* folder;
        std::uint64_t free;
        std::uint64_t kept;
        const char* for_what;
    };
    auto short_of = [](const std::filesystem::path& folder, std::uint64_t kept,
                       const char* for_what) -> std::optional<Short> {
        const auto free = free_space(folder);
        if (!free || *free >= kept) return std::nullopt;
        return Short{&folder, *free, kept, for_what};
    };
    std::optional<Short> disk;
    if (!database_disk_apart_) {
        disk = short_of(settings_.folder, claimed + settings_.kept_free,
                        "the bodies being received, the records they carry and the database's "
                        "other writes");
    } else {
        // The bodies' own bytes land in their folder; the records they carry,
        // and the other writes, on the database's disk.
        // (Read apart from the records' claim, the two may cross.)
        const std::uint64_t to_come = claimed > for_records ? claimed - for_records : 0;
        disk = short_of(settings_.folder, to_come, "the bodies being received");
        if (!disk)
            disk = short_of(settings_.database_folder, for_records + settings_.kept_free,
                            "the records the bodies being received carry and the database's "
                            "other writes");
    }
    if (!disk) return std::nullopt;
    claimed_.fetch_sub(claim);
    records_claimed_.fetch_sub(records);
    return refused({Refusal::Kind::DiskKept,
                    fmt::format("too little free disk space for the request's body: {} bytes are "
                                "free, and {} are kept for {}",
                                disk->free, disk->kept, disk->for_what),
                    *disk->folder});
}

BodyFiles::Refusal BodyFiles::short_of_descriptors() const {
    return {
        Refusal::Kind::Descriptors,
        fmt::format("too few file descriptors are left for the request's body: {} of {} are "
                    "open, and {} are kept for connections and the database",
                    descriptors_.in_use(), descriptors_.limit(), descriptors_.kept_from_bodies())};
}

std::optional<BodyFiles::Refusal> BodyFiles::admit(std::size_t bytes) {
    if (!descriptors_.room_for_a_body()) return refused(short_of_descriptors());
    const std::uint64_t claim = claim_of(bytes, 0);
    const std::uint64_t records = kRecordCopies * std::uint64_t{bytes};
    auto refusal = claim_disk(claim, records);
    if (!refusal) {  // claimed once its bytes come
        claimed_.fetch_sub(claim);
        records_claimed_.fetch_sub(records);
    }
    return refusal;
}

Expected<std::unique_ptr<BodyFiles::File>, BodyFiles::Refusal> BodyFiles::create(
    std::size_t expected) {
    auto descriptor = descriptors_.take_for_a_body();
    if (!descriptor) return unexpected(refused(short_of_descriptors()));
    int code = 0;
    const int fd = open_unlinked(code);
    if (fd < 0) {
        // The process or the system is out of descriptors: no disk's fault.
        if (code == EMFILE || code == ENFILE)
            return unexpected(refused(
                {Refusal::Kind::Descriptors,
                 fmt::format("too few file descriptors are left for the request's body ({})",
                             errno_text(code))}));
        return unexpected(refused({Refusal::Kind::Failed, errno_text(code)}));
    }
    return std::unique_ptr<File>(new File(*this, fd, std::move(*descriptor), expected));
}

BodyFiles::File::~File() {
    ::close(fd_);
    files_.on_disk_.fetch_sub(counted_);
    files_.claimed_.fetch_sub(claimed_);
    files_.records_claimed_.fetch_sub(records_claimed_);
}

std::optional<BodyFiles::Refusal> BodyFiles::File::append(std::string_view first,
                                                          std::string_view second) {
    const std::size_t bytes = first.size() + second.size();
    std::size_t on_disk = files_.on_disk_.load();
    do {
        if (bytes > files_.settings_.limit - std::min(on_disk, files_.settings_.limit))
            return files_.refused(
                {Refusal::Kind::PastTheBound,
                 fmt::format("the request bodies being received fill the room on disk kept for "
                             "them (--max-disk-body-bytes, {} bytes)",
                             files_.settings_.limit)});
    } while (!files_.on_disk_.compare_exchange_weak(on_disk, on_disk + bytes));
    counted_ += bytes;
    // A body without a length claims what has come of it.
    const std::size_t expected = std::max(expected_, size_ + bytes);
    const std::uint64_t claim = claim_of(expected, size_);
    const std::uint64_t records = kRecordCopies * std::uint64_t{expected};
    if (auto refusal = files_.claim_disk(claim - claimed_, records - records_claimed_))
        return refusal;
    expected_ = expected;
    claimed_ = claim;
    records_claimed_ = records;
    // One call brings what the connection's buffer gathered: a copy into
    // the page cache. A short write (the disk filling) is tried once more,
    // to hear why.
    std::array<iovec, 2> parts{iovec{const_cast<char*>(first.data()), first.size()},
                               iovec{const_cast<char*>(second.data()), second.size()}};
    std::size_t left = bytes;
    iovec* next = parts.data();
    int count = 2;
    while (left > 0) {
        while (next->iov_len == 0) {
            ++next;
            --count;
        }
        const ssize_t wrote = ::writev(fd_, next, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0)
            return files_.refused({Refusal::Kind::Failed, errno_text(wrote < 0 ? errno : ENOSPC)});
        auto done = static_cast<std::size_t>(wrote);
        size_ += done;
        left -= done;
        claimed_ -= done;
        files_.claimed_.fetch_sub(done);
        for (; done > 0 && count > 0; ++next, --count) {
            const std::size_t step = std::min(done, next->iov_len);
            next->iov_base = static_cast<char*>(next->iov_base) + step;
            next->iov_len -= step;
            done -= step;
            if (next->iov_len > 0) break;
        }
    }
    return std::nullopt;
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
