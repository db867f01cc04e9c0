/*
 * Writes request bodies to nameless temporary files and reads them back, refusing whatever the
 * descriptors, the bound or the disks cannot take. A body of known length passes admit() first,
 * and the claim from there goes into create(); any other starts with an empty claim that append()
 * grows. The Files share the atomic on_disk_, which append() raises before writing and ~File()
 * lowers by that File's own count.
 */
#include "vadu_local/http/body_files.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace zorv::vadu {

namespace {

// The name a file is created under where it cannot be created unlinked;
// nothing else in the folder starts so.
constexpr std::string_view kNamedPrefix = ".vadu-local-body-";

}  // namespace

BodyFiles::BodyFiles(Settings settings, Descriptors& descriptors, DiskReserve& reserve,
                     LogThrottle& log)
    : settings_(std::move(settings)), descriptors_(descriptors), reserve_(reserve), log_(log) {
    // A folder that cannot be opened gives an empty range, so the store then starts without this
    // sweep.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(settings_.folder, ignored)) {
        if (entry.path().filename().string().starts_with(kNamedPrefix))
            std::filesystem::remove(entry.path(), ignored);
    }
}

int BodyFiles::open_unlinked(int& code) const {
    int fd;
    do {
        fd = ::open(settings_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // A file system without unlinked files: a name, gone at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        // Other errors are handed up as they are; create() tells EMFILE and ENFILE from a disk's
        // failure by this code.
        code = errno;
        return -1;
    }
    std::string name = (settings_.folder / (std::string(kNamedPrefix) + "XXXXXX")).string();
    // mkostemp writes the chosen name over the Xs in place, so `name` is then the one to unlink.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        code = errno;
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

Expected<DiskReserve::Claim, BodyRefusal> BodyFiles::admit(std::size_t bytes) {
    // Only looks for room: the descriptor is taken in create(), which can therefore still refuse a
    // body admitted here.
    if (!descriptors_.room_for_a_body())
        return unexpected(refused(short_of_descriptors(descriptors_)));
    auto claim = reserve_.claim(bytes);
    if (!claim) return unexpected(refused(disk_short(claim.error())));
    return std::move(*claim);
}

std::optional<BodyRefusal> BodyFiles::fit_record(DiskReserve::Claim& claim,
                                                 std::uint64_t record_bytes) {
    auto short_disk = claim.record_is(record_bytes);
    if (!short_disk) return std::nullopt;
    return refused(record_disk_short(*short_disk, record_bytes));
}

// The claim comes by value, so a refusal here ends it and its space goes back to the reserve.
Expected<std::unique_ptr<BodyFiles::File>, BodyRefusal> BodyFiles::create(
    DiskReserve::Claim claim) {
    auto descriptor = descriptors_.take_for_a_body();
    if (!descriptor) return unexpected(refused(short_of_descriptors(descriptors_)));
    int code = 0;
    const int fd = open_unlinked(code);
    if (fd < 0) {
        // The process or the system is out of descriptors: no disk's fault.
        if (code == EMFILE || code == ENFILE)
            return unexpected(refused(short_of_descriptors(descriptors_, code)));
        return unexpected(refused(not_written(code, settings_.folder)));
    }
    return std::unique_ptr<File>(new File(*this, fd, std::move(*descriptor), std::move(claim)));
}

BodyFiles::File::~File() {
    ::close(fd_);
    // Lowered after the close, so the bound does not let new bytes in on account of a file still
    // open.
    files_.on_disk_.fetch_sub(counted_);
}

std::optional<BodyRefusal> BodyFiles::File::append(std::string_view first,
                                                   std::string_view second) {
    const std::size_t bytes = first.size() + second.size();
    const std::size_t limit = files_.settings_.limit;
    std::size_t on_disk = files_.on_disk_.load();
    do {
        // Capping on_disk at the limit keeps the subtraction from wrapping. With a limit of 100
        // and 90 on disk, 10 bytes pass and 11 are refused. When another File changes the count
        // first, the exchange reloads on_disk and the check runs again.
        if (bytes > limit - std::min(on_disk, limit)) return files_.refused(past_the_bound(limit));
    } while (!files_.on_disk_.compare_exchange_weak(on_disk, on_disk + bytes));
    // Noted before anything below can fail, so ~File() takes off exactly what was added, even for
    // a refused write.
    counted_ += bytes;
    // A body whose length was not announced claims what comes of it.
    if (claim_.to_come() < bytes) {
        // With 100 claimed and 70 written, 30 are to come; appending 40 grows the claim to 110,
        // which leaves the 40 needed.
        if (auto short_disk = claim_.grow_to(files_.reserve_, size_ + bytes))
            return files_.refused(disk_short(*short_disk));
    }
    // One call: a copy into the page cache. A short write (the disk
    // filling) is tried once more, to hear why.
    std::array<iovec, 2> parts{iovec{const_cast<char*>(first.data()), first.size()},
                               iovec{const_cast<char*>(second.data()), second.size()}};
    std::size_t left = bytes;
    iovec* next = parts.data();
    int count = 2;
    while (left > 0) {
        // Skips empty parts. As `left` is above zero, a part with bytes is still ahead, so this
        // cannot run past the array.
        while (next->iov_len == 0) {
            ++next;
            --count;
        }
        const ssize_t wrote = ::writev(fd_, next, count);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero sets no errno, so it is reported as a full disk instead of being tried
        // forever.
        if (wrote <= 0)
            return files_.refused(not_written(wrote < 0 ? errno : ENOSPC, files_.settings_.folder));
        auto done = static_cast<std::size_t>(wrote);
        size_ += done;
        left -= done;
        claim_.wrote(done);
        // Moves past what was written: for parts of 10 and 20 and a write of 14, the first is used
        // up and the second starts 4 bytes in with 16 left.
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
    // Reserved before the resize, so the padding is there as spare capacity without a second
    // allocation.
    body.reserve(size_ + kReadPadding);
    body.resize(size_);
    std::size_t at = 0;
    while (at < size_) {
        const ssize_t got = ::pread(fd_, body.data() + at, size_ - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ends before size_, reported as EIO since errno says nothing then.
        if (got <= 0) return unexpected(std::generic_category().message(got < 0 ? errno : EIO));
        at += static_cast<std::size_t>(got);
    }
    return body;
}

}  // namespace zorv::vadu
