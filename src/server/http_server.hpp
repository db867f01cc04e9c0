#pragma once
// HTTP/1.1 on a Unix-domain socket: an accept loop and one coroutine per
// connection on a pool of network threads, each with its own event loop; handlers that may block
// run on a separate bounded pool of handler threads, so a slow record store never holds up the
// network threads or requests that need no handler thread.

#include <chrono>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "core/processors.hpp"

namespace zorv {

class Application;

struct ServerOptions {
    std::string socket_path;
    unsigned io_threads = 0;  // 0: one per processor available to the process
    unsigned handler_threads = 32;
    // A request whose first byte has come must be complete, head and body,
    // within this time, or its connection is closed; an idle connection may
    // stay open.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(60);
};

// Limits of one request.
inline constexpr std::size_t kMaxHeaderFields = 100;
inline constexpr std::size_t kMaxHeadBytes = 8192 + 100 * 4096;
// Large enough for the biggest upload the application takes (2 MiB).
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;

struct BindError {
    enum class Kind { Directory, Bind } kind;
    // Directory: what failed; Bind: the operating system's error text.
    std::string text;
};

class HttpServer {
  public:
    HttpServer(std::shared_ptr<const Application> app, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Creates the socket's directory, removes whatever file is at the socket
    // path and binds there.
    Expected<Ok, BindError> bind();

    // Serves until SIGINT or SIGTERM, then stops accepting, removes the
    // socket file, logs and returns once the network threads and the handlers
    // already running have finished. Connections still open are dropped.
    void run();

    // Stops a running server as a signal would; callable from any thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv
