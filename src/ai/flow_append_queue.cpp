#include "ai/flow_append_queue.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>

#include "ai/flow_folder.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

// The queue of every flow folder appended to lately.
struct FlowAppendTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FlowAppendQueue>, std::less<>> queues;
};

constexpr std::size_t kRememberedFlowFolders = 1024;

}  // namespace

std::shared_ptr<FlowAppendQueue> flow_append_queue(const fs::path& folder) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) resolved = fs::absolute(folder, error);
    const std::string key = (error ? folder : resolved).lexically_normal().string();
    static FlowAppendTable table;
    std::lock_guard guard(table.mutex);
    std::shared_ptr<FlowAppendQueue> queue = table.queues[key];
    if (!queue) {
        queue = std::make_shared<FlowAppendQueue>();
        table.queues[key] = queue;
        // Only the table holds an idle queue.
        if (table.queues.size() > kRememberedFlowFolders)
            std::erase_if(table.queues,
                          [](const auto& entry) { return entry.second.use_count() == 1; });
    }
    return queue;
}

std::size_t flow_appends_waiting(const fs::path& folder) {
    auto queue = flow_append_queue(folder);
    std::lock_guard guard(queue->mutex);
    return queue->waiting.size();
}

FlowAppendHandOff::FlowAppendHandOff(FlowAppendQueue& queue, PendingAppend& mine)
    : queue_(queue), mine_(mine), lock_(queue.mutex, std::defer_lock) {}

FlowAppendHandOff::Turn FlowAppendHandOff::join(WhenFlowBusy when_busy) {
    lock_.lock();
    if (!queue_.writing) {
        // Set first: should the line refuse this append, the writing still ends.
        leading_ = true;
        queue_.writing = true;
        queue_.waiting.push_back(&mine_);
        return Turn::Leads;
    }
    if (when_busy == WhenFlowBusy::Refuse && queue_.waiting.size() >= kMaxWaitingAppends)
        return Turn::Refused;
    queue_.waiting.push_back(&mine_);
    queue_.changed.wait(lock_, [&] { return mine_.result || mine_.lost || mine_.leads; });
    if (!mine_.leads) return Turn::Answered;
    leading_ = true;
    return Turn::Leads;
}

const std::vector<PendingAppend*>& FlowAppendHandOff::take_batch() {
    auto& waiting = queue_.waiting;
    auto end = waiting.begin();
    if (end != waiting.end() && (*end)->alone)
        ++end;
    else
        end = std::find_if(end, waiting.end(), [](const PendingAppend* a) { return a->alone; });
    batch_.assign(waiting.begin(), end);
    waiting.erase(waiting.begin(), end);
    lock_.unlock();
    return batch_;
}

void FlowAppendHandOff::publish(std::vector<FlowResult<Ok>> results) {
    lock_.lock();
    for (std::size_t i = 0; i < batch_.size() && i < results.size(); ++i)
        batch_[i]->result = std::move(results[i]);
    published_ = true;
    hand_on();
}

void FlowAppendHandOff::hand_on() {
    for (PendingAppend* append : batch_)
        if (!append->result) append->lost = true;
    // The next batch is written by one of its own appenders, so that no
    // thread writes for longer than its own batch.
    if (!queue_.waiting.empty())
        queue_.waiting.front()->leads = true;
    else
        queue_.writing = false;
    queue_.changed.notify_all();
}

FlowAppendHandOff::~FlowAppendHandOff() {
    if (!lock_.owns_lock()) lock_.lock();
    // Out of the line, whatever happened: the entry lives in this frame.
    std::erase(queue_.waiting, &mine_);
    if (leading_ && !published_) hand_on();
}

FlowWriterTurn FlowWriterTurn::for_file(const fs::path& data_folder, const fs::path& file) {
    FlowWriterTurn turn;
    std::error_code file_error, root_error;
    const fs::path folder = fs::weakly_canonical(file, file_error).parent_path();
    const fs::path flows = fs::weakly_canonical(data_folder / "flows", root_error);
    const fs::path type_folder = folder.parent_path();
    const fs::path tenant_folder = type_folder.parent_path();
    if (file_error || root_error || tenant_folder.parent_path() != flows ||
        !is_flow_folder_name(folder.filename().string()) ||
        !is_flow_folder_name(type_folder.filename().string()) ||
        !is_flow_folder_name(tenant_folder.filename().string()))
        return turn;
    turn.queue_ = flow_append_queue(folder);
    turn.entry_ = std::make_unique<PendingAppend>();
    turn.entry_->alone = true;
    turn.hand_off_ = std::make_unique<FlowAppendHandOff>(*turn.queue_, *turn.entry_);
    // A turn taken alone is never part of another's batch: it comes to lead.
    if (turn.hand_off_->join(WhenFlowBusy::Wait) == FlowAppendHandOff::Turn::Leads) {
        turn.hand_off_->take_batch();
        // The file may change under this turn: the next append reads it again.
        turn.queue_->last_written.reset();
    }
    return turn;
}

}  // namespace zorv
