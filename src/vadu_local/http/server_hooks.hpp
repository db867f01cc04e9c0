#pragma once
// What a test may watch in a server's reading of requests; empty, nothing
// runs.

#include <functional>

namespace zorv::vadu {

struct ServerHooks {
    // Runs on the event loop once a request's first bytes are read and the
    // rest is awaited: lets a test stop the store part-way through a request.
    std::function<void()> request_begun;
    // Runs on the event loop as a request's body starts to wait for room
    // among the bodies held in memory at once: lets a test see it wait.
    std::function<void()> waiting_for_room;
};

}  // namespace zorv::vadu
