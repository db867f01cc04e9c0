#pragma once
// Method-and-path routing. Paths are matched segment by segment: a literal
// segment, ":name" (exactly one non-empty segment) or a final "*name" (the
// rest of the path, slashes included). At each place a literal wins over a
// parameter and a parameter over the wildcard, whatever the order of
// registration. HEAD is served by the GET handler.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_types.hpp"
#include "server/url_codec.hpp"

namespace zorv {

class RequestContext;
class AppError;

// A handler runs synchronously and may block (record store, files); it
// never runs on the network threads unless registered as Inline.
using Handler = std::function<Response(RequestContext&)>;
// Answers a request whose handler threw StoreFailure (server/store_failure.hpp).
using StoreFailureAnswer = std::function<Response(RequestContext&, const AppError&)>;

enum class Runs {
    OnPool,        // the default: may block
    Inline,        // pure computation, never blocks: answered on the network thread
    OnSearchPool,  // a search: on the application's small search pool, never a handler thread
};

class Router {
  public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Throws std::logic_error for a malformed pattern or a route registered
    // twice (also as "/a/:x" and "/a/:y"). `busy` answers, on the network
    // thread, a request of a pool that is full (plain 503 when none is given).
    void add(Method method, std::string_view pattern, Handler handler, Runs runs = Runs::OnPool,
             Handler busy = {});
    void get(std::string_view pattern, Handler handler, Runs runs = Runs::OnPool,
             Handler busy = {}) {
        add(Method::Get, pattern, std::move(handler), runs, std::move(busy));
    }
    void post(std::string_view pattern, Handler handler, Runs runs = Runs::OnPool) {
        add(Method::Post, pattern, std::move(handler), runs);
    }
    void put(std::string_view pattern, Handler handler, Runs runs = Runs::OnPool) {
        add(Method::Put, pattern, std::move(handler), runs);
    }
    void del(std::string_view pattern, Handler handler, Runs runs = Runs::OnPool) {
        add(Method::Delete, pattern, std::move(handler), runs);
    }

    // How a handler's StoreFailure is answered; none: plain text. The
    // application sets the status 503 and Retry-After whatever it gives.
    void on_store_failure(StoreFailureAnswer answer) { store_failure_ = std::move(answer); }
    const StoreFailureAnswer& store_failure_answer() const { return store_failure_; }

    struct Route {
        Handler handler;
        Runs runs;
        Handler busy;
    };

    struct Match {
        enum class Kind { Found, NotFound, MethodNotAllowed } kind = Kind::NotFound;
        const Route* route = nullptr;
        // Raw (still percent-encoded) values, in pattern order.
        NameValues params;
        // For MethodNotAllowed: the path's methods, e.g. "GET,HEAD,POST".
        std::string allow;
    };

    Match match(Method method, std::string_view path) const;

    // Every registered method and pattern, for listings and tests.
    std::vector<std::pair<Method, std::string>> routes() const;

  private:
    struct Node;
    struct Endpoint;
    std::unique_ptr<Node> root_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    StoreFailureAnswer store_failure_;
};

}  // namespace zorv
