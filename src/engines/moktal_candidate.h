#pragma once
// The Moktal candidate engine, as a waiting request restarts it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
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

// %LOCALAPPDATA%\ai.ostrafy.vellumo\moktal-candidate.log, the engine's standard output and
// error (the application identifier's folder, not the "Vellumo" data folder); relative to the
// current folder when LOCALAPPDATA is not set. Any thread.
std::filesystem::path moktal_candidate_log_path();

}  // namespace vellumo::engines
