#pragma once
// The application with every route, its data directory a fresh temporary
// folder "<tmp>/data" (removed afterwards), for the context tools' handlers.

#include <filesystem>
#include <string>

#include "server/test_app.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {

class ToolsApp {
  public:
    explicit ToolsApp(std::string base_path = "")
        : app_("", {}, {}, std::move(base_path)),
          // Canonical, as the editor compares paths with the canonical data directory.
          root_(std::filesystem::canonical(tmp_.path())) {
        std::filesystem::create_directories(data_dir());
        app_.state->data_dir = data_dir();
    }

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
    TempDir tmp_;
    TestApp app_;
    std::filesystem::path root_;
};

}  // namespace zorv::testing
