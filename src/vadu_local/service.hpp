#pragma once
// The local record store as a running service: event-loop threads, each
// listening on the same port and answering its connections' gets of small
// records from pooled SQLite readers when one is at hand; reading threads,
// which run the lists, the gets of large records and the reads that must
// wait for a reader, so that no loop waits on one; checking threads, which
// check the large requests so that no loop waits on one; and one writer
// thread committing the writes they hand it in groups.
//
// A stop begins as the signal arrives (no loop is held by a check or a
// read), and is graceful in three steps: no new connection or request is
// taken (connections waiting for one are closed, a request part-way read is
// refused with an answer, the reads waiting for a reading thread too);
// every request already taken is checked, every write committed in its
// group and answered, committed or not, every read under way answered, and
// its connection closed; then the writer ends, then the copy of its log
// into the database under way (WriterThread::stop), and the database can be
// closed. The second step waits at most `stop_timeout`. Past it no check's
// or read's outcome is handed on: a request still being checked or read is
// refused at once with an answer, and its work, left to end by itself, is
// dropped; the writer starts no group: the writes waiting, and any handed
// over later, are refused unrun, and only the group being committed
// finishes. The loops run on until the writer has ended, so that every
// answer, those refusals and that group's, is sent: one sent past the bound
// has HttpServer::kLateSendTime to reach its client and no connection
// lingers, so a client that does not read cannot hold the stop; a loop
// still running kLastAnswersTime after the writer ended is stopped. A stop
// so ends within stop_timeout + that one commit + kLastAnswersTime; the
// checks and reads under way at the bound (their answers already sent) are
// then waited for, as they may read the database, and the database closes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/http/body_files.hpp"
#include "vadu_local/http/body_room.hpp"
#include "vadu_local/http/http_server.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/options.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/work_pool.hpp"
#include "vadu_local/work/write_room.hpp"
#include "vadu_local/work/writer_thread.hpp"

namespace zorv::vadu {

// What tests may hold open or watch: a commit, a write handed over, a
// check, a read handed to the reading threads, a request part-way read.
struct ServiceHooks {
    WriterHooks writer;
    PoolHooks checks;
    PoolHooks reads;
    ServerHooks server;
};

struct ServiceLimits {
    ServerLimits server;
    WriterLimits writer;
    // Longer than a write may wait for its group, so that every write taken
    // before a stop gets its answer unless a single commit takes this long.
    std::chrono::milliseconds stop_timeout{std::chrono::seconds(20)};
    // The checking threads and the reading threads for long work (at least
    // 1 each); each pool has one more, for short work only.
    unsigned check_threads = WorkPool::threads_for_this_process();
    unsigned read_threads = WorkPool::threads_for_this_process();
    // The bytes of bodies over kCheckInPlaceBytes (incoming_body.hpp) held in
    // memory at once (BodyRoom): at least
    // BodyRoom::least_limit_for(server.max_body_bytes).
    std::size_t max_held_body_bytes = kDefaultMaxHeldBodyBytes;
    // The bytes of bodies written to their files at once as they come
    // (BodyFiles), and the folder the files are in (the system's temporary
    // folder when empty; main() gives the database's).
    std::size_t max_disk_body_bytes = kDefaultMaxDiskBodyBytes;
    std::filesystem::path body_folder{};
    // The database's folder, where the records bodies carry are written
    // (the body folder stands for it when empty), and the free space each
    // disk keeps beyond the claims on it (DiskReserve).
    std::filesystem::path database_folder{};
    std::uint64_t min_free_disk_bytes = 0;
    std::uint64_t min_free_body_disk_bytes = 0;
};

class Service {
  public:
    // Listens on `endpoint` with `threads` event loops; throws
    // boost::system::system_error when it cannot, std::invalid_argument
    // when the bound on the bodies held is too small for the largest body.
    Service(RecordDb& db, const boost::asio::ip::tcp::endpoint& endpoint, unsigned threads,
            ServiceLimits limits);
    // For tests only: the same service with `hooks` in its writer and its checks.
    static std::unique_ptr<Service> with_test_hooks(RecordDb& db,
                                                    const boost::asio::ip::tcp::endpoint& endpoint,
                                                    unsigned threads, ServiceLimits limits,
                                                    ServiceHooks hooks);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    boost::asio::ip::tcp::endpoint local_endpoint() const { return servers_[0]->local_endpoint(); }
    // Stops on SIGINT and SIGTERM (call before run()).
    void stop_on_signals();
    // Serves until stop(), then returns once the stop is done.
    void run();
    // Starts the stop; safe from any thread, before or during run().
    void stop();

    // How long the loops may take past the stop's bound, once the writer has
    // stopped, to send the answers it handed over.
    static constexpr std::chrono::seconds kLastAnswersTime{2};

  private:
    Service(RecordDb& db, const boost::asio::ip::tcp::endpoint& endpoint, unsigned threads,
            ServiceLimits limits, ServiceHooks hooks);
    void stop_past_the_bound();

    // Its readers are counted among the descriptors while the service is.
    RecordDb& db_;
    LogThrottle log_;
    RpcDispatcher dispatcher_;
    ServerHooks server_hooks_;
    // Counted from the system once the loops, the listening sockets and the
    // signal pipe are set up, before any connection (run()).
    std::optional<Descriptors> descriptors_;
    // Before the loops, so they go after them: a share of the room, or a
    // file, may be on its way to a connection when a loop ends.
    BodyRoom room_;
    DiskReserve reserve_;
    WriteRoom write_room_;
    std::optional<BodyFiles> files_;
    std::chrono::milliseconds stop_timeout_;
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::vector<std::optional<HttpServer>> servers_;
    std::optional<boost::asio::signal_set> signals_;
    std::mutex mutex_;  // the three below
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> stopped_at_;
    std::size_t loops_ended_ = 0;
    // After the loops, so they go first: an outcome they hand over goes to
    // a loop still there. Two pools, so a list never delays a write's
    // check, and the reading threads alone hold database readers.
    WorkPool checks_;
    WorkPool reads_;
    WriterThread writer_;
};

}  // namespace zorv::vadu
