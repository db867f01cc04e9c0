#include "server/static_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/app_error.hpp"
#include "server/stdout_log.hpp"
#include "server/url_codec.hpp"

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

StaticFiles::StaticFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

Response StaticFiles::serve(Method method, std::string_view rest) const {
    if (method != Method::Get && method != Method::Head)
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

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return Response::empty(404);
        log_error(kLogTarget, "Failed to read file error={}",
                  os_error_text(std::error_code(errno, std::generic_category())));
        return Response::empty(500);
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        log_error(kLogTarget, "Failed to read file error={}", file.string());
        return Response::empty(500);
    }
    Response response;
    response.body = std::move(body);
    response.headers.add("content-type", std::string(mime_type_for(file.filename().string())));
    return response;
}

}  // namespace zorv
