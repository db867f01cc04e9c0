#pragma once
// The words of every refusal of a request's body for the store's bounds on
// disk and descriptors, each with the numbers that refused it, and the one
// way each is logged: at most once a second per cause (LogThrottle), the
// folder named in the log and never in the answer, which goes to a client.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"

namespace zorv::vadu {

// Why a body may not go (on) to disk.
struct BodyRefusal {
    enum class Kind {
        PastTheBound,    // the bodies on disk at once would pass their bound
        DiskKept,        // a disk would keep less free space than it must
        RecordDiskKept,  // the same for its record as written out, once checked
        Descriptors,     // too few descriptors would be left
        Failed,          // the disk refused its bytes
    };
    Kind kind;
    // What the answer says: the numbers that refused it, or what the disk
    // said.
    std::string cause;
    // The folder whose disk kept too little or refused the bytes (logged,
    // never answered).
    std::filesystem::path folder{};
};

BodyRefusal past_the_bound(std::size_t limit);
BodyRefusal disk_short(const DiskReserve::Short& short_disk);
// The same for the record a whole body is written out as, a text of
// `record_bytes`, larger than its claim held; logged as the record's
// refusal, not the body's.
BodyRefusal record_disk_short(const DiskReserve::Short& short_disk, std::uint64_t record_bytes);
// No descriptor may be taken for a body's file (`code` 0), or opening it
// met the process's or the system's limit (EMFILE, ENFILE).
BodyRefusal short_of_descriptors(const Descriptors& descriptors, int code = 0);
// The disk refused a body's file or its bytes, with what it said.
BodyRefusal not_written(int code, const std::filesystem::path& folder);

// Logs `refusal` and hands it back.
BodyRefusal logged(LogThrottle& log, BodyRefusal refusal);

}  // namespace zorv::vadu
