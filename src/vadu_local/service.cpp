#include "vadu_local/service.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <csignal>
#include <thread>

namespace zorv::vadu {

namespace asio = boost::asio;

namespace {

std::filesystem::path body_folder_of(const ServiceLimits& limits) {
    return limits.body_folder.empty() ? std::filesystem::temp_directory_path() : limits.body_folder;
}

}  // namespace

Service::Service(RecordDb& db, const asio::ip::tcp::endpoint& endpoint, unsigned threads,
                 ServiceLimits limits)
    : Service(db, endpoint, threads, limits, ServiceHooks{}) {}

std::unique_ptr<Service> Service::with_test_hooks(RecordDb& db,
                                                  const asio::ip::tcp::endpoint& endpoint,
                                                  unsigned threads, ServiceLimits limits,
                                                  ServiceHooks hooks) {
    return std::unique_ptr<Service>(new Service(db, endpoint, threads, limits, std::move(hooks)));
}

Service::Service(RecordDb& db, const asio::ip::tcp::endpoint& endpoint, unsigned threads,
                 ServiceLimits limits, ServiceHooks hooks)
    : db_(db),
      dispatcher_(db, &log_),
      server_hooks_(std::move(hooks.server)),
      room_(limits.max_held_body_bytes, limits.server.max_body_bytes),
      reserve_(DiskReserve::Settings{body_folder_of(limits), limits.database_folder,
                                     limits.min_free_body_disk_bytes, limits.min_free_disk_bytes}),
      write_room_(reserve_, log_),
      stop_timeout_(limits.stop_timeout),
      servers_(threads),
      checks_(std::max(1u, limits.check_threads), std::move(hooks.checks)),
      reads_(std::max(1u, limits.read_threads), std::move(hooks.reads)),
      writer_(db, limits.writer, std::move(hooks.writer), &write_room_) {
    // One event loop a thread, each with its own listening socket on the
    // same port: a connection stays on the thread that accepted it, so its
    // requests never hop between threads nor wait on a shared queue. A get
    // of a small record with a reader at hand is answered there; a list, a
    // get of a large record, or a read that must wait for a reader, runs on
    // a reading thread, and a write waits for the disk on the writer thread,
    // holding up no thread's other connections.
    limits.server.reuse_port = threads > 1;
    for (unsigned i = 0; i < threads; ++i) loops_.push_back(std::make_unique<asio::io_context>(1));
    // Each thread that reads may hold a reader at once: the loops and the
    // reading threads, those for long reads and the one for short reads only
    // (a check reads no record). The base is taken again once all is set up
    // (run()).
    descriptors_.emplace(Descriptors::soft_limit(), Descriptors::open_now(),
                         threads + std::max(1u, limits.read_threads) + 1);
    db_.count_readers_in(&*descriptors_);
    files_.emplace(BodyFiles::Settings{body_folder_of(limits), limits.max_disk_body_bytes},
                   *descriptors_, reserve_, log_);
    write_room_.say_if_short();
    asio::ip::tcp::endpoint next = endpoint;
    for (unsigned i = 0; i < threads; ++i) {
        servers_[i].emplace(*loops_[i], next,
                            HttpServer::Parts{dispatcher_, checks_, reads_, writer_, room_, *files_,
                                              *descriptors_, log_, server_hooks_},
                            limits.server);
        // The others listen on the port the first was given.
        next = servers_[0]->local_endpoint();
    }
    std::vector<HttpServer*> servers;
    for (auto& server : servers_) servers.push_back(&*server);
    HttpServer::give_way_among(servers);
}

Service::~Service() {
    stop();
    reads_.stop();
    reads_.join();
    checks_.stop();
    checks_.join();
    writer_.stop();
    db_.count_readers_in(nullptr);
}

void Service::stop_on_signals() {
    signals_.emplace(*loops_[0], SIGINT, SIGTERM);
    signals_->async_wait([this](const boost::system::error_code& error, int) {
        if (!error) stop();
    });
}

void Service::run() {
    // Everything no hold counts is open by now (the loops', the listening
    // sockets, the signal pipe, the database's writer), and nothing opens or
    // closes elsewhere yet.
    descriptors_->rebase(Descriptors::open_now());
    // Under a small share of readers the long reads leave one to the short
    // reads, the one the thread for them alone would hold (the loops' gets
    // wait for none): with readers for every thread that reads, this limits
    // nothing. A share of one reader is the long reads' too, or a list could
    // never run.
    reads_.limit_long(std::max<std::size_t>(descriptors_->readers_at_most(), 2) - 1);
    for (auto& server : servers_) server->start();
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < loops_.size(); ++i) {
        workers.emplace_back([this, i] {
            // Returns once the loop has no work left: after a stop, when
            // every connection has sent its last answer and closed.
            loops_[i]->run();
            std::lock_guard lock(mutex_);
            ++loops_ended_;
            changed_.notify_all();
        });
    }
    std::unique_lock lock(mutex_);
    auto all_ended = [this] { return loops_ended_ == loops_.size(); };
    changed_.wait(lock, [&] { return stopped_at_ || all_ended(); });
    if (stopped_at_ && !changed_.wait_until(lock, *stopped_at_ + stop_timeout_, all_ended)) {
        lock.unlock();
        stop_past_the_bound();
        lock.lock();
        // What keeps a loop past this is a client that does not read: it
        // had kLateSendTime, so this is a last resort.
        if (!changed_.wait_for(lock, kLastAnswersTime, all_ended)) {
            for (auto& loop : loops_) loop->stop();
        }
    }
    lock.unlock();
    for (std::thread& worker : workers) worker.join();
    // A check or read still under way is one the bound refused, and what it
    // makes is dropped; it may read the database, which closes after it.
    reads_.stop();
    reads_.join();
    checks_.stop();
    checks_.join();
    // The writer has nothing left.
    writer_.stop();
    log_.flush();
}

void Service::stop_past_the_bound() {
    // The loops keep running, so that the answers the writer still hands
    // over are sent; sending them is bounded from now on.
    for (std::size_t i = 0; i < loops_.size(); ++i)
        asio::post(*loops_[i], [this, i] { servers_[i]->hurry_last_answers(); });
    // A request still being checked or read is refused, its answer on its
    // way to its loop; what its check makes never reaches the writer.
    checks_.stop();
    reads_.stop();
    // Refuses what waits, and what is handed over from now on, and returns
    // once the group being committed, if any, is done: every reply is then
    // on its way to a loop.
    writer_.stop();
}

void Service::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_at_) return;
        stopped_at_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
    // A read waiting for a reading thread is refused at once: nobody waits
    // for the store to read, and a queue of lists could pass the bound.
    reads_.stop_taking();
    for (std::size_t i = 0; i < loops_.size(); ++i) {
        asio::post(*loops_[i], [this, i] {
            servers_[i]->stop_taking_requests();
            if (i == 0 && signals_) signals_->cancel();
        });
    }
}

}  // namespace zorv::vadu
