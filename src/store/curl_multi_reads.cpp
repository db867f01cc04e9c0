// The overlapping reads of an HTTP connection on one libcurl multi handle:
// the form for https endpoints (plain http has the kept-alive batch).

#include <fmt/format.h>

#include <deque>

#include "core/request_deadline.hpp"
#include "store/http_connection.hpp"

namespace zorv {

namespace {

// The calls of one batch: up to `max_in_flight` transfers on one multi
// handle driven from the calling thread, and the replies not yet handed on,
// in index order.
class Batch {
  public:
    Batch() : multi_(curl_multi_init()) {
        if (multi_ != nullptr) {
            curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                              static_cast<long>(EasyHandlePool::kMaxIdle));
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        for (auto& slot : slots_) detach(slot);
        curl_multi_cleanup(multi_);
    }

    struct Slot {
        std::unique_ptr<PooledEasy> handle;  // while the request is in flight
        RpcRequest request;
        std::size_t index = 0;  // in the batch
        std::optional<Expected<nlohmann::json, RpcError>> reply;
    };

    CURLM* multi() const { return multi_; }
    std::deque<Slot>& slots() { return slots_; }
    std::size_t in_flight = 0;

    // The slot whose transfer runs on `easy`.
    Slot* slot_of(CURL* easy) {
        for (auto& slot : slots_)
            if (slot.handle && slot.handle->easy == easy) return &slot;
        return nullptr;
    }

    // Takes the slot's handle off the multi handle and answers it.
    std::unique_ptr<PooledEasy> detach(Slot& slot) {
        if (slot.handle) {
            curl_multi_remove_handle(multi_, slot.handle->easy);
            --in_flight;
        }
        return std::move(slot.handle);
    }

  private:
    CURLM* multi_;
    std::deque<Slot> slots_;
};

}  // namespace

void HttpConnection::send_reads_multi(const ReadCall& read, const std::string& context,
                                      std::size_t count, const BodyAt& body_at,
                                      std::size_t max_in_flight, const OnReply& on_reply,
                                      const AnswerCheck& check) const {
    Batch batch;
    if (max_in_flight <= 1 || batch.multi() == nullptr) {
        RpcConnection::send_reads(read, context, count, body_at, max_in_flight, on_reply, check);
        return;
    }
    // Replies that came early wait for the ones before them; this bounds how
    // many may wait.
    const std::size_t window = max_in_flight * 4;
    std::size_t issued = 0;     // requests started (or failed before sending)
    std::size_t delivered = 0;  // replies handed to on_reply
    auto& slots = batch.slots();
    while (delivered < count) {
        while (issued < count && batch.in_flight < max_in_flight && issued - delivered < window) {
            Batch::Slot& slot = slots.emplace_back();
            slot.index = issued++;
            auto call = sendable_call(context, body_at, issued - 1);
            if (!call) {
                slot.reply = unexpected(std::move(call).error());
                continue;
            }
            auto handle = pool_.take();
            if (!handle) {
                slot.reply = unexpected(RpcError::network("failed to create an HTTP handle"));
                continue;
            }
            if (!use_context(*handle, context)) {
                slot.reply = unexpected(RpcError::network("failed to allocate request headers"));
                pool_.give_back(std::move(handle));
                continue;
            }
            slot.request = std::move(call->request);
            handle->start(slot.request);
            curl_easy_setopt(handle->easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(call->limit.count()));
            if (CURLMcode rc = curl_multi_add_handle(batch.multi(), handle->easy); rc != CURLM_OK) {
                slot.reply = unexpected(RpcError::network(
                    fmt::format("request to {} failed: {}", endpoint_, curl_multi_strerror(rc))));
                pool_.give_back(std::move(handle));
                continue;
            }
            slot.handle = std::move(handle);
            ++batch.in_flight;
        }

        while (!slots.empty() && slots.front().reply) {
            Batch::Slot slot = std::move(slots.front());
            slots.pop_front();
            on_reply(delivered++, std::move(*slot.reply));
        }
        if (delivered == count || batch.in_flight == 0) continue;

        int running = 0;
        if (CURLMcode rc = curl_multi_perform(batch.multi(), &running); rc != CURLM_OK) {
            // The multi handle broke: every call in flight fails with it.
            for (auto& slot : slots) {
                if (!slot.handle) continue;
                pool_.give_back(batch.detach(slot));
                slot.reply = unexpected(RpcError::network(
                    fmt::format("request to {} failed: {}", endpoint_, curl_multi_strerror(rc))));
            }
            continue;
        }
        bool finished_any = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(batch.multi(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Batch::Slot* slot = batch.slot_of(message->easy_handle);
            if (slot == nullptr) continue;
            CURLcode rc = message->data.result;
            Exchanged ended = finish(*slot->handle, rc, slot->request, Resend::IfUnanswered);
            // Closed while the transfer is still on the multi handle, whose
            // connection cache holds the connection.
            const bool keep = ended.ending != ExchangeEnding::OutOfStep;
            if (!keep) close_connection(*slot->handle);
            auto handle = batch.detach(*slot);
            if (!keep) handle.reset();
            if (handle) pool_.give_back(std::move(handle));
            slot->reply = go_on(read, context, slot->request, check, slot->index, std::move(ended));
            slot->request = RpcRequest{};
            finished_any = true;
        }
        if (!finished_any && running > 0) curl_multi_poll(batch.multi(), nullptr, 0, 1000, nullptr);
    }
}

}  // namespace zorv
