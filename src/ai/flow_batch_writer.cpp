#include "ai/flow_batch_writer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "ai/flow_folder.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

// How the flow that takes a batch's next appends is written.
enum class TargetKind {
    New,      // not there yet: created whole, never over an existing file
    InPlace,  // the file this process last wrote, still as written: added to
    Rewrite,  // any other flow file: read, extended and replaced whole
};

struct AppendTarget {
    TargetKind kind = TargetKind::New;
    Flow flow;                           // New: without messages; Rewrite: as read
    std::optional<OpenedFlowFile> file;  // InPlace
    std::uint64_t size = 0;              // of its file with the messages taken so far
    bool has_messages = false;           // before the messages taken
    std::vector<FlowMessage> taken;      // messages for it, in order
    std::vector<std::size_t> appends;    // the batch's appends among them
};

// What every step of one batch's writing shares.
struct BatchWrite {
    const fs::path& root;
    std::string_view context_type;
    std::string_view context_id;
    FlowTime now;
    std::optional<WrittenFlowFile>& last_written;
};

std::uint64_t taken_bytes(const std::vector<FlowMessage>& messages) {
    std::uint64_t bytes = 0;
    for (const auto& message : messages)
        bytes += kFlowSectionLead.size() + render_flow_section(message).size();
    return bytes;
}

// Whether `added` bytes fit into the target: a flow without messages takes
// any append, so that no empty flow is left behind.
bool fits(const AppendTarget& target, std::uint64_t added) {
    return !target.has_messages ||
           (target.size <= kMaxFlowFileBytes && added <= kMaxFlowFileBytes - target.size);
}

AppendTarget new_target(const BatchWrite& batch, std::uint32_t number) {
    AppendTarget target;
    target.flow = Flow{std::string(batch.context_type),
                       std::string(batch.context_id),
                       number,
                       batch.now,
                       batch.now,
                       {}};
    target.size = render_flow_header(target.flow).size();
    return target;
}

// The flow after `number`, new.
FlowResult<AppendTarget> next_target(const BatchWrite& batch, std::uint32_t number) {
    if (number == UINT32_MAX)
        return unexpected(FlowError{"No flow number is left after 4294967295"});
    return new_target(batch, number + 1);
}

// A flow file the writer cannot take up whole is not written at all: what
// it holds stays on disk, and the appends start the next flow.
FlowResult<AppendTarget> leave_file(const BatchWrite& batch, const fs::path& path,
                                    std::uint32_t number, std::string_view why) {
    log_warn(kHandlersLogTarget, "Flow file {} {}: left as it is, the next flow takes the append",
             path.string(), why);
    return next_target(batch, number);
}

// How an existing flow file takes the appends: in place when it is the file
// last written, else read and written whole. A file that is full for the
// first append (its size on disk decides, and it is not read), not UTF-8
// or not a flow throughout, or whose rewrite would pass the limit, is left
// as it is for the next flow.
FlowResult<AppendTarget> existing_target(const BatchWrite& batch, OpenedFlowFile opened,
                                         std::uint32_t number, std::uint64_t first_bytes) {
    AppendTarget target = new_target(batch, number);
    const std::uint64_t empty_size = target.size;
    const auto on_disk = static_cast<std::uint64_t>(opened.file.status.st_size);
    const std::string updated = format_flow_time(batch.now);
    auto& last = batch.last_written;
    if (last && last->number == number &&
        last->header.size() >= last->updated_at + updated.size() && is_as_written(opened, *last)) {
        target.kind = TargetKind::InPlace;
        target.size = on_disk;
        target.has_messages = on_disk > empty_size;
        target.file = std::move(opened);
        return target;
    }
    last.reset();
    if (on_disk > empty_size &&
        (on_disk > kMaxFlowFileBytes || first_bytes > kMaxFlowFileBytes - on_disk))
        return next_target(batch, number);
    auto bytes = read_flow_bytes(opened, kMaxFlowFileBytes);
    if (!bytes) return unexpected(std::move(bytes.error()));
    auto text = flow_text_of(std::move(*bytes));
    if (!text) return leave_file(batch, opened.path, number, "is not UTF-8");
    // Written whole, a file of sections the writer renders longer (times,
    // escapes) may pass the limit: then the append goes into the next flow.
    // Measured before the messages are kept, which would cost far more.
    const std::uint64_t room =
        first_bytes > kMaxFlowFileBytes ? 0 : kMaxFlowFileBytes - first_bytes;
    const std::uint64_t most = std::max(room, empty_size);
    const auto whole_size = whole_flow_size_within(*text, target.flow, most);
    if (!whole_size)
        return leave_file(batch, opened.path, number, "does not read as a flow throughout");
    if (*whole_size > most) return next_target(batch, number);
    auto flow = parse_whole_flow(*text, std::string(batch.context_type),
                                 std::string(batch.context_id), number, batch.now);
    if (!flow) return leave_file(batch, opened.path, number, "does not read as a flow throughout");
    flow->updated = batch.now;
    target.kind = TargetKind::Rewrite;
    target.size = rendered_flow_size(*flow);
    target.has_messages = !flow->messages.empty();
    target.flow = std::move(*flow);
    if (!fits(target, first_bytes)) return next_target(batch, number);
    return target;
}

// The context's current flow as a batch finds it: its file opened, or an
// entry to leave as it is, or none (the batch starts flow 1).
struct CurrentFlow {
    std::uint32_t number = 0;
    std::optional<OpenedFlowFile> file;
    fs::path left;
    std::string left_why;
};

// The current flow is a regular file named exactly "<N>.md" (a link to one
// is followed); any other entry counting as the highest number is left as
// it is, so that no such entry stops later appends.
FlowResult<CurrentFlow> find_current_flow(const fs::path& root, std::string_view context_type,
                                          std::string_view context_id) {
    auto highest = highest_flow_entry(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    CurrentFlow current;
    // Flow 0 is no conversation of its own: the next number is 1 all the same.
    if (!*highest || (*highest)->number == 0) return current;
    current.number = (*highest)->number;
    const fs::path path = flow_file_path(root, context_type, context_id, current.number);
    const std::string exact = path.filename().string();
    if ((*highest)->name != exact) {
        current.left = path.parent_path() / (*highest)->name;
        current.left_why = "is not named " + exact;
        return current;
    }
    auto opened =
        open_flow_file(root, context_type, context_id, current.number, OpenFor::ReadingAndWriting);
    if (opened) {
        current.file = std::move(*opened);
    } else if (opened.error().not_regular) {
        current.left = path;
        current.left_why = "is not a regular file";
    } else {
        return unexpected(std::move(opened.error()));
    }
    return current;
}

FlowResult<std::uint32_t> write_target(const BatchWrite& batch, AppendTarget& target);

// The in-place write found that the file had lost the flow's name, or that
// another writer had changed its length, and took itself back: the sections
// go into the file now at the name, unless it holds them already (another
// writer copied them before its rename).
FlowResult<std::uint32_t> write_again_at_name(const BatchWrite& batch, AppendTarget& target,
                                              std::string_view sections, off_t old_size) {
    const std::uint32_t number = target.flow.number;
    auto opened = open_flow_file(batch.root, batch.context_type, batch.context_id, number,
                                 OpenFor::ReadingAndWriting);
    if (!opened) return unexpected(std::move(opened.error()));
    {
        auto bytes = read_flow_bytes(*opened, kMaxFlowFileBytes);
        if (bytes && bytes->size() >= static_cast<std::size_t>(old_size) &&
            bytes->find(sections, static_cast<std::size_t>(old_size)) != std::string::npos)
            return number;
    }
    const std::uint64_t bytes = taken_bytes(target.taken);
    auto again = existing_target(batch, std::move(*opened), number, bytes);
    if (!again) return unexpected(std::move(again.error()));
    again->taken = std::move(target.taken);
    again->appends = std::move(target.appends);
    again->size += bytes;
    return write_target(batch, *again);
}

// Writes the messages taken for the target; the number of the flow that took them.
FlowResult<std::uint32_t> write_target(const BatchWrite& batch, AppendTarget& target) {
    const std::uint32_t number = target.flow.number;
    if (target.kind == TargetKind::InPlace) {
        std::string sections;
        for (const auto& message : target.taken) {
            sections += kFlowSectionLead;
            append_flow_section(sections, message);
        }
        const off_t old_size = batch.last_written->size;
        FlowResult<InPlaceWrite> done = InPlaceWrite::Written;
        {
            // The Updated time is overwritten where it stands: only the
            // sections add to the disk.
            auto room = reserve_flow_room(target.file->path.parent_path(), sections.size());
            if (!room) return unexpected(std::move(room.error()));
            done = append_in_place(*target.file, *batch.last_written, sections,
                                   format_flow_time(batch.now));
        }
        if (done && *done == InPlaceWrite::Written) return number;
        batch.last_written.reset();
        if (!done) return unexpected(std::move(done.error()));
        return write_again_at_name(batch, target, sections, old_size);
    }
    Flow& flow = target.flow;
    for (auto& message : target.taken) flow.messages.push_back(std::move(message));
    const std::string text = render_flow(flow);
    struct stat placed {};
    auto written = write_flow_text(batch.root, flow, text, target.kind == TargetKind::New, &placed);
    if (!written) return unexpected(std::move(written.error()));
    batch.last_written = written_whole(flow, text, placed);
    return number;
}

}  // namespace

std::vector<FlowResult<Ok>> write_flow_batch(const fs::path& root, std::string_view context_type,
                                             std::string_view context_id,
                                             const std::vector<PendingAppend*>& appends,
                                             std::optional<WrittenFlowFile>& last_written,
                                             const Clock& clock) {
    std::vector<FlowResult<Ok>> results(appends.size(), Ok{});
    const auto fail_from = [&](std::size_t first, const FlowError& error) {
        for (std::size_t i = first; i < appends.size(); ++i) results[i] = unexpected(error);
        return results;
    };
    if (appends.empty()) return results;
    auto current = find_current_flow(root, context_type, context_id);
    if (!current) return fail_from(0, current.error());
    // Read once a batch, after the open and before anything is written.
    BatchWrite batch{root, context_type, context_id, clock.now(), last_written};
    FlowResult<AppendTarget> first =
        current->file
            ? existing_target(batch, std::move(*current->file), current->number, appends[0]->bytes)
        : !current->left.empty()
            ? leave_file(batch, current->left, current->number, current->left_why)
            : FlowResult<AppendTarget>(new_target(batch, 1));
    if (!first) return fail_from(0, first.error());
    AppendTarget target = std::move(*first);

    for (std::size_t i = 0; i < appends.size(); ++i) {
        const std::uint64_t added = appends[i]->bytes;
        if (!fits(target, added)) {
            std::uint32_t last_number = target.flow.number;
            if (!target.taken.empty()) {
                auto done = write_target(batch, target);
                if (!done) return fail_from(target.appends.front(), done.error());
                last_number = *done;
            }
            auto next = next_target(batch, last_number);
            if (!next) return fail_from(i, next.error());
            target = std::move(*next);
        }
        for (auto& message : appends[i]->messages) target.taken.push_back(std::move(message));
        target.appends.push_back(i);
        target.size += added;
        target.has_messages = true;
    }
    auto done = write_target(batch, target);
    if (!done) return fail_from(target.appends.front(), done.error());
    return results;
}

}  // namespace zorv
