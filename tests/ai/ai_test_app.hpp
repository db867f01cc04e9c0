#pragma once
// The application with its routes over the real vadu-local record store, for
// the AI endpoints' tests: requests go in as plain values, no socket.

#include <initializer_list>
#include <string>
#include <utility>

#include "server/http_types.hpp"
#include "server/test_app.hpp"
#include "store/store.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {

class AiTestApp {
  public:
    AiTestApp() { app_.state->store = Store::with_base_url("db", service_.base_url()); }

    Store& store() { return *app_.state->store; }
    AppState& state() { return *app_.state; }

    Response send(Request request) const { return app_.app->handle(request); }
    Response get(std::string target,
                 std::initializer_list<std::pair<std::string, std::string>> headers = {}) const {
        return send(make_request("GET", std::move(target), headers));
    }

  private:
    VaduLocalProcess service_;
    TestApp app_;
};

}  // namespace zorv::testing
