/*
 * Adds sections to the end of a flow file without rewriting it, and keeps a record of how the file
 * stood after the last write. written_whole makes that record after a full write, is_as_written
 * compares an opened file with it, and append_in_place writes at the offsets it holds.
 * append_in_place does not repeat the comparison, so is_as_written must have returned true for the
 * same opened file first.
 */
#include "ai/flow_written_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zorv {

namespace {

// Bounds both the bytes is_as_written reads back and the tail kept in memory, however long the
// file grows.
constexpr std::size_t kTailBytes = 256;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Takes over the status fields only; the caller must bring header and tail into step with them.
void note_status(WrittenFlowFile& written, const struct stat& st) {
    written.device = st.st_dev;
    written.inode = st.st_ino;
    written.size = st.st_size;
    written.modified = st.st_mtim;
    written.changed = st.st_ctim;
}

// pread may return fewer bytes than asked, so the loop goes on from `done`. Reaching the end of
// the file early counts as failure, and a size of 0 succeeds with an empty `out`.
bool read_exactly(int fd, std::string& out, std::size_t size, off_t offset) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_exactly(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, yet append_in_place builds its error from errno.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

#ifdef ZORV_FLOW_TEST_SEAMS
std::function<void(const std::filesystem::path&)>& after_in_place_write() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}
#endif

}  // namespace

#ifdef ZORV_FLOW_TEST_SEAMS
void set_after_in_place_write_for_tests(std::function<void(const std::filesystem::path&)> hook) {
    after_in_place_write() = std::move(hook);
}
#endif

// `text` must begin with the header that render_flow_header gives for this same flow, since the
// body is found by that header's length.
WrittenFlowFile written_whole(const Flow& flow, std::string_view text, const struct stat& st) {
    WrittenFlowFile written;
    written.number = flow.number;
    note_status(written, st);
    written.header = render_flow_header(flow);
    // The 10 is the length of "\nUpdated: ", so updated_at points at the first character of the
    // time.
    written.updated_at = written.header.find("\nUpdated: ") + 10;
    // The tail stays clear of the header, whose Updated time changes in place.
    const std::string_view body = text.substr(written.header.size());
    // A body of 300 bytes leaves its last 256 here; one of 40 bytes is kept whole.
    written.tail = std::string(body.substr(body.size() - std::min(body.size(), kTailBytes)));
    return written;
}

bool is_as_written(const OpenedFlowFile& opened, const WrittenFlowFile& written) {
    const struct stat& st = opened.file.status;
    // The status comes first, so a mismatch costs no reads. The change time matters beside the
    // modification time because a program can set the latter back, but not the former.
    if (!opened.writable || st.st_dev != written.device || st.st_ino != written.inode ||
        st.st_nlink != 1 || st.st_size != written.size ||
        !same_time(st.st_mtim, written.modified) || !same_time(st.st_ctim, written.changed))
        return false;
    const int fd = opened.file.handle.get();
    std::string bytes;
    // Bytes between header and tail are not compared. With a size of 1000 and a tail of 256, the
    // second read starts at 744.
    return read_exactly(fd, bytes, written.header.size(), 0) && bytes == written.header &&
           read_exactly(fd, bytes, written.tail.size(),
                        written.size - static_cast<off_t>(written.tail.size())) &&
           bytes == written.tail;
}

FlowResult<InPlaceWrite> append_in_place(const OpenedFlowFile& opened, WrittenFlowFile& written,
                                         std::string_view sections, std::string_view updated) {
    const int fd = opened.file.handle.get();
    // Both old values are saved before the first write, because take_back needs them to restore
    // the file.
    const off_t old_size = written.size;
    const std::string old_updated = written.header.substr(written.updated_at, updated.size());
    const auto at_updated = static_cast<off_t>(written.updated_at);
    // Results are ignored here because the caller already has an outcome to report.
    const auto take_back = [&] {
        (void)!::ftruncate(fd, old_size);
        (void)!write_exactly(fd, old_updated, at_updated);
        (void)!::fdatasync(fd);
    };
    // The steps stop at the first failure, so the old time stays untouched when the sections
    // cannot be written.
    if (!write_exactly(fd, sections, old_size) || !write_exactly(fd, updated, at_updated) ||
        ::fdatasync(fd) != 0) {
        // errno is saved first, as the calls in take_back may overwrite it.
        const std::error_code error{errno, std::generic_category()};
        take_back();
        return unexpected(flow_os_failure(error));
    }
#ifdef ZORV_FLOW_TEST_SEAMS
    if (after_in_place_write()) after_in_place_write()(opened.path);
#endif
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unexpected(flow_os_failure({errno, std::generic_category()}));
    // Another writer may have put a file of its own at the name since the
    // open; this narrows that race, it cannot close it.
    struct stat at_name {};
    if (st.st_nlink == 0 || ::stat(opened.path.c_str(), &at_name) != 0 ||
        at_name.st_dev != st.st_dev || at_name.st_ino != st.st_ino) {
        // The descriptor still refers to the file that was opened, so a different file now at the
        // path is not touched.
        take_back();
        return InPlaceWrite::LostName;
    }
    // A writer that truncates the file and writes it again from an earlier
    // read drops the sections, or the part of them it had not read.
    if (st.st_size != old_size + static_cast<off_t>(sections.size())) {
        // With an old size of 1000 and 80 bytes of sections, any size but 1080 ends here.
        take_back();
        return InPlaceWrite::SizeChanged;
    }
    // The record changes only from here on, after the checks have passed. The new time has the old
    // one's length, so updated_at and the header's length stay valid.
    note_status(written, st);
    written.header.replace(written.updated_at, updated.size(), updated);
    // The new tail comes from memory, without reading the file: 256 old bytes and 80 new ones make
    // 336, of which the last 256 stay.
    std::string tail = written.tail;
    tail += sections;
    written.tail = tail.substr(tail.size() - std::min(tail.size(), kTailBytes));
    return InPlaceWrite::Written;
}

}  // namespace zorv
