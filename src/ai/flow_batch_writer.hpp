#pragma once
// Writing one batch of appends into a context's flows, and the rule that
// keeps a flow file within kMaxFlowFileBytes: the appends that would take
// the current flow past it start the next flow.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/flow_append_queue.hpp"
#include "ai/flow_result.hpp"
#include "ai/flow_written_file.hpp"
#include "core/clock.hpp"

namespace zorv {

// Writes the batch's appends in order, each append's messages together in
// one flow: in place onto the file `last_written` describes when it is still
// as written, else the whole flow. The result of every append, in order.
std::vector<FlowResult<Ok>> write_flow_batch(const std::filesystem::path& root,
                                             std::string_view context_type,
                                             std::string_view context_id,
                                             const std::vector<PendingAppend*>& batch,
                                             std::optional<WrittenFlowFile>& last_written,
                                             const Clock& clock);

}  // namespace zorv
