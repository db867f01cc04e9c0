#include "vadu_local/service.hpp"

#include <boost/asio/post.hpp>
#include <csignal>
#include <thread>

namespace zorv::vadu {

namespace asio = boost::asio;

Service::Service(RecordDb& db, const asio::ip::tcp::endpoint& endpoint, unsigned threads,
                 ServerLimits limits, WriterHooks hooks)
    : dispatcher_(db), servers_(threads), writer_(db, std::move(hooks)) {
    // One event loop a thread, each with its own listening socket on the
    // same port: a connection stays on the thread that accepted it, so its
    // requests never hop between threads nor wait on a shared queue. Reads
    // are answered there; a write waits for the disk on the writer thread,
    // holding up no thread's other connections.
    limits.reuse_port = threads > 1;
    asio::ip::tcp::endpoint next = endpoint;
    for (unsigned i = 0; i < threads; ++i) {
        loops_.push_back(std::make_unique<asio::io_context>(1));
        servers_[i].emplace(*loops_[i], next, dispatcher_, writer_, limits);
        // The others listen on the port the first was given.
        next = servers_[0]->local_endpoint();
    }
}

Service::~Service() {
    stop();
    writer_.stop();
}

void Service::stop_on_signals() {
    signals_.emplace(*loops_[0], SIGINT, SIGTERM);
    signals_->async_wait([this](const boost::system::error_code& error, int) {
        if (!error) stop();
    });
}

void Service::run() {
    for (auto& server : servers_) server->start();
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < loops_.size(); ++i)
        workers.emplace_back([this, i] { loops_[i]->run(); });
    loops_[0]->run();
    for (std::thread& worker : workers) worker.join();
    // A write already handed over is still made durable.
    writer_.stop();
}

void Service::stop() {
    for (std::size_t i = 0; i < loops_.size(); ++i) {
        asio::post(*loops_[i], [this, i] {
            servers_[i]->stop();
            loops_[i]->stop();
        });
    }
}

}  // namespace zorv::vadu
