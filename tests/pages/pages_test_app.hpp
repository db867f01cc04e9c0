#pragma once
// The application with its routes over the real vadu-local record store, for
// handler tests: requests go in as plain values, no socket. break_store()
// swaps in a store whose every call fails, as an unreachable record store.
// Every record-store call is recorded (`calls()`); clear them after seeding
// to assert what one request asks of the store.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "server/http_types.hpp"
#include "server/router.hpp"
#include "server/test_app.hpp"
#include "store/store.hpp"
#include "support/recording_connection.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {

class PagesApp {
  public:
    // `extra` adds routes to the application's own.
    explicit PagesApp(std::function<void(Router&)> extra = {}) : app_("", {}, std::move(extra)) {
        app_.state->store =
            Store::with_base_url("db", service_.base_url(), recording_options(calls_));
    }

    Store& store() { return *app_.state->store; }
    StoreCallLog& calls() { return *calls_; }

    // From now on every record-store call fails (no usable base URL).
    void break_store() {
        app_.state->store = Store::with_base_url("db", "", recording_options(calls_));
    }

    // The clock of the dates that pages set (it must outlive the requests).
    void use_clock(const Clock& clock) { app_.state->clock = &clock; }

    // `prefix`: the x-forwarded-prefix header, none when empty.
    Response get(std::string target, const std::string& prefix = {}) const {
        return send(make_request("GET", std::move(target)), prefix);
    }
    Response post(std::string target, std::string body, const std::string& prefix = {}) const {
        return send(form_post(std::move(target), std::move(body)), prefix);
    }
    Response post_as(std::string content_type, std::string target, std::string body) const {
        return send(make_request("POST", std::move(target),
                                 {{"Content-Type", std::move(content_type)}}, std::move(body)),
                    {});
    }

  private:
    Response send(Request request, const std::string& prefix) const {
        if (!prefix.empty()) request.headers.add("x-forwarded-prefix", prefix);
        return app_.app->handle(request);
    }

    std::shared_ptr<StoreCallLog> calls_ = std::make_shared<StoreCallLog>();
    VaduLocalProcess service_;
    TestApp app_;
};

}  // namespace zorv::testing
