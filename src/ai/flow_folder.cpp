/*
 * Maps a context to its folder and numbered files, and reads and writes those files whole. Paths
 * are built from names that `check_context_names` has accepted, and the current flow is found by
 * listing the folder for the highest number, so no counter is stored anywhere. Reading goes from
 * an opened handle to bytes, then to UTF-8 text, then to a parsed flow; writing goes from rendered
 * text through a disk reservation and folder creation to an atomic file write. Failures come back
 * as `FlowError`, with marks such as `no_room` and `not_regular` that let a caller choose another
 * course.
 */
#include "ai/flow_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/app_error.hpp"
#include "core/utf8.hpp"

namespace zorv {

namespace fs = std::filesystem;

// Carries the system's text only; a caller that needs a mark on the error adds it, as
// `open_flow_file` does for a directory.
FlowError flow_os_failure(const std::error_code& error) {
    return FlowError{os_error_text(error)};
}

// The caller must keep the returned reservation alive until its write is done. A refusal is marked
// `no_room`, which sets it apart from a write that failed.
FlowResult<DataDiskFloor::Reservation> reserve_flow_room(const fs::path& folder,
                                                         std::uint64_t bytes) {
    auto reserved = DataDiskFloor::process().reserve(folder, disk_cost_of_write(bytes));
    if (reserved) return std::move(*reserved);
    FlowError error{std::move(reserved.error())};
    error.no_room = true;
    return unexpected(std::move(error));
}

FlowResult<Ok> check_context_names(std::string_view context_type, std::string_view context_id) {
    if (is_flow_folder_name(context_type) && is_flow_folder_name(context_id)) return Ok{};
    return unexpected(
        FlowError{"Invalid flow context: the context type and id must each name "
                  "one folder"});
}

// A name must stay one path component: a slash would add levels or, in front, make the path
// absolute, and "." or ".." would lead to another folder. A zero byte, refused with the other
// control characters, would end the path early in system calls.
bool is_flow_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // Compared as unsigned, since a plain char may be signed: the bytes of "é" would then be
        // negative, fall below 0x20 and be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

fs::path tenant_flows_root(const fs::path& data_folder, std::string_view tenant) {
    return data_folder / "flows" / fs::path(tenant);
}

// Joining with an absolute path would drop `root` altogether. Names accepted by
// `check_context_names` hold no slash, so check them before using the path.
fs::path flow_folder_path(const fs::path& root, std::string_view context_type,
                          std::string_view context_id) {
    return root / fs::path(context_type) / fs::path(context_id);
}

fs::path flow_file_path(const fs::path& root, std::string_view context_type,
                        std::string_view context_id, std::uint32_t number) {
    return flow_folder_path(root, context_type, context_id) / fmt::format("{}.md", number);
}

// Reads more spellings than `flow_file_path` writes: "7.md", "007.md" and "+7.md" all give 7,
// while ".md", "-7.md" and "7.txt" give nothing. Such files therefore still hold their number when
// the highest is sought.
std::optional<std::uint32_t> flow_number_of(std::string_view name) {
    if (!name.ends_with(".md")) return std::nullopt;
    name.remove_suffix(3);
    if (name.starts_with('+')) name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so `value` is at most 4294967295 before the next multiplication
        // and cannot overflow 64 bits, however long the name. "4294967296.md" is no flow file.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

FlowResult<std::optional<HighestFlowEntry>> highest_flow_entry(const fs::path& root,
                                                               std::string_view context_type,
                                                               std::string_view context_id) {
    // Bad names give "no flow", not an error, so a caller that must report them checks them first,
    // as `create_flow` does.
    if (!check_context_names(context_type, context_id)) return std::optional<HighestFlowEntry>{};
    fs::path folder = flow_folder_path(root, context_type, context_id);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        // A context without a folder has no flow yet; any other failure
        // could hide existing flows.
        if (error == std::errc::no_such_file_or_directory) return std::optional<HighestFlowEntry>{};
        return unexpected(flow_os_failure(error));
    }
    std::optional<HighestFlowEntry> highest;
    // A failed increment makes the iterator equal to the end, so the loop stops as if the listing
    // were complete; only `error`, tested after the loop, tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        const auto n = flow_number_of(name);
        if (!n || (highest && *n < highest->number)) continue;
        if (highest && *n == highest->number) {
            // The same number twice: the exact name, else the first in byte order.
            const std::string exact = fmt::format("{}.md", *n);
            // Makes the choice independent of the listing's order. With "007.md" held, "+7.md"
            // replaces it because '+' sorts before '0', and "7.md" replaces either and then stays.
            if (highest->name == exact || (name != exact && name > highest->name)) continue;
        }
        highest = HighestFlowEntry{*n, std::move(name)};
    }
    // A partial listing may have missed the highest number, so what was found so far is not
    // returned.
    if (error) return unexpected(flow_os_failure(error));
    return highest;
}

FlowResult<std::optional<std::uint32_t>> highest_flow_number(const fs::path& root,
                                                             std::string_view context_type,
                                                             std::string_view context_id) {
    auto highest = highest_flow_entry(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    if (!*highest) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>((*highest)->number);
}

// Gives 1 for a context without flows, and otherwise one past the highest, so gaps are not filled:
// flows 1 and 5 give 6. Nothing reserves the number; the exclusive write in `create_flow` settles
// who gets it.
FlowResult<std::uint32_t> next_flow_number(const fs::path& root, std::string_view context_type,
                                           std::string_view context_id) {
    auto highest = highest_flow_number(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    if (!*highest) return std::uint32_t{1};
    // Adding 1 here would wrap round to 0.
    if (**highest == UINT32_MAX)
        return unexpected(FlowError{"No flow number is left after 4294967295"});
    return **highest + 1;
}

// Writes a flow's text whole; `placed` receives the status of the file written.
FlowResult<Ok> write_flow_text(const fs::path& root, const Flow& flow, std::string_view text,
                               bool exclusive, struct stat* placed) {
    if (auto names = check_context_names(flow.context_type, flow.context_id); !names) return names;
    const fs::path folder_path = flow_folder_path(root, flow.context_type, flow.context_id);
    // Held until the file is in place: a new file and the one it replaces
    // are both on disk until the rename.
    auto room = reserve_flow_room(folder_path, text.size());
    if (!room) return unexpected(std::move(room.error()));
    // Comes after the reservation, so a write refused for lack of room leaves no new folders
    // behind.
    auto folder = create_folders_flushed(folder_path);
    if (!folder) return unexpected(flow_os_failure(folder.error()));
    fs::path file = flow_file_path(root, flow.context_type, flow.context_id, flow.number);
    auto written = write_file_atomically(
        file, text, exclusive ? WriteMode::CreateNew : WriteMode::Replace, placed);
    if (written) return Ok{};
    // Only an exclusive write gets this message: the number was taken after it was chosen, and the
    // existing file stays.
    if (exclusive && written.error() == std::errc::file_exists)
        return unexpected(FlowError{fmt::format("Flow file exists already: {}", file.string())});
    return unexpected(flow_os_failure(written.error()));
}

// Opens flow `number`'s file, which must be a regular file (links to one are
// followed); never blocks, whatever lies there. "Flow not found: ..." when
// nothing does; marked `not_regular` when something else does.
FlowResult<OpenedFlowFile> open_flow_file(const fs::path& root, std::string_view context_type,
                                          std::string_view context_id, std::uint32_t number,
                                          OpenFor purpose) {
    OpenedFlowFile opened;
    opened.path = flow_file_path(root, context_type, context_id, number);
    // The mark matters to appends: `find_current_flow` passes over an entry marked `not_regular`
    // and uses the next number, while any other error fails the batch.
    const auto fail_not_regular = [&](FlowError error) {
        error.not_regular = true;
        return unexpected(std::move(error));
    };
    const auto not_regular = [&] {
        return fail_not_regular(
            FlowError{fmt::format("Flow file is not a regular file: {}", opened.path.string())});
    };
    // Looked at before it is opened, so that a device is not even opened.
    struct stat st {};
    if (::stat(opened.path.c_str(), &st) != 0) {
        FlowError not_found{
            fmt::format("Flow not found: {}/{}/{}", context_type, context_id, number)};
        // A link leading nowhere (or round in a loop) is there all the same.
        struct stat link {};
        // `stat` follows links and `lstat` does not, so success here means that the name is taken
        // by a link that cannot be resolved.
        if (::lstat(opened.path.c_str(), &link) == 0) return fail_not_regular(std::move(not_found));
        return unexpected(std::move(not_found));
    }
    if (S_ISDIR(st.st_mode))
        return fail_not_regular(flow_os_failure({EISDIR, std::generic_category()}));
    if (!S_ISREG(st.st_mode)) return not_regular();
    auto file = open_regular_file(opened.path, purpose);
    // Set before the second attempt below, so a file opened only for reading after a refused write
    // open keeps `writable` false.
    opened.writable = purpose == OpenFor::ReadingAndWriting && file.has_value();
    // A file that may be read but not written is still replaced whole.
    if (!file && purpose == OpenFor::ReadingAndWriting &&
        (file.error() == std::errc::permission_denied ||
         file.error() == std::errc::read_only_file_system ||
         file.error() == std::errc::text_file_busy))
        file = open_regular_file(opened.path, OpenFor::Reading);
    if (!file) {
        // The entry may have changed since `stat` looked at it, so the open can still find
        // something that is not a regular file.
        if (file.error() == std::errc::invalid_argument) return not_regular();
        return unexpected(flow_os_failure(file.error()));
    }
    opened.file = std::move(*file);
    return opened;
}

// Reads through the handle, not the path, so the bytes come from the file that was opened even if
// another has since been renamed over it.
FlowResult<std::string> read_flow_bytes(const OpenedFlowFile& opened, std::uint64_t max_bytes) {
    auto bytes = read_open_file(opened.file.handle.get(), max_bytes);
    if (!bytes && bytes.error() == std::errc::file_too_large)
        return unexpected(FlowError{
            fmt::format("Flow file is larger than {} bytes: {}", max_bytes, opened.path.string())});
    if (!bytes) return unexpected(flow_os_failure(bytes.error()));
    return std::move(*bytes);
}

// Tolerates one fault only, a last character cut short, and puts U+FFFD in its place. "ab"
// followed by the first two bytes of "€" loses those two and gains three, so the text can come out
// longer than the bytes. Invalid bytes anywhere else give nothing.
std::optional<std::string> flow_text_of(std::string bytes) {
    if (is_valid_utf8(bytes)) return bytes;
    const std::size_t cut = cut_character_at_end(bytes);
    if (cut == 0 || !is_valid_utf8(std::string_view(bytes).substr(0, bytes.size() - cut)))
        return std::nullopt;
    bytes.resize(bytes.size() - cut);
    bytes += "\xEF\xBF\xBD";
    return bytes;
}

FlowResult<std::string> read_flow_text(const OpenedFlowFile& opened, std::uint64_t max_bytes) {
    auto bytes = read_flow_bytes(opened, max_bytes);
    if (!bytes) return unexpected(std::move(bytes.error()));
    auto text = flow_text_of(std::move(*bytes));
    if (!text)
        return unexpected(
            FlowError{fmt::format("Flow file is not UTF-8: {}", opened.path.string())});
    return std::move(*text);
}

namespace {

// Does not ask for the written file's status, since neither `create_flow` nor `save_flow` keeps a
// `WrittenFlowFile`.
FlowResult<Ok> write_flow(const fs::path& root, const Flow& flow, bool exclusive) {
    return write_flow_text(root, flow, render_flow(flow), exclusive);
}

}  // namespace

FlowResult<Flow> create_flow(const fs::path& root, std::string_view context_type,
                             std::string_view context_id, const Clock& clock) {
    // Needed before the number is sought, because bad names would look like a context without
    // flows and give 1.
    if (auto names = check_context_names(context_type, context_id); !names)
        return unexpected(std::move(names.error()));
    auto number = next_flow_number(root, context_type, context_id);
    if (!number) return unexpected(std::move(number.error()));
    // Read once, so a new flow's created and updated times are equal.
    FlowTime now = clock.now();
    Flow flow{std::string(context_type), std::string(context_id), *number, now, now, {}};
    if (auto written = write_flow(root, flow, /*exclusive=*/true); !written)
        return unexpected(std::move(written.error()));
    return flow;
}

FlowResult<Flow> load_flow(const fs::path& root, std::string_view context_type,
                           std::string_view context_id, std::uint32_t number, const Clock& clock) {
    if (auto names = check_context_names(context_type, context_id); !names)
        return unexpected(std::move(names.error()));
    auto opened = open_flow_file(root, context_type, context_id, number, OpenFor::Reading);
    if (!opened) return unexpected(std::move(opened.error()));
    // The limit here is `kMaxFlowReadBytes`, not the `kMaxFlowFileBytes` that the batch writer
    // reads and writes within.
    auto text = read_flow_text(*opened, kMaxFlowReadBytes);
    if (!text) return unexpected(std::move(text.error()));
    return parse_flow(*text, std::string(context_type), std::string(context_id), number,
                      clock.now());
}

// Replaces the file with the flow as given; the updated time is the caller's to set beforehand.
FlowResult<Ok> save_flow(const fs::path& root, const Flow& flow) {
    return write_flow(root, flow, /*exclusive=*/false);
}

// Creates a flow only when the listing shows none above 0. A failure to list or load is returned
// as it is, so an unreadable flow is not hidden behind a new one.
FlowResult<Flow> open_current_flow(const fs::path& root, std::string_view context_type,
                                   std::string_view context_id, const Clock& clock) {
    if (auto names = check_context_names(context_type, context_id); !names)
        return unexpected(std::move(names.error()));
    auto highest = highest_flow_number(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    // Flow 0 is no conversation of its own: the next number is 1 all the same.
    if (!*highest || **highest == 0) return create_flow(root, context_type, context_id, clock);
    return load_flow(root, context_type, context_id, **highest, clock);
}

}  // namespace zorv
