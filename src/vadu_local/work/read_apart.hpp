#pragma once
// A checked read's reply, as an event loop gets it without waiting on the
// database or holding its loop for long: a short read (a get) runs at once
// when a reader is at hand and its record is at most `largest` bytes;
// otherwise, and always for a list, it runs on the reading threads, a
// WorkPool, where it may wait for a reader, and the reply resumes on the
// connection's own executor. There a get of a small record waits apart
// from the lists and the gets of large records. A read at once or apart
// keeps one set of rules (`terms`): it never starts past its time, for a
// client that has gone (closed its connection, or only its sending side,
// as for a write), or once the store is stopping; each is refused with its
// request's id.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/work_pool.hpp"

namespace zorv::vadu {

// Records up to this size are read by a get on its connection's loop,
// larger ones on a reading thread: a get of a few KiB, read and escaped
// into its reply, costs less than handing it to a thread and back (two
// wake-ups, tens of microseconds), one of megabytes would hold the loop
// for milliseconds; 4 KiB keeps an ordinary write's record on the loop.
inline constexpr std::size_t kGetInPlaceBytes = 4 * 1024;

// `terms.size` is the read's own: its cost.
boost::asio::awaitable<std::string> read_apart(WorkPool& reads, PendingRead read,
                                               std::size_t largest, WorkPool::Terms terms);

}  // namespace zorv::vadu
