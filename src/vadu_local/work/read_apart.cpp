#include "vadu_local/work/read_apart.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vadu_local/db/record_db.hpp"
#include "vadu_local/work/hand_off.hpp"

namespace zorv::vadu {

boost::asio::awaitable<std::string> read_apart(WorkPool& reads, PendingRead read,
                                               std::size_t largest, WorkPool::Terms terms) {
    // The rules a reading thread asks as it takes a read, asked here too
    // of a read that may run at once, so where it runs changes no answer.
    if (WorkPool::Clock::now() > terms.start_by) co_return read.refused(Refusal::TimedOut);
    if (terms.client_gone && terms.client_gone()) co_return read.refused(Refusal::ClientGone);
    if (std::optional<std::string> at_once = read.try_now(largest)) co_return std::move(*at_once);
    terms.size = read.cost() == PendingRead::Cost::Long ? JobSize::Long : JobSize::Short;
    auto apart = std::make_shared<const PendingRead>(std::move(read));
    co_return co_await run_apart<std::string>(
        reads, std::move(terms), [apart] { return apart->run(RecordDb::kReaderWait); },
        [apart](Refusal why) { return apart->refused(why); });
}

}  // namespace zorv::vadu
