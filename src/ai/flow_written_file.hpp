#pragma once
// What this process last wrote of a flow folder's current flow file, and the
// writer that adds to that file in place: only a file still exactly as this
// process left it is written in place; any other is written whole.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ai/flow_folder.hpp"
#include "ai/flow_result.hpp"
#include "ai/flow_text.hpp"

namespace zorv {

// The current flow file as this process last wrote it: its identity, size
// and times as the file system gave them after the write, and its first and
// last bytes as written.
struct WrittenFlowFile {
    std::uint32_t number = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::string header;          // the header block, as written
    std::size_t updated_at = 0;  // where the Updated time stands in it
    std::string tail;            // the file's last bytes after the header
};

// What a flow's whole text, just written, leaves: `st` the file's status.
WrittenFlowFile written_whole(const Flow& flow, std::string_view text, const struct stat& st);

// Whether the opened file is exactly the one last written: the same file
// (one name only, so no other name sees a change in place), size and times,
// and the same first and last bytes.
bool is_as_written(const OpenedFlowFile& opened, const WrittenFlowFile& written);

enum class InPlaceWrite {
    Written,      // the sections are in the file at the flow's name
    LostName,     // the file no longer had that name: the write was taken back
    SizeChanged,  // another writer changed the file's length: the write was taken back
};

// Adds `sections` at the end of the file and writes the Updated time
// (`updated`, as long as the one it replaces) in place, then flushes. The
// file must still be the flow's afterwards (it has a name, and the flow's
// path leads to it): a file that another writer renamed over the flow, or
// moved away, after it was opened lost the sections written to it. Its size
// must be its old size and the sections': one that another writer truncated
// and wrote again meanwhile may hold a part of them, or none. On failure,
// and when the file lost its name or its size is another, it is cut back to
// its old length with its old time, as far as the system lets it. `written`
// follows the file while it is written.
FlowResult<InPlaceWrite> append_in_place(const OpenedFlowFile& opened, WrittenFlowFile& written,
                                         std::string_view sections, std::string_view updated);

#ifdef ZORV_FLOW_TEST_SEAMS
// Only in the copy of this library the flow tests link: `hook` runs after
// each in-place write is flushed and before the file is checked, with the
// file's path, so that a test changes the file there as another writer
// might. An empty hook runs nothing. Set it while no append is written.
void set_after_in_place_write_for_tests(std::function<void(const std::filesystem::path&)> hook);
#endif

}  // namespace zorv
