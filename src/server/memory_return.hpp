#pragma once
// Memory given back to the system after heavy work. The allocator keeps what
// requests freed for later use; after a burst of large forms, replies or
// searches that would leave the process holding its peak for good.

namespace zorv {

// Allocator settings for a long-running server, and the step that hands
// memory back: allocations of 1 MiB and more are mapped on their own and
// unmapped when freed (the allocator would otherwise raise that bound to the
// largest block ever freed and keep up to twice that at the end of each
// thread's heap, where trimming cannot reach it); and a background thread
// hands the free pages back once a second while more than 8 MiB lie free,
// so no request pays for it. Called at start; later calls do nothing.
void configure_memory_return();

}  // namespace zorv
