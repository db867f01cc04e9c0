// vadu-local: a record store on this machine, for development and tests.
// JSON-RPC 2.0 over HTTP/1.1 on a loopback address, records in SQLite.

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/options.hpp"
#include "vadu_local/service.hpp"

namespace asio = boost::asio;
using namespace zorv::vadu;

namespace {

int run(const ServiceOptions& options) {
    boost::system::error_code address_error;
    std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
    auto address = asio::ip::make_address(host, address_error);
    if (address_error) {
        log_line(fmt::format("invalid host address '{}'", options.host));
        return 2;
    }
    // Large bodies come to files beside the database, on its disk, unless
    // given a folder of their own.
    const std::filesystem::path body_folder =
        options.body_folder.empty() ? std::filesystem::absolute(options.db_path).parent_path()
                                    : std::filesystem::path(options.body_folder);
    if (std::error_code error; !std::filesystem::is_directory(body_folder, error)) {
        log_line(fmt::format("the folder for request bodies '{}' is no folder{}",
                             body_folder.string(), error ? " (" + error.message() + ")" : ""));
        return 1;
    }

    auto db = RecordDb::open(options.db_path);
    if (!db) {
        log_line(db.error());
        return 1;
    }
    const auto descriptors = Descriptors::raise_limit();
    if (descriptors.now > descriptors.was)
        log_line(fmt::format("file descriptors: {} (soft limit raised from {})", descriptors.now,
                             descriptors.was));
    else
        log_line(fmt::format("file descriptors: {} (the hard limit)", descriptors.now));
    std::optional<Service> service;
    try {
        ServiceLimits limits;
        limits.server.max_body_bytes = options.max_body_bytes;
        limits.server.extra_host_names = options.allowed_hosts;
        limits.max_held_body_bytes = options.max_held_body_bytes;
        limits.max_disk_body_bytes = options.max_disk_body_bytes;
        limits.body_folder = body_folder;
        limits.database_folder = std::filesystem::absolute(options.db_path).parent_path();
        limits.min_free_disk_bytes = options.min_free_disk_bytes;
        limits.min_free_body_disk_bytes = options.min_free_body_disk_bytes;
        limits.writer = WriterLimits{options.write_wait, options.max_waiting_writes};
        // One wait a request, whatever it asks for.
        limits.server.read_wait = options.write_wait;
        limits.stop_timeout = options.stop_timeout;
        service.emplace(**db, asio::ip::tcp::endpoint(address, options.port), options.threads,
                        limits);
    } catch (const boost::system::system_error& error) {
        log_line(fmt::format("cannot listen on {}:{}: {}", options.host, options.port,
                             error.code().message()));
        return 1;
    }
    service->stop_on_signals();

    auto endpoint = service->local_endpoint();
    // One write: whoever waits for this line (./run, the tests, the benches)
    // reads the port from it, so it must never be seen cut before the port.
    log_line(fmt::format("listening on http://{}:{} (database {})", endpoint.address().to_string(),
                         endpoint.port(), options.db_path));
    service->run();
    log_line("stopped");
    return 0;  // the database closes after the last write taken has been answered
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit fails with EFBIG, as a full disk fails
    // it, instead of ending the process with every other request.
    std::signal(SIGXFSZ, SIG_IGN);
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
        log_line(fmt::format("fatal: {}", error.what()));
        return 1;
    }
}
