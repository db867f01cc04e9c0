#pragma once
// Requests built by hand and an application with the shell's routes, for
// tests that need no socket.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/app_state.hpp"
#include "server/application.hpp"
#include "server/http_types.hpp"

namespace zorv::testing {

Request make_request(std::string method, std::string target,
                     std::initializer_list<std::pair<std::string, std::string>> headers = {},
                     std::string body = {});

// A POST with an urlencoded body.
Request form_post(std::string target, std::string body);

// An EnvLookup over a fixed set of variables.
EnvLookup fake_env(std::initializer_list<std::pair<std::string, std::string>> vars);

// An application with the shell's routes (plus `extra`), CORS from
// `cors_setting` and the static folder `static_dir`.
struct TestApp {
    explicit TestApp(std::string cors_setting = "", std::filesystem::path static_dir = {},
                     std::function<void(Router&)> extra = {}, std::string base_path = "");

    Response get(std::string target,
                 std::initializer_list<std::pair<std::string, std::string>> headers = {}) const {
        return app->handle(make_request("GET", std::move(target), headers));
    }

    std::shared_ptr<AppState> state;
    std::shared_ptr<Application> app;
};

// The header's value, or "<none>".
std::string header_of(const Response& response, std::string_view name);

// The bytes the response sends: its file body's, read whole, or its string body.
std::string body_of(const Response& response);

}  // namespace zorv::testing
