#pragma once
// The local record store as a running service: event-loop threads, each
// listening on the same port and answering its connections' reads from its
// own pooled SQLite connections, and one writer thread committing the
// writes they hand it in groups.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "vadu_local/http_server.hpp"
#include "vadu_local/record_db.hpp"
#include "vadu_local/rpc_dispatch.hpp"
#include "vadu_local/writer_thread.hpp"

namespace zorv::vadu {

class Service {
  public:
    // Listens on `endpoint` with `threads` event loops; throws
    // boost::system::system_error when it cannot.
    Service(RecordDb& db, const boost::asio::ip::tcp::endpoint& endpoint, unsigned threads,
            ServerLimits limits, WriterHooks hooks = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    boost::asio::ip::tcp::endpoint local_endpoint() const { return servers_[0]->local_endpoint(); }
    // Stops on SIGINT and SIGTERM (call before run()).
    void stop_on_signals();
    // Serves until stop(), then commits the writes still queued.
    void run();
    // Safe from any thread, before or during run().
    void stop();

  private:
    RpcDispatcher dispatcher_;
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::vector<std::optional<HttpServer>> servers_;
    std::optional<boost::asio::signal_set> signals_;
    // Last, so it goes first: a reply it hands over goes to a loop still there.
    WriterThread writer_;
};

}  // namespace zorv::vadu
