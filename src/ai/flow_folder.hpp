#pragma once
// The flow files of one context: <root>/<context type>/<context id>/<N>.md,
// numbered from 1, new messages going into the highest number, where <root>
// is a tenant's flows folder (`tenant_flows_root`): a record's id is unique
// only within its tenant. Naming and numbering them, opening one (a regular
// file only, never blocking), reading one within its limit, and writing one
// whole, within the data disk's floor (server/data_disk_floor.hpp).

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/flow_result.hpp"
#include "ai/flow_text.hpp"
#include "core/clock.hpp"
#include "core/file_io.hpp"
#include "server/data_disk_floor.hpp"

namespace zorv {

// The size a flow file grows to at most: an append that would take the
// current file past it goes into the next flow instead. (A single append
// larger than that still goes whole into a flow of its own.)
inline constexpr std::uint64_t kMaxFlowFileBytes = 8 * 1024 * 1024;

// The most of a flow file `load_flow` reads: twice the limit, room for a
// flow of its own taken by one append larger than the limit.
inline constexpr std::uint64_t kMaxFlowReadBytes = 2 * kMaxFlowFileBytes;

// Whether a context type or context id names exactly one directory below
// "flows": not empty, not "." or "..", no "/" and no control character (the
// names are written into the flow's header line).
bool is_flow_folder_name(std::string_view name);

// Fails unless both names are flow folder names.
FlowResult<Ok> check_context_names(std::string_view context_type, std::string_view context_id);

// Where the flows of one tenant lie: <data folder>/flows/<tenant>. Every
// flow operation takes such a folder as its `root`; the tenant must be a
// flow folder name.
std::filesystem::path tenant_flows_root(const std::filesystem::path& data_folder,
                                        std::string_view tenant);

// <root>/<context type>/<context id>
std::filesystem::path flow_folder_path(const std::filesystem::path& root,
                                       std::string_view context_type, std::string_view context_id);
// <root>/<context type>/<context id>/<number>.md
std::filesystem::path flow_file_path(const std::filesystem::path& root,
                                     std::string_view context_type, std::string_view context_id,
                                     std::uint32_t number);

// The number of a directory entry that counts as a flow: "<digits>.md", one
// optional "+" before the digits, leading zeros allowed, value in the
// unsigned 32-bit range; nullopt for every other name.
std::optional<std::uint32_t> flow_number_of(std::string_view entry_name);

// The folder entry that holds a context's highest flow number.
struct HighestFlowEntry {
    std::uint32_t number = 0;
    // "<number>.md" when an entry of that name is there; else the first in
    // byte order of the other names counting as that number ("007.md", "+7.md").
    std::string name;
};

// The entry with the highest flow number in the context's flow folder,
// whatever kind of entry it is; nullopt when the folder does not exist or
// holds no flow. An invalid context name names no folder. Fails when the
// folder exists but cannot be listed to its end, so that no caller starts
// again at 1 over flows it could not see.
FlowResult<std::optional<HighestFlowEntry>> highest_flow_entry(const std::filesystem::path& root,
                                                               std::string_view context_type,
                                                               std::string_view context_id);

// The number of `highest_flow_entry`.
FlowResult<std::optional<std::uint32_t>> highest_flow_number(const std::filesystem::path& root,
                                                             std::string_view context_type,
                                                             std::string_view context_id);

// The highest flow number plus one, or 1 when there is none. Fails as
// `highest_flow_number` does, and when the highest number is 4294967295.
FlowResult<std::uint32_t> next_flow_number(const std::filesystem::path& root,
                                           std::string_view context_type,
                                           std::string_view context_id);

// A flow file, opened.
struct OpenedFlowFile {
    std::filesystem::path path;
    OpenedFile file;
    bool writable = false;
};

// Opens flow `number`'s file, which must be a regular file (links to one are
// followed); never blocks, whatever lies there. "Flow not found: ..." when
// nothing does; an error marked `not_regular` when something else does (a
// directory, a FIFO, a device, a socket, a link to none of them or to
// nothing). Opened for writing too when asked and allowed; a file that may
// only be read is opened for reading.
FlowResult<OpenedFlowFile> open_flow_file(const std::filesystem::path& root,
                                          std::string_view context_type,
                                          std::string_view context_id, std::uint32_t number,
                                          OpenFor purpose);

// The opened flow file's bytes, at most `max_bytes` of them.
FlowResult<std::string> read_flow_bytes(const OpenedFlowFile& opened, std::uint64_t max_bytes);

// A flow file's bytes as text: UTF-8, but for a character cut short at the
// very end (what a write stopped part-way leaves), which reads as U+FFFD, the
// end of a message cut short. nullopt for bytes that are not UTF-8 elsewhere.
std::optional<std::string> flow_text_of(std::string bytes);

// The opened flow file's text (`read_flow_bytes`, then `flow_text_of`);
// "Flow file is not UTF-8: <path>" when it is not.
FlowResult<std::string> read_flow_text(const OpenedFlowFile& opened, std::uint64_t max_bytes);

// Writes a flow's text whole, creating its folder: replaces the file at once
// or, `exclusive`, creates it and never replaces an existing one. `placed`
// receives the status of the file written. Refused, writing nothing (marked
// `no_room`), when the text would take the data disk under its floor.
FlowResult<Ok> write_flow_text(const std::filesystem::path& root, const Flow& flow,
                               std::string_view text, bool exclusive,
                               struct stat* placed = nullptr);

// Makes the next flow of the context and writes it at once, never replacing
// an existing file.
FlowResult<Flow> create_flow(const std::filesystem::path& root, std::string_view context_type,
                             std::string_view context_id, const Clock& clock = system_clock());

// Reads flow `number`; "Flow not found: <type>/<id>/<number>" when its file
// is not there. It must be a regular file (a link to one is followed) of at
// most kMaxFlowReadBytes.
FlowResult<Flow> load_flow(const std::filesystem::path& root, std::string_view context_type,
                           std::string_view context_id, std::uint32_t number,
                           const Clock& clock = system_clock());

// Writes the flow's file whole, creating its folder; replaces the file atomically.
FlowResult<Ok> save_flow(const std::filesystem::path& root, const Flow& flow);

// The context's highest-numbered flow, or its flow 1 (created and written)
// when it has none.
FlowResult<Flow> open_current_flow(const std::filesystem::path& root, std::string_view context_type,
                                   std::string_view context_id,
                                   const Clock& clock = system_clock());

// The operating system's error as a flow failure.
FlowError flow_os_failure(const std::error_code& error);

// Room on the data disk for a write of `bytes` into `folder` (which need not
// exist yet), held until the reservation goes; refused as `no_room`.
FlowResult<DataDiskFloor::Reservation> reserve_flow_room(const std::filesystem::path& folder,
                                                         std::uint64_t bytes);

}  // namespace zorv
