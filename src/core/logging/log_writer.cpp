/*
 * Appends log lines to files, each through its own buffer, with a bounded number open at once.
 * files_ maps a path to its open file and recency_ lists the same paths, latest used first; both
 * must change together. log_drain_loop takes lines from the queue, passes them to LogWriter::write
 * and flushes in quiet spells. Nothing here locks, so a LogWriter must stay on one thread.
 */
#include "core/logging/log_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/app_error.hpp"

namespace zorv {
namespace fs = std::filesystem;

namespace {

std::error_code last_os_error() {
    return {errno, std::system_category()};
}

// Repeats write because one call may take just part of the data. The count is stored on failure
// too, so a caller can keep the unwritten rest. A result of 0 counts as an I/O error; retrying it
// could loop forever.
Expected<Ok, std::error_code> write_all(int fd, std::string_view data, std::size_t* written_out) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *written_out = done;
            return unexpected(n < 0 ? last_os_error() : std::make_error_code(std::errc::io_error));
        }
        done += static_cast<std::size_t>(n);
    }
    *written_out = done;
    return Ok{};
}

}  // namespace

// Owns the descriptor. The destructor closes it without flushing, so the buffer must be flushed
// before the object goes.
struct LogWriter::OpenFile {
    explicit OpenFile(int fd) : fd(fd) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Writes out the buffer; what could not be written stays in it.
    Expected<Ok, std::error_code> flush() {
        std::size_t written = 0;
        auto result = write_all(fd, buffer, &written);
        // If 60 of 100 bytes went out before an error, the last 40 stay and the next flush starts
        // with them, so nothing is written twice.
        buffer.erase(0, written);
        return result;
    }

    int fd;
    std::string buffer;
    // Bytes in the file plus those still buffered, so the size limit is judged without a flush.
    std::uint64_t size = 0;
    // This file's node in recency_, which stays valid when splice moves it to the front.
    std::list<std::string>::iterator recency;
};

fs::path rotated_log_path(const fs::path& path, std::size_t n) {
    fs::path rotated = path;
    rotated += "." + std::to_string(n);
    return rotated;
}

LogWriter::LogWriter(LoggerConfig config) : config_(std::move(config)) {}

LogWriter::~LogWriter() {
    close_all();
}

// Enters the file in both tables only once it is open, so a failure leaves them as they were. The
// returned pointer holds until that file is closed.
Expected<LogWriter::OpenFile*, std::error_code> LogWriter::open(const std::string& path) {
    // The system calls would silently cut the path at a NUL and write elsewhere.
    if (path.find('\0') != std::string::npos)
        return unexpected(std::make_error_code(std::errc::invalid_argument));
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) return unexpected(error);
    }
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return unexpected(last_os_error());

    auto file = std::make_unique<OpenFile>(fd);
    struct stat status {};
    if (::fstat(fd, &status) == 0) file->size = static_cast<std::uint64_t>(status.st_size);
    file->buffer.reserve(config_.write_buffer_bytes);
    recency_.push_front(path);
    file->recency = recency_.begin();
    OpenFile* opened = file.get();
    files_.emplace(path, std::move(file));

    // The file just opened is at the front, so it is never the one closed.
    std::size_t limit = std::max<std::size_t>(config_.max_open_files, 1);
    while (files_.size() > limit) close(files_.find(recency_.back()));
    return opened;
}

void LogWriter::close(FileTable::iterator entry) {
    (void)entry->second->flush();
    // The list node goes first, while the entry still holds its iterator; erasing the entry then
    // closes the descriptor.
    recency_.erase(entry->second->recency);
    files_.erase(entry);
}

Expected<Ok, std::error_code> LogWriter::write(const LogLine& line) {
    std::string path = line.path.string();
    OpenFile* file = nullptr;
    if (auto found = files_.find(path); found != files_.end()) {
        file = found->second.get();
        recency_.splice(recency_.begin(), recency_, file->recency);
    } else {
        auto opened = open(path);
        if (!opened) return unexpected(opened.error());
        file = *opened;
    }

    const std::string& text = line.text;
    std::size_t capacity = config_.write_buffer_bytes;
    // With a capacity of 100 and 80 bytes buffered, a line of 30 sends the 80 out first. If that
    // fails the new line is not taken, so the buffer stays within its capacity.
    if (file->buffer.size() + text.size() > capacity) {
        if (auto flushed = file->flush(); !flushed) return flushed;
    }
    // A line that would fill the whole buffer goes straight to the file. Any earlier text was
    // flushed above, so the order of lines holds.
    if (text.size() >= capacity) {
        std::size_t written = 0;
        if (auto direct = write_all(file->fd, text, &written); !direct) return direct;
    } else {
        file->buffer += text;
    }

    file->size += text.size();
    // Tested after the line is added, so the line that reaches the limit still belongs to the old
    // file.
    if (file->size >= config_.max_file_bytes) return rotate(files_.find(path));
    return Ok{};
}

Expected<Ok, std::error_code> LogWriter::rotate(FileTable::iterator entry) {
    // A copy, because close destroys the entry and its key.
    fs::path path = entry->first;
    close(entry);
    std::size_t keep = config_.max_rotated_files;
    if (keep == 0) return Ok{};  // the next line reopens the same file and appends

    std::error_code ignored;
    fs::remove(rotated_log_path(path, keep), ignored);
    // Runs from the oldest down so that no file overwrites one still to be moved. With keep = 3,
    // ".3" is removed, ".2" becomes ".3" and ".1" becomes ".2", which frees ".1" for the current
    // file. With keep = 1 the loop does not run.
    for (std::size_t n = keep; n >= 2; --n) {
        fs::path older = rotated_log_path(path, n - 1);
        if (fs::exists(older, ignored)) fs::rename(older, rotated_log_path(path, n), ignored);
    }
    if (fs::exists(path, ignored)) {
        std::error_code error;
        fs::rename(path, rotated_log_path(path, 1), error);
        // The file then stays under its own name; the next line reopens it, finds it over the
        // limit through fstat and tries to rotate again.
        if (error) return unexpected(error);
    }
    return Ok{};
}

void LogWriter::flush_buffers() {
    for (auto& [path, file] : files_) (void)file->flush();
}

void LogWriter::flush_all() {
    flush_buffers();
    // fsync covers just what write has handed to the system, so the buffers must be flushed before
    // it.
    for (auto& [path, file] : files_) ::fsync(file->fd);
}

void LogWriter::close_all() {
    flush_buffers();
    files_.clear();
    recency_.clear();
}

void log_drain_loop(LogQueue& queue, const LoggerConfig& config, const LineSink& errors) {
    using namespace std::chrono;
    // Capped so the deadline stays representable; a quiet spell that long flushes anyway.
    constexpr std::uint64_t kLongestIntervalMs = 1000ull * 60 * 60 * 24 * 365;
    // The lower bound of 1 ms keeps an interval of 0 from turning the wait on an empty queue into
    // a busy loop.
    const milliseconds interval(
        std::clamp<std::uint64_t>(config.flush_interval_ms, 1, kLongestIntervalMs));
    LogWriter writer(config);
    for (;;) {
        // The deadline starts anew after each item, so Timeout means a whole interval without a
        // line; under steady traffic a buffer goes out when the next line no longer fits.
        auto received = queue.receive_until(steady_clock::now() + interval);
        switch (received.status) {
            case LogQueue::Status::Item:
                // A failed write is reported and the loop goes on, so one bad path does not stop
                // the other files.
                if (auto written = writer.write(*received.item); !written)
                    errors(fmt::format("zorv-logger: write failed: {}",
                                       os_error_text(written.error())));
                break;
            case LogQueue::Status::Timeout:
                writer.flush_buffers();
                break;
            case LogQueue::Status::Closed:
                // Closed comes only once the queue is empty, so every accepted line has been
                // through write. The sync needs open descriptors and must come before close_all.
                writer.flush_buffers();
                if (config.sync_on_stop) writer.flush_all();
                writer.close_all();
                return;
        }
    }
}

}  // namespace zorv
