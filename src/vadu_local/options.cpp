/*
 * Turns the command line into a ServiceOptions, a request for help or one error text.
 * parse_options() walks the arguments once, checks numbers with parse_number() and allowed host
 * names with is_host_name(), and stops at the first error. Limits that depend on one another, and
 * options that must be given, are checked after the loop, so the order of the options does not
 * matter to them. Nothing is printed or opened here: main() prints the error with usage_text(), or
 * runs the service.
 */
#include "vadu_local/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "vadu_local/http/body_room.hpp"

namespace zorv::vadu {

namespace {

// Takes a decimal number only when the whole text is one and it lies from min to max; otherwise
// `out` keeps what it had. For a port, '80x' leaves text unread, '70000' does not fit the type,
// and from_chars takes no minus sign for an unsigned type, so each is refused. A leading '+' or
// space and an empty text are refused too.
template <class Number>
bool parse_number(std::string_view text, Number min, Number max, Number& out) {
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    out = value;
    return true;
}

// A host name of letters, digits, dots, hyphens and underscores, or an IPv6
// address in brackets; no port.
bool is_host_name(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    // For '[::1]' the characters looked at are '::1'. '[]' is too short for this branch and falls
    // to the rule below, which takes no brackets.
    if (name.starts_with('[') && name.ends_with(']') && name.size() > 2)
        return name.substr(1, name.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
               std::string_view::npos;
    // Spelled-out ranges give the same answer in every locale, which isalnum() does not promise.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

}  // namespace

// The defaults in this text are typed by hand, so a change to one in options.hpp must be made here
// too: 67108864 is kDefaultMaxHeldBodyBytes (64 * 1024 * 1024), 2147483648 is
// kDefaultMaxDiskBodyBytes (2 << 30).
std::string usage_text() {
    return "Usage: vadu-local --port N --db PATH [options]\n"
           "\n"
           "A local record store: JSON-RPC 2.0 over HTTP/1.1 at POST /zorv_vadu_business/rpc\n"
           "and /zorv_vadu_projects/rpc; the tenant context is the X-Zorv-Context header.\n"
           "\n"
           "Options:\n"
           "  --port N              TCP port to listen on (0: any free port)\n"
           "  --db PATH             SQLite database file, created when missing\n"
           "  --host ADDRESS        IP address to listen on (default 127.0.0.1)\n"
           "  --allow-host NAME     a host name requests may give in their Host header\n"
           "                        beside localhost, the loopback addresses and the\n"
           "                        address listened on; may be given more than once\n"
           "  --max-body-bytes N    largest accepted request body (default 33554432)\n"
           "  --max-held-body-bytes N\n"
           "                        bytes of request bodies over 4 KiB held in memory\n"
           "                        at once once whole, to be checked; a body past\n"
           "                        them waits until room frees (default 67108864, or the\n"
           "                        least that takes the largest body: 8/7 of it)\n"
           "  --max-disk-body-bytes N\n"
           "                        bytes of request bodies written to temporary files\n"
           "                        at once, as they come; a body past them is refused\n"
           "                        as busy (default 2147483648)\n"
           "  --body-folder PATH    folder of those files (default: the database's)\n"
           "  --min-free-disk-bytes N\n"
           "                        free space kept on the database's disk beyond the\n"
           "                        records of the bodies being received and 4 MiB for\n"
           "                        its other writes; a body that would leave less is\n"
           "                        refused as busy (default 0)\n"
           "  --min-free-body-disk-bytes N\n"
           "                        free space kept on the body folder's disk beyond the\n"
           "                        rest of the bodies being received (default 0); one\n"
           "                        disk for both keeps the larger of the two\n"
           "  --threads N           threads answering requests (default 4); writes run on\n"
           "                        one more thread of their own\n"
           "  --write-wait-ms N     a write whose group has not started this many\n"
           "                        milliseconds after its request's head was read is\n"
           "                        refused unrun (default 10000)\n"
           "  --max-waiting-writes N\n"
           "                        writes waiting for the disk; more are refused at once\n"
           "                        as busy (default 1024)\n"
           "  --stop-timeout-ms N   how long a stop waits for the writes already taken to\n"
           "                        be answered (default 20000)\n"
           "  --help                show this text\n";
}

Expected<std::variant<ServiceOptions, ShowHelp>, std::string> parse_options(int argc, char** argv) {
    ServiceOptions options;
    bool have_port = false;
    // Tells a bound that was given from the default, which the value alone cannot: after the loop
    // one that is too small is refused if given and raised if not.
    bool have_held_bytes = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Help ends the parse at once, so it needs neither --port nor --db, and later arguments
        // are not looked at; an error in an earlier argument still comes first.
        if (arg == "--help" || arg == "-h")
            return std::variant<ServiceOptions, ShowHelp>(ShowHelp{});
        std::string_view value;
        // The split is at the first '=', so '--db=a=b' gives the path 'a=b'. The value may be
        // empty here; the options below decide whether they take that.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (arg.starts_with("--")) {
            // The next argument is the value whatever it looks like: '--db --help' names a
            // database '--help'. This runs before the name is checked, so an unknown option at the
            // end is told that it needs a value.
            if (i + 1 >= argc) return unexpected(fmt::format("{} needs a value", arg));
            value = argv[++i];
        } else {
            return unexpected(fmt::format("unexpected argument '{}'", arg));
        }

        if (arg == "--port") {
            if (!parse_number<std::uint16_t>(value, 0, 65535, options.port))
                return unexpected(fmt::format("invalid port '{}'", value));
            // Port 0 is both the default and a valid choice, so only this flag shows that a port
            // was given.
            have_port = true;
        } else if (arg == "--db") {
            // With empty paths refused here, an empty db_path after the loop can only mean that
            // --db was not given.
            if (value.empty()) return unexpected(std::string("--db needs a path"));
            options.db_path = value;
        } else if (arg == "--host") {
            // Not checked here: run() in main.cpp makes an address of it and ends with code 2 when
            // it cannot.
            options.host = value;
        } else if (arg == "--allow-host") {
            if (!is_host_name(value))
                return unexpected(fmt::format(
                    "invalid host name '{}' for --allow-host: letters, digits, dots, hyphens and "
                    "underscores, or an IPv6 address in brackets, without a port",
                    value));
            std::string name(value);
            // The names are kept in lower case, as ServiceOptions::allowed_hosts asks. ASCII
            // letters are enough, since is_host_name() let no others through. Each --allow-host
            // adds a name, while other options given twice keep the last value.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
            options.allowed_hosts.push_back(std::move(name));
        } else if (arg == "--max-body-bytes") {
            if (!parse_number<std::size_t>(value, 1024, std::size_t{1} << 30,
                                           options.max_body_bytes))
                return unexpected(fmt::format("invalid body size '{}'", value));
        } else if (arg == "--max-held-body-bytes") {
            // Only the fixed bounds are checked here. The least that the body limit calls for must
            // wait until the loop ends, as --max-body-bytes may still follow.
            if (!parse_number<std::size_t>(value, kLeastHeldBodyBytes, kMostHeldBodyBytes,
                                           options.max_held_body_bytes))
                return unexpected(fmt::format(
                    "invalid held body size '{}': it must be a number of bytes from {} (and 8/7 "
                    "of --max-body-bytes) to {}",
                    value, kLeastHeldBodyBytes, kMostHeldBodyBytes));
            have_held_bytes = true;
        } else if (arg == "--max-disk-body-bytes") {
            // Checked against --max-body-bytes after the loop. Only a given value can fall short
            // there: the default of 2 GiB is above the 1 GiB that the body limit may reach.
            if (!parse_number<std::size_t>(value, 1024, kMostHeldBodyBytes,
                                           options.max_disk_body_bytes))
                return unexpected(
                    fmt::format("invalid disk body size '{}': it must be a number of bytes from "
                                "--max-body-bytes to {}",
                                value, kMostHeldBodyBytes));
        } else if (arg == "--body-folder") {
            if (value.empty()) return unexpected(std::string("--body-folder needs a path"));
            options.body_folder = value;
        } else if (arg == "--min-free-disk-bytes" || arg == "--min-free-body-disk-bytes") {
            // Both members are std::uint64_t, so the conditional yields the chosen member itself
            // and parse_number() writes straight into it.
            if (!parse_number<std::uint64_t>(value, 0, kMostHeldBodyBytes,
                                             arg == "--min-free-disk-bytes"
                                                 ? options.min_free_disk_bytes
                                                 : options.min_free_body_disk_bytes))
                return unexpected(fmt::format(
                    "invalid free disk size '{}': it must be a number of bytes from 0 to {}", value,
                    kMostHeldBodyBytes));
        } else if (arg == "--threads") {
            if (!parse_number<unsigned>(value, 1, 256, options.threads))
                return unexpected(fmt::format("invalid thread count '{}'", value));
        } else if (arg == "--write-wait-ms" || arg == "--stop-timeout-ms") {
            std::int64_t ms = 0;
            // From 1 ms to a day, 24 * 3600 * 1000 = 86400000 ms. A wait of 0 is refused.
            if (!parse_number<std::int64_t>(value, 1, std::int64_t{24} * 3600 * 1000, ms))
                return unexpected(fmt::format("invalid milliseconds '{}' for {}", value, arg));
            (arg == "--write-wait-ms" ? options.write_wait : options.stop_timeout) =
                std::chrono::milliseconds(ms);
        } else if (arg == "--max-waiting-writes") {
            if (!parse_number<std::size_t>(value, 1, std::size_t{1} << 20,
                                           options.max_waiting_writes))
                return unexpected(fmt::format("invalid write count '{}'", value));
        } else {
            return unexpected(fmt::format("unknown option '{}'", arg));
        }
    }
    if (!have_port) return unexpected(std::string("--port is required"));
    if (options.db_path.empty()) return unexpected(std::string("--db is required"));
    // Every body the store accepts must be taken on an idle store, beside
    // the room kept for ordinary writes: a bound too small for the body
    // limit is refused when given, and raised to it when not.
    const std::size_t least =
        std::max(kLeastHeldBodyBytes, BodyRoom::least_limit_for(options.max_body_bytes));
    // By the 8/7 in the usage text, a body limit of 67108864 needs about 76.7 million bytes, more
    // than the default of 67108864, so the default is raised. The default body limit of 33554432
    // needs about 38.3 million and leaves it alone.
    if (options.max_held_body_bytes < least) {
        if (have_held_bytes)
            return unexpected(fmt::format(
                "--max-held-body-bytes {} is too small for --max-body-bytes {}: it must be from "
                "{} to {}, so that the largest body fits beside the eighth kept for ordinary "
                "writes",
                options.max_held_body_bytes, options.max_body_bytes, least, kMostHeldBodyBytes));
        options.max_held_body_bytes = least;
    }
    // Every body the store accepts fits on disk on an idle store.
    if (options.max_disk_body_bytes < options.max_body_bytes)
        return unexpected(fmt::format(
            "--max-disk-body-bytes {} is too small for --max-body-bytes {}: it must be from {} to "
            "{}",
            options.max_disk_body_bytes, options.max_body_bytes, options.max_body_bytes,
            kMostHeldBodyBytes));
    return std::variant<ServiceOptions, ShowHelp>(std::move(options));
}

}  // namespace zorv::vadu
