/*
 * Turns each reason a request's body or record is turned away into a BodyRefusal, and writes the
 * matching log line. The builders only format: they take the numbers from a DiskReserve::Short, a
 * Descriptors or an errno value, and keep any folder apart from the cause. logged() then adds the
 * folder to its own line alone, picks the throttle's key by kind and returns the refusal, so a
 * caller can build, log and answer in one expression.
 */
#include "vadu_local/disk/body_refusals.hpp"

#include <fmt/format.h>

#include <system_error>

namespace zorv::vadu {

// The limit is the bound as set, not what is in use: the text doesn't say how much of it is taken.
BodyRefusal past_the_bound(std::size_t limit) {
    return {BodyRefusal::Kind::PastTheBound,
            fmt::format("the request bodies being received fill the room on disk kept for them "
                        "(--max-disk-body-bytes, {} bytes)",
                        limit)};
}

// The kept number of a refused claim is the whole sum its disk must cover, this request and the
// floor included, so kept minus free is what was lacking, not the body's size.
BodyRefusal disk_short(const DiskReserve::Short& short_disk) {
    return {BodyRefusal::Kind::DiskKept,
            fmt::format("too little free disk space for the request's body: {} bytes are free, "
                        "and {} are kept for {}",
                        short_disk.free, short_disk.kept, short_disk.kept_for),
            short_disk.folder};
}

// record_bytes is the size of the text alone. The kept number beside it also holds the other
// claims, the log's room and the floor, so the two aren't meant to add up.
BodyRefusal record_disk_short(const DiskReserve::Short& short_disk, std::uint64_t record_bytes) {
    return {BodyRefusal::Kind::RecordDiskKept,
            fmt::format("too little free disk space for the request's record, written out as {} "
                        "bytes: {} bytes are free, and {} are kept for {}",
                        record_bytes, short_disk.free, short_disk.kept, short_disk.kept_for),
            short_disk.folder};
}

BodyRefusal short_of_descriptors(const Descriptors& descriptors, int code) {
    const std::string system =
        code == 0 ? std::string() : fmt::format(" ({})", std::generic_category().message(code));
    // The count is read here, after the refusal was decided, so under load it may differ a little
    // from the one that refused.
    return {BodyRefusal::Kind::Descriptors,
            fmt::format("too few file descriptors are left for the request's body{}: {} of {} are "
                        "open, and {} are kept for connections and the database",
                        system, descriptors.in_use(), descriptors.limit(),
                        descriptors.kept_from_bodies())};
}

// The system's words alone become the cause, as the folder must stay out of what a client is told.
BodyRefusal not_written(int code, const std::filesystem::path& folder) {
    return {BodyRefusal::Kind::Failed, std::generic_category().message(code), folder};
}

// Takes the refusal by value and returns the same one, unchanged by the logging. The switch has no
// default, so a new Kind needs its own case here or it would be returned without a log line.
BodyRefusal logged(LogThrottle& log, BodyRefusal refusal) {
    using Kind = BodyRefusal::Kind;
    // Empty for the bound and for descriptors, whose builders set no folder.
    const std::string where =
        refusal.folder.empty() ? std::string() : fmt::format(" (in {})", refusal.folder.string());
    switch (refusal.kind) {
        case Kind::PastTheBound:
            log.log("bound", fmt::format("a request's body was refused: {}", refusal.cause));
            break;
        // A disk short of what it keeps refuses bodies and records alike:
        // one cause, so a disk that stays short says so once a second.
        case Kind::DiskKept:
            log.log("disk kept",
                    fmt::format("a request's body was refused: {}{}", refusal.cause, where));
            break;
        case Kind::RecordDiskKept:
            log.log("disk kept",
                    fmt::format("a request's record was refused: {}{}", refusal.cause, where));
            break;
        case Kind::Descriptors:
            log.log("descriptors", fmt::format("a request's body was refused: {}", refusal.cause));
            break;
        case Kind::Failed:
            // The key holds the system's message, so a full disk and an I/O error are throttled
            // apart and neither hides the other.
            log.log(fmt::format("disk: {}", refusal.cause),
                    fmt::format("a request's body could not be written to disk as it came: {}{}",
                                refusal.cause, where));
            break;
    }
    return refusal;
}

}  // namespace zorv::vadu
