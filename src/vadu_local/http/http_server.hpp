#pragma once
// The HTTP/1.1 front of the local record store: POST /zorv_vadu_{domain}/rpc
// on a TCP address, keep-alive connections, a bound on request bodies. A
// request is answered only when its Host names the store (a loopback name
// or address, the address it came to, or a name the operator gave): any
// other is refused at its head, its body never read.
// The server's thread only moves bytes and checks small requests: a body
// holds at most the connection's buffer as it comes, past it is written to
// its file (IncomingBody, BodyFiles), and takes memory (BodyRoom) only once
// whole; a large request is checked on the checking threads, a write
// committed on the writer thread, and the connection waits for either
// without holding up the thread. A read waits for no reader there, nor
// reads a large record: a list, a get of a record over kGetInPlaceBytes,
// or a read with no reader at hand, runs on the reading threads (read_apart).
// A connection's answers keep the order of its requests.
// A connection that holds nothing of a request (idle before its first or
// between two, or lingering after its last answer) holds no buffer; when a
// new connection waits for a descriptor, the one of those idle longest is
// closed for it, on this server's loop or, asked, on another's.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/http/body_files.hpp"
#include "vadu_local/http/body_room.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/work_pool.hpp"
#include "vadu_local/work/writer_thread.hpp"

namespace zorv::vadu {

class ConnectionTable;

// What a test may watch in a server's reading of requests; empty, nothing
// runs.
struct ServerHooks {
    // Runs on the event loop once a request's first bytes are read and the
    // rest is awaited: lets a test stop the store part-way through a request.
    std::function<void()> request_begun;
    // Runs on the event loop as a request's body starts to wait for room
    // among the bodies held in memory at once: lets a test see it wait.
    std::function<void()> waiting_for_room;
};

struct ServerLimits {
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // Longer than the clients' own limit on reusing an idle connection, so a
    // pooled connection is not closed under a request that is being sent.
    // An idle connection may still be closed sooner, to give way to a new
    // one when descriptors run short.
    std::chrono::seconds idle_timeout{300};
    // A head, once its first bytes have come, is read whole within this,
    // with its body when that is of up to 4 KiB of known length (a larger or
    // chunked body's own bounds start after its head): a client sends its
    // head in one go, so this only ever cuts one that stalled, and a stalled
    // head holds its connection a tenth of the idle limit, not all of it.
    std::chrono::seconds head_timeout{30};
    // A read handed to the reading threads that has not started this long
    // after its request's head was read never starts: nobody waits for it.
    // A read at once on its loop keeps it too.
    std::chrono::milliseconds read_wait{std::chrono::seconds(10)};
    // SO_REUSEPORT: several servers, one a thread, listen on the same port
    // and the kernel spreads the connections over them.
    bool reuse_port = false;
    // Names a request's Host may give beside localhost, the loopback
    // addresses and the address the connection came to (--allow-host).
    std::vector<std::string> extra_host_names;
};

class HttpServer {
  public:
    // What answers the requests, shared by the servers of one service.
    struct Parts {
        RpcDispatcher& dispatcher;
        WorkPool& checks;
        WorkPool& reads;
        WriterThread& writer;
        BodyRoom& room;
        BodyFiles& files;
        Descriptors& descriptors;
        LogThrottle& log;
        const ServerHooks& hooks;
    };

    // Binds and listens; throws boost::system::system_error when it cannot.
    HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
               Parts parts, ServerLimits limits);

    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    // Lets the servers of one service, each on its own loop, ask each other
    // to close an idle connection when one of them is short of descriptors
    // (before start()).
    static void give_way_among(const std::vector<HttpServer*>& servers);
    // Accepts connections until stop_taking_requests().
    void start();
    // On the server's event loop: accepts no more connections and reads no
    // more requests. A connection waiting for a request is closed; one part
    // of the way through reading one, or waiting for room to read its body,
    // is answered with the stop's refusal at once (nothing more of it is
    // read, however its client goes on sending), then closed; one answering
    // a request sends its answer, then closes.
    // The loop runs out of work once every answer is sent.
    void stop_taking_requests();
    // On the server's event loop, once a stop has waited as long as it may:
    // an answer being sent, or sent from now on, gets at most
    // kLateSendTime to reach its client, and no connection lingers on
    // closing, so a client that does not read cannot hold the stop.
    void hurry_last_answers();

    static constexpr std::chrono::seconds kLateSendTime{1};

    struct Neighbour {
        boost::asio::any_io_executor executor;
        std::weak_ptr<ConnectionTable> connections;
    };
    using Neighbours = std::vector<Neighbour>;

  private:
    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Parts parts_;
    ServerLimits limits_;
    boost::asio::steady_timer late_sends_;
    // Shared with the connections, which may outlive the server when their
    // loop is stopped before they end.
    std::shared_ptr<ConnectionTable> connections_;
    std::shared_ptr<const Neighbours> neighbours_;
};

}  // namespace zorv::vadu
