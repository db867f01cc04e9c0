#pragma once
// Memory given back to the system after heavy requests. The allocator keeps
// what a request freed for later use; after a burst of large forms, replies
// or searches that would leave the process holding its peak for good.

#include <cstdint>

namespace zorv {

// Allocator settings for a long-running server: allocations of 1 MiB and
// more are mapped on their own and unmapped when freed (the allocator would
// otherwise raise that bound to the largest block ever freed and keep such
// blocks). Called once at start.
void configure_memory_return();

// Watches one request on the calling thread: when the request made the
// thread touch more than a few MiB of new pages, the allocator's free pages
// are handed back when it finishes. Construct and call `finish` on the same
// thread.
class RequestMemoryWatch {
  public:
    RequestMemoryWatch();
    void finish() const;

  private:
    std::int64_t faults_at_start_;
};

}  // namespace zorv
