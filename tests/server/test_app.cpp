/*
 * Builds what handler tests need without a socket: requests, an environment, and an application
 * with the real routes. TestApp wires state, router and CORS policy together, and header_of and
 * body_of turn a response into plain strings to compare.
 */
#include "server/test_app.hpp"

#include <unistd.h>

#include <map>
#include <stdexcept>

#include "app/routes.hpp"

namespace zorv::testing {

Request make_request(std::string method, std::string target,
                     std::initializer_list<std::pair<std::string, std::string>> headers,
                     std::string body) {
    Request r;
    // Copied, not moved, because the next line still parses it.
    r.method_text = method;
    r.method = parse_method(method);
    r.target = std::move(target);
    for (const auto& [n, v] : headers) r.headers.add(n, v);
    r.body = std::move(body);
    return r;
}

Request form_post(std::string target, std::string body) {
    return make_request("POST", std::move(target),
                        {{"Content-Type", "application/x-www-form-urlencoded"}}, std::move(body));
}

EnvLookup fake_env(std::initializer_list<std::pair<std::string, std::string>> vars) {
    // std::less<> lets find take a string_view without building a string. The lambda keeps its own
    // copy of the map, so the lookup outlives the caller's list.
    std::map<std::string, std::string, std::less<>> m(vars.begin(), vars.end());
    return [m](std::string_view name) -> std::optional<std::string> {
        auto it = m.find(name);
        if (it == m.end()) return std::nullopt;
        return it->second;
    };
}

TestApp::TestApp(std::string cors_setting, std::filesystem::path static_dir,
                 std::function<void(Router&)> extra, std::string base_path) {
    state = make_app_state(nullptr, ".", fake_env({{"BASE_PATH", base_path}}));
    Router router = build_router();
    // Extra routes must be added here, before the router is moved into the application.
    if (extra) extra(router);
    app = std::make_shared<Application>(
        state, std::move(router), CorsPolicy::from_setting(cors_setting), std::move(static_dir));
}

std::string header_of(const Response& response, std::string_view name) {
    const std::string* v = response.headers.find(name);
    return v ? *v : "<none>";
}

std::string body_of(const Response& response) {
    if (!response.body_file) return response.body;
    std::string bytes(response.body_file->size(), '\0');
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated from the offset reached. It
    // leaves the descriptor's own position alone.
    while (got < bytes.size()) {
        const ssize_t n = ::pread(response.body_file->fd(), bytes.data() + got, bytes.size() - got,
                                  static_cast<off_t>(got));
        // Zero means the file is shorter than its stated size; without the throw the loop would
        // never end.
        if (n <= 0) throw std::runtime_error("the body file ends before its size");
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace zorv::testing
