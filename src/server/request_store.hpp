#pragma once
// The record store of a request's application state.

#include <stdexcept>

#include "server/app_state.hpp"
#include "server/request_context.hpp"

namespace zorv {

// Throws std::logic_error when the state has none (the application answers
// 500). Callers that use the store include store/store.hpp.
inline Store& request_store(const RequestContext& ctx) {
    const auto& store = ctx.state().store;
    if (!store) throw std::logic_error("the application state has no record store");
    return *store;
}

}  // namespace zorv
