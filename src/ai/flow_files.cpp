/*
 * Takes messages for one context and gets them to disk through a shared queue, so that many
 * callers make few writes. An append sizes its messages, joins the queue of its context's folder
 * and then is refused, finds its result filled in by another thread, or leads and writes the whole
 * waiting batch with `write_flow_batch`. The leader must publish a result for the batch before it
 * reads its own. A chat exchange is turned into messages here and takes the same path as a single
 * append.
 */
#include "ai/flow_files.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>

#include "ai/flow_batch_writer.hpp"

namespace zorv {

namespace fs = std::filesystem;

FlowResult<Ok> append_flow_messages(const fs::path& root, std::string_view context_type,
                                    std::string_view context_id, std::vector<FlowMessage> messages,
                                    const Clock& clock, WhenFlowBusy when_busy) {
    if (auto names = check_context_names(context_type, context_id); !names) return names;
    PendingAppend mine;
    // Sized before the messages are moved away and before the queue is joined, so no other append
    // waits for the rendering. The batch writer relies on this sum when it decides which flow has
    // room.
    for (const auto& message : messages)
        mine.bytes += kFlowSectionLead.size() + render_flow_section(message).size();
    mine.messages = std::move(messages);

    auto queue = flow_append_queue(flow_folder_path(root, context_type, context_id));
    FlowAppendHandOff hand_off(*queue, mine);
    switch (hand_off.join(when_busy)) {
        case FlowAppendHandOff::Turn::Refused:
            return unexpected(FlowError{
                fmt::format("The flow is busy: {} appends are waiting for it", kMaxWaitingAppends),
                /*busy=*/true});
        case FlowAppendHandOff::Turn::Answered:
            if (mine.result) return std::move(*mine.result);
            return unexpected(FlowError{"The flow's writer stopped before writing this append"});
        case FlowAppendHandOff::Turn::Leads:
            break;
    }

    // This thread writes every append waiting now, its own among them, in one go.
    const std::vector<PendingAppend*>& batch = hand_off.take_batch();
    std::vector<FlowResult<Ok>> results;
    try {
        results =
            write_flow_batch(root, context_type, context_id, batch, queue->last_written, clock);
    } catch (const std::exception& e) {
        // An exception may have struck halfway through a write, so the remembered file state no
        // longer counts; the next batch reads the file instead of adding in place.
        queue->last_written.reset();
        results.assign(batch.size(), FlowResult<Ok>(unexpected(FlowError{e.what()})));
    }
    // `mine` is in the batch too, so its result is there only after this call.
    hand_off.publish(std::move(results));
    if (!mine.result) return unexpected(FlowError{"The flow's writer gave this append no result"});
    return std::move(*mine.result);
}

std::string confidence_percent(float confidence) {
    // nearbyint rounds half to even in the default rounding mode.
    return fmt::format("{:.0f}", std::nearbyint(confidence * 100.0f));
}

std::string intent_note_text(const FlowIntentNote& intent) {
    // A summary of "Book a room" with confidence 0.625 gives 62.5, a tie that goes to the even 62:
    // "Intent: Book a room (confidence: 62%)".
    return fmt::format("Intent: {} (confidence: {}%)", intent.summary,
                       confidence_percent(intent.confidence));
}

FlowResult<Ok> append_chat_exchange(const fs::path& root, std::string_view context_type,
                                    std::string_view context_id, std::string user_text,
                                    std::string reply_text, std::optional<std::string> speaker,
                                    std::optional<FlowIntentNote> intent, const Clock& clock) {
    std::vector<FlowMessage> messages;
    messages.push_back(
        new_flow_message(FlowMessageType::User, std::move(user_text), std::nullopt, clock));
    messages.push_back(
        new_flow_message(FlowMessageType::Llm, std::move(reply_text), std::move(speaker), clock));
    if (intent)
        messages.push_back(new_flow_message(FlowMessageType::System, intent_note_text(*intent),
                                            std::nullopt, clock));
    return append_flow_messages(root, context_type, context_id, std::move(messages), clock);
}

}  // namespace zorv
