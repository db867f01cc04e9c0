#pragma once
// The HTTP/1.1 front of the local record store: POST /zorv_vadu_{domain}/rpc
// on a TCP address, keep-alive connections, a bound on request bodies.
// Reads are answered on the server's own thread; writes go to the writer
// thread, and the connection waits for their reply without holding up the
// thread. A connection's answers keep the order of its requests.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "vadu_local/options.hpp"
#include "vadu_local/rpc_dispatch.hpp"
#include "vadu_local/writer_thread.hpp"

namespace zorv::vadu {

struct ServerLimits {
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // Longer than the clients' own limit on reusing an idle connection, so a
    // pooled connection is not closed under a request that is being sent.
    std::chrono::seconds idle_timeout{300};
    // SO_REUSEPORT: several servers, one a thread, listen on the same port
    // and the kernel spreads the connections over them.
    bool reuse_port = false;
};

class HttpServer {
  public:
    // Binds and listens; throws boost::system::system_error when it cannot.
    HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
               RpcDispatcher& dispatcher, WriterThread& writer, ServerLimits limits);

    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    // Accepts connections until stop_taking_requests().
    void start();
    // On the server's event loop: accepts no more connections and reads no
    // more requests. A connection waiting for or reading a request is
    // closed; one answering a request sends its answer, then closes. The
    // loop runs out of work once every answer is sent.
    void stop_taking_requests();
    // On the server's event loop, once a stop has waited as long as it may:
    // an answer being sent, or sent from now on, gets at most
    // kLateSendTime to reach its client, and no connection lingers on
    // closing, so a client that does not read cannot hold the stop.
    void hurry_last_answers();

    static constexpr std::chrono::seconds kLateSendTime{1};

    struct Connections;

  private:
    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    RpcDispatcher& dispatcher_;
    WriterThread& writer_;
    ServerLimits limits_;
    boost::asio::steady_timer late_sends_;
    // Shared with the connections, which may outlive the server when their
    // loop is stopped before they end.
    std::shared_ptr<Connections> connections_;
};

}  // namespace zorv::vadu
