#pragma once
// The application with every route, its data directory a fresh temporary
// folder "<tmp>/data" (removed afterwards), for the context tools' handlers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/test_app.hpp"

namespace zorv::testing {

class ToolsApp {
  public:
    explicit ToolsApp(std::string base_path = "") : app_("", {}, {}, std::move(base_path)) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorv-tools-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(data_dir());
        app_.state->data_dir = data_dir();
    }
    ~ToolsApp() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ToolsApp(const ToolsApp&) = delete;
    ToolsApp& operator=(const ToolsApp&) = delete;

    // The temporary folder that holds the data directory.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const { return root_ / "data"; }
    AppState& state() { return *app_.state; }

    Response send(Request request, const std::string& prefix = {}) const {
        if (!prefix.empty()) request.headers.add("x-forwarded-prefix", prefix);
        return app_.app->handle(request);
    }
    Response get(std::string target) const { return send(make_request("GET", std::move(target))); }
    Response json(std::string method, std::string target, std::string body) const {
        return send(make_request(std::move(method), std::move(target),
                                 {{"Content-Type", "application/json"}}, std::move(body)));
    }
    Response form(std::string target, std::string body, const std::string& prefix = {}) const {
        return send(form_post(std::move(target), std::move(body)), prefix);
    }
    Response del(std::string target) const {
        return send(make_request("DELETE", std::move(target)));
    }

  private:
    TestApp app_;
    std::filesystem::path root_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace zorv::testing
