#pragma once
// The application over the real vadu-local record store, reached through a
// front that passes every call on unless told to refuse its method (as a
// record store whose task list is broken while the rest works). Requests go
// in as plain values, no socket.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "server/http_types.hpp"
#include "server/test_app.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_post.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::testing {

inline constexpr std::string_view kContext = "larkmoor";

class WorkspaceApp {
  public:
    WorkspaceApp() {
        front_.set_handler([this](const RecordedRequest& r) { return pass_on(r); });
        app_.state->store = Store::with_base_url("db", front_.base_url());
        direct_ = Store::with_base_url("db", service_.base_url());
    }

    // A store that reaches vadu-local directly, for filling it.
    Store& direct_store() { return *direct_; }
    // The application's store, through the front.
    Store& app_store() { return *app_.state->store; }
    // How many record-store calls the application has made.
    std::size_t store_calls() const { return front_.requests().size(); }

    template <class View>
    std::string save(const View& record) {
        auto sid = save_page_record(*direct_, record, kContext);
        EXPECT_TRUE(sid) << sid.error().text();
        return sid ? *sid : std::string();
    }

    // From now on the front answers HTTP 500 to calls of this method ("task.list").
    void refuse(std::string method) {
        std::lock_guard lock(mutex_);
        refused_.insert(std::move(method));
    }
    // Every method goes through again.
    void refuse_nothing() {
        std::lock_guard lock(mutex_);
        refused_.clear();
    }
    // From now on every record-store call of the application fails.
    void break_store() { app_.state->store = Store::with_base_url("db", ""); }

    // `prefix`: the x-forwarded-prefix header, none when empty.
    Response get(std::string target, const std::string& prefix = {}) const {
        Request request = make_request("GET", std::move(target));
        if (!prefix.empty()) request.headers.add("x-forwarded-prefix", prefix);
        return app_.app->handle(request);
    }
    Response post(std::string target, std::string body,
                  std::string content_type = "application/json") const {
        return app_.app->handle(make_request("POST", std::move(target),
                                             {{"Content-Type", std::move(content_type)}},
                                             std::move(body)));
    }

  private:
    FakeReply pass_on(const RecordedRequest& r) {
        std::string method;
        try {
            method = nlohmann::json::parse(r.body).value("method", "");
        } catch (const nlohmann::json::exception&) {
        }
        {
            std::lock_guard lock(mutex_);
            if (refused_.count(method)) return FakeReply::with_status(500, "refused by the test");
        }
        HttpAnswer answer = http_request(
            service_.port(), "POST", r.target,
            {{"Content-Type", "application/json"}, {"X-Zorv-Context", r.header("X-Zorv-Context")}},
            r.body);
        return FakeReply::with_status(answer.status, answer.body);
    }

    VaduLocalProcess service_;
    FakeHttpServer front_;
    std::shared_ptr<Store> direct_;
    TestApp app_;
    std::mutex mutex_;
    std::set<std::string> refused_;
};

}  // namespace zorv::testing
