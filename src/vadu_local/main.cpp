// vadu-local: a record store on this machine, for development and tests.
// JSON-RPC 2.0 over HTTP/1.1 on a loopback address, records in SQLite.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "vadu_local/http_server.hpp"
#include "vadu_local/options.hpp"
#include "vadu_local/record_db.hpp"
#include "vadu_local/rpc_dispatch.hpp"

namespace asio = boost::asio;
using namespace zorv::vadu;

namespace {

int run(const ServiceOptions& options) {
    boost::system::error_code address_error;
    std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
    auto address = asio::ip::make_address(host, address_error);
    if (address_error) {
        std::cerr << "vadu-local: invalid host address '" << options.host << "'\n";
        return 2;
    }

    auto db = RecordDb::open(options.db_path);
    if (!db) {
        std::cerr << "vadu-local: " << db.error() << "\n";
        return 1;
    }
    RpcDispatcher dispatcher(**db);

    // One event loop a worker thread, each with its own listening socket on
    // the same port: a connection stays on the thread that accepted it, so
    // requests never hop between threads nor wait on a shared queue, and a
    // write waiting for the disk holds up only its own thread's connections.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::optional<HttpServer>> servers(options.threads);
    ServerLimits limits{options.max_body_bytes};
    limits.reuse_port = options.threads > 1;
    try {
        asio::ip::tcp::endpoint endpoint(address, options.port);
        for (unsigned i = 0; i < options.threads; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            servers[i].emplace(*loops[i], endpoint, dispatcher, limits);
            // The others listen on the port the first was given.
            endpoint = servers[0]->local_endpoint();
        }
    } catch (const boost::system::system_error& error) {
        std::cerr << "vadu-local: cannot listen on " << options.host << ":" << options.port << ": "
                  << error.code().message() << "\n";
        return 1;
    }

    asio::signal_set signals(*loops[0], SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        for (unsigned i = 0; i < options.threads; ++i) {
            asio::post(*loops[i], [&, i] {
                servers[i]->stop();
                loops[i]->stop();
            });
        }
    });
    for (auto& server : servers) server->start();

    auto endpoint = servers[0]->local_endpoint();
    std::cerr << "vadu-local: listening on http://" << endpoint.address().to_string() << ":"
              << endpoint.port() << " (database " << options.db_path << ")" << std::endl;

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < options.threads; ++i)
        workers.emplace_back([&loops, i] { loops[i]->run(); });
    loops[0]->run();
    for (std::thread& worker : workers) worker.join();
    std::cerr << "vadu-local: stopped" << std::endl;
    return 0;  // the database closes after the last request has finished
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::cerr << "vadu-local: " << parsed.error() << "\n\n" << usage_text();
        return 2;
    }
    if (std::holds_alternative<ShowHelp>(*parsed)) {
        std::cout << usage_text();
        return 0;
    }
    try {
        return run(std::get<ServiceOptions>(*parsed));
    } catch (const std::exception& error) {
        std::cerr << "vadu-local: fatal: " << error.what() << std::endl;
        return 1;
    }
}
