// vadu_check_bench: what vadu-local's check of a create costs beside a plain
// parse of the same body. For bodies just under the 32 MiB body limit, each
// a create whose record holds one long note, it times in turns, on this
// thread: the JSON parse of the body alone, the TOML parse of its record
// text alone, the canonical writer's text of that record, and the store's
// whole check of the request (RpcDispatcher::prepare: both parses, the
// record's checks and whatever it takes to know the text round-trips). It
// prints each one's median time, the check's speed in MB of body a second,
// and the check's ratio to the two plain parses together, run by run
// (median and range), processor time beside.
//
// Notes: "letters" (one line of 'x'), "lines" (68-character lines of words,
// a multi-line string), "escapes" (control characters, each six bytes of
// TOML escape and a seventh of JSON escape, the largest form the
// application's 2 MiB forms can grow to), and "sidfirst" (the lines with the
// sid's line first, out of the record writer's order, so that the TOML
// reader reads it).
//
//   vadu_check_bench [--runs N]   (N: timed turns, default 5)

#include <fmt/core.h>
#include <time.h>
#include <toml++/toml.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "core/pelm.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/http/incoming_body.hpp"
#include "vadu_local/options.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"

namespace {

using nlohmann::json;
using zorv::bench::fail;
using zorv::bench::median;
using zorv::bench::spread;
using zorv::vadu::kCheckInPlaceBytes;

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Body {
    std::string name;
    std::string record;  // the record text
    std::string json;    // the request body, with the spare room the store's bodies keep
};

// A create whose body is just under the body limit: `note_of(n)` is a note
// of n characters, `bytes_a_char` what one of them costs in the body. Its
// record text is the record writer's, unless `sid_first` puts the sid's line
// first, out of the writer's order.
template <typename NoteOf>
Body make_body(std::string name, double bytes_a_char, NoteOf note_of,
               std::size_t body_bytes = zorv::vadu::kDefaultMaxBodyBytes, bool sid_first = false) {
    constexpr std::size_t kRoom = 200;  // the request's and the record's other bytes
    auto chars = static_cast<std::size_t>(static_cast<double>(body_bytes - kRoom) / bytes_a_char);
    std::string note = note_of(chars);
    const std::string sid_line = "sid = \"0000\"\n";
    std::string record = "P:\n" + (sid_first ? sid_line : "") + "name = \"large\"\nnote = " +
                         zorv::canonical_encode(toml::value<std::string>(std::move(note)), false) +
                         "\n" + (sid_first ? "" : sid_line);
    std::string body = json{{"jsonrpc", "2.0"},
                            {"id", "1"},
                            {"method", "business.person.set"},
                            {"params", {{"obj", record}}}}
                           .dump();
    if (body.size() > body_bytes) fail(name + ": body over its size");
    body.reserve(body.size() + zorv::vadu::kBodyPadding);
    return Body{std::move(name), std::move(record), std::move(body)};
}

auto letters(std::size_t n) {
    return std::string(n, 'x');
}
auto lines(std::size_t n) {
    std::string line = "the quick brown fox jumps over the lazy dog and runs far away again\n";
    std::string note;
    note.reserve(n);
    while (note.size() + line.size() <= n) note += line;
    note.resize(note.size() - 1);  // no line feed at the end
    return note;
}
auto escapes(std::size_t n) {
    return std::string(n, '\x01');
}

std::vector<Body> bodies() {
    std::vector<Body> made;
    made.push_back(make_body("letters", 1, letters));
    made.push_back(make_body("lines", 70.0 / 68, lines));
    made.push_back(make_body("escapes", 7, escapes));
    made.push_back(make_body("sidfirst", 70.0 / 68, lines, zorv::vadu::kDefaultMaxBodyBytes, true));
    return made;
}

struct Timing {
    std::vector<double> wall, cpu;
};

template <typename Work>
void time_into(Timing& timing, Work&& work) {
    double cpu_started = cpu_ms();
    timing.wall.push_back(zorv::bench::millis_of(work));
    timing.cpu.push_back(cpu_ms() - cpu_started);
}

int run(int runs) {
    auto db = zorv::vadu::RecordDb::open(":memory:");
    if (!db) fail(db.error());
    zorv::vadu::RpcDispatcher dispatcher(**db);
    const std::optional<std::string> context = "larkmoor";
    fmt::print(
        "{} runs; times are medians in ms (processor time in brackets); ratios: the\n"
        "check over the JSON parse and the record parse together, median (range)\n\n",
        runs);
    fmt::print("{:<8} {:>9} {:>16} {:>16} {:>16} {:>16} {:>9}   {}\n", "note", "body MB",
               "JSON parse", "record parse", "record writer", "check", "MB/s",
               "check / plain parses");
    for (Body& body : bodies()) {
        std::string_view document = std::string_view(body.record).substr(zorv::kPelmMarker.size());
        const toml::table table = toml::parse(document);
        Timing json_parse, record_parse, writer, check;
        std::vector<double> ratios;
        for (int i = 0; i < runs; ++i) {
            time_into(json_parse, [&] {
                if (json::parse(body.json).empty()) fail("empty body");
            });
            time_into(record_parse, [&] {
                if (toml::parse(document).empty()) fail("empty record");
            });
            time_into(writer, [&] {
                if (zorv::encode_record_text(table).empty()) fail("empty text");
            });
            time_into(check, [&] {
                auto call = dispatcher.prepare("business", context, body.json);
                if (!std::holds_alternative<zorv::vadu::PendingWrite>(call))
                    fail(body.name + ": refused: " + std::get<std::string>(call));
            });
            ratios.push_back(check.wall.back() /
                             (json_parse.wall.back() + record_parse.wall.back()));
        }
        auto cell = [](const Timing& t) {
            return fmt::format("{:.0f} ({:.0f})", median(t.wall), median(t.cpu));
        };
        const double megabytes = static_cast<double>(body.json.size()) / 1e6;
        fmt::print("{:<8} {:>9.1f} {:>16} {:>16} {:>16} {:>16} {:>9.0f}   {:.2f} ({})\n", body.name,
                   megabytes, cell(json_parse), cell(record_parse), cell(writer), cell(check),
                   megabytes / (median(check.wall) / 1e3), median(ratios), spread(ratios));
        std::fflush(stdout);
    }

    // What a loop pays to check a small request in place, beside what handing
    // it to a checking thread and back costs (two thread wake-ups).
    fmt::print("\nsmall bodies, the check's median over 200 checks:\n");
    fmt::print("  (bodies up to {} bytes are checked on the event loop)\n", kCheckInPlaceBytes);
    for (std::size_t bytes : {std::size_t{1024}, kCheckInPlaceBytes, 4 * kCheckInPlaceBytes}) {
        for (Body body :
             {make_body("letters", 1, letters, bytes), make_body("escapes", 7, escapes, bytes)}) {
            std::vector<double> times;
            for (int i = 0; i < 200; ++i) {
                times.push_back(zorv::bench::millis_of([&] {
                    if (!std::holds_alternative<zorv::vadu::PendingWrite>(
                            dispatcher.prepare("business", context, body.json)))
                        fail(body.name + ": refused");
                }));
            }
            fmt::print("  {:>6} bytes, {:<8} {:>8.1f} µs\n", body.json.size(), body.name,
                       median(times) * 1e3);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "vadu_check_bench", 5, run);
}
