// Memory given back to the system after heavy work, with no step on any
// request: the application's executable (zorv_biz_ui) and the record
// store's (vadu-local) are linked with jemalloc (wherever no sanitizer
// brings its own allocator; ZORV_JEMALLOC in CMakeLists.txt), and this
// object, linked into those two executables only (not into the tests nor
// the benchmarks' own clients), holds its settings. jemalloc reads them at
// its first allocation, before main, so neither process needs an
// environment; MALLOC_CONF, when set, still overrides them.
//
// - background_thread: jemalloc's own threads hand freed pages back, so no
//   request's thread pays for it;
// - dirty_decay_ms:1000, muzzy_decay_ms:0: freed pages go back within about
//   a second, with MADV_DONTNEED, so the resident size falls at once (pages
//   freed lazily would still count as resident until the system is short);
// - thp:always: jemalloc asks for 2 MiB pages (MADV_HUGEPAGE) wherever the
//   system gives them on request, so memory handed back faults in again up to
//   512 times less often when the next large page is built; those faults
//   were the hand-back's whole processor cost under load;
// - narenas:1, retain:false: with 2 MiB pages each further arena, and each
//   range kept mapped after its pages went back, holds huge pages only partly
//   used, which raised the resident size at the peak of many large pages
//   built at once; one arena, whose unused ranges are unmapped, keeps it
//   where it was with 4 KiB pages (the idle process holds about 18 MiB
//   instead of 14);
// - oversize_threshold:0: blocks of 8 MiB and more stay in that arena;
//   otherwise they go to an arena that hands them back as soon as they are
//   freed, so the buffer of a page of 10,000 persons would fault its pages in
//   again on every request.

#include <jemalloc/jemalloc.h>

const char* malloc_conf =
    "narenas:1,thp:always,retain:false,background_thread:true,dirty_decay_ms:1000,"
    "muzzy_decay_ms:0,oversize_threshold:0";
