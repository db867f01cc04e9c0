// Memory given back to the system after heavy work, with no step on any
// request: the application's executable is linked with jemalloc (wherever no
// sanitizer brings its own allocator; ZORV_JEMALLOC in CMakeLists.txt), and
// this object, linked into that executable only, holds its settings. jemalloc
// reads them at its first allocation, before main, so the process needs no
// environment; MALLOC_CONF, when set, still overrides them.
//
// - background_thread: jemalloc's own threads hand freed pages back, so no
//   request's thread pays for it;
// - dirty_decay_ms:1000, muzzy_decay_ms:0: freed pages go back within about
//   a second, with MADV_DONTNEED, so the resident size falls at once (pages
//   freed lazily would still count as resident until the system is short);
// - narenas:4: fewer arenas than the default four a processor keep less
//   memory at the peak of many large pages built at once;
// - oversize_threshold:0: blocks of 8 MiB and more stay in those arenas;
//   otherwise they go to an arena that hands them back as soon as they are
//   freed, so the buffer of a page of 10,000 persons would fault its pages in
//   again on every request.

#include <jemalloc/jemalloc.h>

const char* malloc_conf =
    "narenas:4,background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:0";
