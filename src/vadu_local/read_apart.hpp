#pragma once
// A checked read's reply, as an event loop gets it without waiting on the
// database: a `get` runs at once when a reader is at hand (an idle one, or
// descriptors to open one); otherwise, and always for a `list`, the read
// runs on the reading threads, where it may wait for a reader, and the
// reply resumes on the connection's own executor, so the loop goes on
// serving its other connections meanwhile.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "vadu_local/read_threads.hpp"
#include "vadu_local/rpc_dispatch.hpp"

namespace zorv::vadu {

boost::asio::awaitable<std::string> read_apart(ReadThreads& reads, PendingRead read);

}  // namespace zorv::vadu
