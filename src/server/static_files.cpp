#include "server/static_files.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <system_error>

#include "core/app_error.hpp"
#include "core/file_io.hpp"
#include "server/http_date.hpp"
#include "server/stdout_log.hpp"
#include "server/url_codec.hpp"
#include "server/vendor_versions.hpp"

namespace zorv {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kMimeTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"xml", "text/xml"},
    {"csv", "text/csv"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
}};

bool contains_encoded_separator(std::string_view raw) {
    for (std::size_t i = 0; i + 2 < raw.size(); ++i) {
        if (raw[i] != '%') continue;
        char a = raw[i + 1], b = static_cast<char>(raw[i + 2] | 0x20);
        if ((a == '2' && b == 'f') || (a == '5' && b == 'c')) return true;
    }
    return false;
}

constexpr std::string_view kKeepForAYear = "public, max-age=31536000, immutable";
constexpr std::string_view kAskEachTime = "no-cache";

// Whether `relative` lies under vendor/<folder>/ of a library and `query` is
// exactly "v=" and that library's pinned version: the address the pages write.
bool is_pinned_address(const std::filesystem::path& relative, std::string_view query) {
    auto part = relative.begin();
    if (part == relative.end() || *part != "vendor" || ++part == relative.end()) return false;
    for (const vendor::PinnedVersion& pin : vendor::kPinnedVersions) {
        if (part->native() == pin.folder) return query == "v=" + std::string(pin.version);
    }
    return false;
}

// The files a library's stylesheet names with a query of its own (Bootstrap
// Icons' fonts carry the library's content hash), each as
// "vendor/.../file?query", relative to the static folder.
std::set<std::string> addresses_named_by_stylesheets(const std::filesystem::path& dir) {
    std::set<std::string> named;
    if (dir.empty()) return named;
    std::error_code ec;
    const std::filesystem::path vendor = dir / "vendor";
    for (std::filesystem::recursive_directory_iterator it(vendor, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".css") continue;
        // A library's stylesheet is a few hundred kilobytes at most.
        auto text = read_file_bytes(it->path(), 4u << 20);
        if (!text) continue;
        const std::filesystem::path folder = it->path().parent_path().lexically_relative(dir);
        std::string_view rest = *text;
        for (std::size_t at = rest.find("url("); at != std::string_view::npos;
             at = rest.find("url(")) {
            rest.remove_prefix(at + 4);
            std::string_view target = rest.substr(0, rest.find(')'));
            if (!target.empty() && (target.front() == '"' || target.front() == '\'') &&
                target.size() >= 2 && target.back() == target.front())
                target = target.substr(1, target.size() - 2);
            const std::size_t mark = target.find('?');
            if (mark == std::string_view::npos || target.find(':') != std::string_view::npos ||
                target.starts_with('/'))
                continue;
            const std::filesystem::path file =
                (folder / std::string(target.substr(0, mark))).lexically_normal();
            if (file.empty() || *file.begin() != "vendor") continue;
            named.insert(file.generic_string() + std::string(target.substr(mark)));
        }
    }
    return named;
}

struct FileValidators {
    std::string etag;  // strong: the size and the modification time to the nanosecond
    std::chrono::sys_seconds modified;  // whole seconds, as HTTP dates go: any file time fits
};

FileValidators validators_of(const struct stat& status) {
    // Seconds and nanoseconds apart: no product of the two, which would
    // overflow for a file time past 2262 (the clock's own nanoseconds).
    return {fmt::format("\"{:x}-{:x}.{:x}\"", static_cast<std::uint64_t>(status.st_size),
                        static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec)),
            std::chrono::sys_seconds(std::chrono::seconds(status.st_mtim.tv_sec))};
}

// Whether an If-None-Match list names the tag, by the weak comparison that
// condition uses: a front proxy that compresses the answer sends the tag on
// as W/"...", and the browser asks with that form.
bool none_match_names(std::string_view list, std::string_view etag) {
    std::size_t at = 0;
    while (at < list.size()) {
        const char c = list[at];
        if (c == ' ' || c == '\t' || c == ',') {
            ++at;
            continue;
        }
        if (c == '*') return true;
        if (list.substr(at, 2) == "W/") at += 2;
        if (at >= list.size() || list[at] != '"') return false;  // not an entity tag: stop
        const std::size_t close = list.find('"', at + 1);
        if (close == std::string_view::npos) return false;
        if (list.substr(at, close + 1 - at) == etag) return true;
        at = close + 1;
    }
    return false;
}

// A conditional request the file still meets: If-None-Match decides when
// present; otherwise If-Modified-Since, when the request carries one field
// of it (two are no condition, as RFC 9110 says) that can be read.
bool is_unchanged(const Headers& headers, const FileValidators& validators) {
    // The list may come split over several fields.
    const auto none_match = headers.all("if-none-match");
    if (!none_match.empty())
        return std::any_of(none_match.begin(), none_match.end(), [&](std::string_view list) {
            return none_match_names(list, validators.etag);
        });
    const auto since = headers.all("if-modified-since");
    if (since.size() != 1) return false;
    if (auto date = parse_http_date(since.front())) return validators.modified <= *date;
    return false;
}

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
    auto slash = file_name.find_last_of('/');
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    auto dot = file_name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string_view ext = file_name.substr(dot + 1);
    for (const auto& [e, type] : kMimeTypes)
        if (iequals(e, ext)) return type;
    return "application/octet-stream";
}

std::filesystem::path static_dir_for_executable(const std::filesystem::path& executable) {
    std::filesystem::path p = executable;
    for (int i = 0; i < 3; ++i) {
        if (!p.has_relative_path()) return {};
        p = p.parent_path();
    }
    return p / "static";
}

StaticFiles::StaticFiles(std::filesystem::path dir)
    : dir_(std::move(dir)), named_by_stylesheets_(addresses_named_by_stylesheets(dir_)) {}

std::string_view StaticFiles::cache_control_for(const std::filesystem::path& relative,
                                                std::string_view query) const {
    if (query.empty()) return kAskEachTime;
    if (is_pinned_address(relative, query) ||
        named_by_stylesheets_.contains(relative.generic_string() + "?" + std::string(query)))
        return kKeepForAYear;
    return kAskEachTime;
}

Response StaticFiles::serve(const Request& request, std::string_view rest) const {
    if (request.method != Method::Get && request.method != Method::Head)
        return Response::empty(405).with_header("allow", "GET,HEAD");
    if (contains_encoded_separator(rest)) return Response::empty(404);
    std::string decoded = percent_decode(rest);
    if (!is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos ||
        decoded.find('\\') != std::string::npos)
        return Response::empty(404);

    std::filesystem::path relative;
    std::string_view remaining = decoded;
    while (!remaining.empty()) {
        auto slash = remaining.find('/');
        std::string_view seg = remaining.substr(0, slash);
        // Nothing hidden is served: "..", and names such as ".zorv-lock-stamp".
        if (seg.size() > 1 && seg.front() == '.') return Response::empty(404);
        if (!seg.empty() && seg != ".") relative /= std::string(seg);
        if (slash == std::string_view::npos) break;
        remaining.remove_prefix(slash + 1);
    }
    if (decoded.empty() || decoded.back() == '/') relative /= "index.html";

    std::error_code ec;
    auto root = std::filesystem::canonical(dir_, ec);
    if (ec) return Response::empty(404);
    auto file = std::filesystem::weakly_canonical(root / relative, ec);
    if (ec) return Response::empty(404);
    // Symbolic links must not lead out of the folder either.
    auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (root_end != root.end()) return Response::empty(404);
    if (!std::filesystem::is_regular_file(file, ec)) return Response::empty(404);

    auto opened = open_regular_file(file, OpenFor::Reading);
    if (!opened) {
        if (opened.error() == std::errc::no_such_file_or_directory) return Response::empty(404);
        log_error(kLogTarget, "Failed to read file error={}", os_error_text(opened.error()));
        return Response::empty(500);
    }
    // The validators and the bytes come from the one open file, so an answer
    // never pairs one version's tag with another's content.
    const FileValidators validators = validators_of(opened->status);
    Response response;
    response.headers.add("etag", validators.etag);
    response.headers.add("last-modified", http_date(validators.modified));
    response.headers.add("cache-control",
                         std::string(cache_control_for(relative, request.query())));
    if (is_unchanged(request.headers, validators)) {
        response.status = 304;
        return response;
    }
    auto body = read_open_file(opened->handle.get(), std::numeric_limits<std::uint64_t>::max());
    if (!body) {
        log_error(kLogTarget, "Failed to read file error={}", os_error_text(body.error()));
        return Response::empty(500);
    }
    response.body = *std::move(body);
    response.headers.add("content-type", std::string(mime_type_for(file.filename().string())));
    return response;
}

}  // namespace zorv
