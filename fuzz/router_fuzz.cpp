// The router with its layers: the cross-site refusal, the static files under
// /static, the path prefix and CORS, for any method, target and headers.
// Never a crash, never an answer from outside the static folder, and every
// base path a handler sees is shaped like a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "server/app_state.hpp"
#include "server/application.hpp"
#include "server/base_path.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"

namespace {

namespace fs = std::filesystem;
// Marker text put into files that must not be served. The check on each response body searches for
// it, so a leak shows up whichever route or path spelling led there.
constexpr std::string_view kSecret = "outside the static folder";

struct Setup {
    // The process id in the folder name keeps fuzzers running side by side from sharing, or
    // deleting, each other's tree.
    fs::path root = fs::temp_directory_path() / ("zorv-fuzz-router-" + std::to_string(::getpid()));
    std::unique_ptr<zorv::Application> app;

    Setup() {
        fs::create_directories(root / "static" / "sub");
        fs::create_directories(root / "static" / ".hidden");
        std::ofstream(root / "secret.txt") << kSecret;
        // The marker also sits inside the static folder, under names that start with a dot, so
        // serving a hidden file or folder fails the same check as leaving the folder.
        std::ofstream(root / "static" / ".hidden" / "secret.txt") << kSecret;
        std::ofstream(root / "static" / ".stamp") << kSecret;
        std::ofstream(root / "static" / "app.css") << "body{}";
        std::ofstream(root / "static" / "sub" / "x.js") << "let x;";
        // This link lies inside the static folder but points outside it: a path check on the name
        // alone would pass it, and following it would return the marker.
        fs::create_symlink(root / "secret.txt", root / "static" / "link-out");

        zorv::Router router;
        auto echo = [](zorv::RequestContext& ctx) {
            std::string base = ctx.base_path();
            FUZZ_CHECK(base.empty() || zorv::is_path_shaped_prefix(base));
            return zorv::Response::html("<p>" + base + "</p>");
        };
        router.get("/health", echo, zorv::Runs::Inline);
        router.get("/c/:context/persons", echo);
        router.get("/c/:context/persons/:sid", echo);
        router.post("/c/:context/persons/:sid", echo);
        router.add(zorv::Method::Delete, "/c/:context/persons/:sid", echo);
        router.get("/api/links/:context/:entity_type/:entity_id", echo);
        router.get("/files/*path", echo);
        // The lookup answers BASE_PATH and reports other names as unset, so what is read through
        // it does not vary with the machine's environment.
        auto state = zorv::make_app_state(nullptr, root, [](std::string_view name) {
            return name == "BASE_PATH" ? std::optional<std::string>("/base") : std::nullopt;
        });
        app = std::make_unique<zorv::Application>(
            state, std::move(router), zorv::CorsPolicy::from_setting("https://allowed.example"),
            root / "static", zorv::SiteGuard::from_setting("https://shell.example"));
    }
    ~Setup() { fs::remove_all(root); }
};

// Reads lines "name: value" until an empty line; the first is the request
// line "METHOD target".
zorv::Request request_from(std::string_view input) {
    zorv::Request request;
    auto next_line = [&] {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        // Without a newline the whole rest is consumed. Computing npos + 1 would wrap to 0, remove
        // nothing, and leave the header loop below reading the same line forever.
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    std::string_view first = next_line();
    auto space = first.find(' ');
    request.method_text = std::string(first.substr(0, space));
    request.method = zorv::parse_method(request.method_text);
    // Splits at the first blank only: "GET /a HTTP/1.1" gives the target "/a HTTP/1.1". A line
    // without a blank is all method, with target "/".
    request.target = space == std::string_view::npos ? "/" : std::string(first.substr(space + 1));
    while (!input.empty()) {
        std::string_view line = next_line();
        // A line holding just "\r" is not empty; it has no colon, so it is skipped and the headers
        // go on.
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = std::string(input);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and shared by all later ones, so the folder tree and routes are set
    // up once per process.
    static Setup setup;
    zorv::Request request =
        request_from(std::string_view(reinterpret_cast<const char*>(data), size));
    zorv::Response response = setup.app->handle(request);
    FUZZ_CHECK(response.status >= 200 && response.status < 600);
    FUZZ_CHECK(response.body.find(kSecret) == std::string::npos);
    return 0;
}
