#pragma once
// The appends of one flow folder take turns: one thread at a time writes,
// and it writes every append waiting then in one batch. An append joins its
// folder's queue, and either leads the next batch or waits for its result;
// the leader takes the batch, writes it and publishes each append's result,
// handing the writing on to the first append that came meanwhile.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ai/flow_result.hpp"
#include "ai/flow_text.hpp"
#include "ai/flow_written_file.hpp"

namespace zorv {

// Appends that may wait for one context's flows while another is written;
// a refusable append beyond them is refused at once.
inline constexpr std::size_t kMaxWaitingAppends = 8;

enum class WhenFlowBusy {
    Wait,    // wait for its turn, however many wait before it
    Refuse,  // fail at once (FlowError::busy) when kMaxWaitingAppends wait already
};

// One append waiting to be written, and what came of it.
struct PendingAppend {
    std::vector<FlowMessage> messages;
    std::uint64_t bytes = 0;  // what its sections add to a file
    std::optional<FlowResult<Ok>> result;
    bool leads = false;  // handed the writing of the next batch
    bool lost = false;   // its batch's writer stopped before it had a result
    // A writer turn taken alone (the editor's save), never part of a batch.
    bool alone = false;
};

// The appends of one flow folder: at most one thread writes at a time.
struct FlowAppendQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PendingAppend*> waiting;
    bool writing = false;
    // Touched by the writing thread only.
    std::optional<WrittenFlowFile> last_written;
};

// The queue of a flow folder, one for each folder however its path is
// spelt: the key is the folder's path with every link resolved. Queues stay
// after their appends are done (a queue keeps what its folder's file looked
// like after the last write), the idle ones forgotten when there are many.
std::shared_ptr<FlowAppendQueue> flow_append_queue(const std::filesystem::path& folder);

// How many appends wait for the folder's writer now: a view of the queue
// for tests.
std::size_t flow_appends_waiting(const std::filesystem::path& folder);

// One append's way through its folder's queue, in named steps: `join`, then
// for a leader `take_batch` and `publish`. Whatever way the caller leaves
// (an exception included), the hand-off is finished when this goes: the
// appends of a batch left without a result are marked lost and woken, this
// append is out of the waiting line, and the writing passes to the next
// append or ends.
class FlowAppendHandOff {
  public:
    FlowAppendHandOff(FlowAppendQueue& queue, PendingAppend& mine);
    FlowAppendHandOff(const FlowAppendHandOff&) = delete;
    FlowAppendHandOff& operator=(const FlowAppendHandOff&) = delete;
    ~FlowAppendHandOff();

    enum class Turn {
        Refused,   // too many wait already (only when refusable)
        Answered,  // another thread wrote it: `mine` holds its result or is lost
        Leads,     // this thread writes the next batch
    };
    Turn join(WhenFlowBusy when_busy);
    // Every append waiting now, this one among them, up to the first turn
    // taken alone (or that turn by itself); the queue's lock is released
    // while the batch is written.
    const std::vector<PendingAppend*>& take_batch();
    // Gives each append of the batch its result, in order, and hands the
    // writing on.
    void publish(std::vector<FlowResult<Ok>> results);

  private:
    void hand_on();

    FlowAppendQueue& queue_;
    PendingAppend& mine_;
    std::unique_lock<std::mutex> lock_;
    std::vector<PendingAppend*> batch_;
    bool leading_ = false;
    bool published_ = false;
};

// A flow folder's writer turn taken by a writer other than the appends (the
// editor's save of a file in a flow folder): it waits in line as an append
// does, never refused, and holds the turn alone until it goes. The next
// append reads the flow file again instead of writing in place.
class FlowWriterTurn {
  public:
    // The turn of the flow folder that holds `file` (a path with links or
    // not, the file there or not) when that folder is
    // <data folder>/flows/<tenant>/<context type>/<context id>; no turn
    // otherwise.
    static FlowWriterTurn for_file(const std::filesystem::path& data_folder,
                                   const std::filesystem::path& file);
    FlowWriterTurn(FlowWriterTurn&&) noexcept = default;
    FlowWriterTurn& operator=(FlowWriterTurn&&) = delete;
    ~FlowWriterTurn() = default;

    bool held() const { return hand_off_ != nullptr; }

  private:
    FlowWriterTurn() = default;

    // Declared in the order they are made: the hand-off goes first.
    std::shared_ptr<FlowAppendQueue> queue_;
    std::unique_ptr<PendingAppend> entry_;
    std::unique_ptr<FlowAppendHandOff> hand_off_;
};

}  // namespace zorv
