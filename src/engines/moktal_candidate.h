#pragma once
// The Moktal candidate engine, as a waiting request restarts it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// Restarts the Moktal candidate engine with at most `max_context` tokens of context for a
// request that waits for it; refused while the gateway is busy. Not built yet: answers
// "Moktal candidate engine is not available".
boost::asio::awaitable<Result<void>> start_moktal_candidate_for_request(
    std::shared_ptr<core::RuntimeState> state, std::uint32_t max_context);

}  // namespace vellumo::engines
