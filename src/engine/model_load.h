#pragma once
// The model load: a launch request loaded into a managed llama-server.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/launch_request.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Loads `launch` into a managed llama-server and answers the loader's result text, or its
// error text. The load never holds the model-load gate: the session checkpoint taken before
// a running engine is unloaded acquires it, so a load holding it would deadlock on its own
// unload. `ladder_slot` is the adaptive-prefill ladder slot
// the caller shares: 2 is written into it at the start, and the step of the measured prefill
// profile once one is admitted (0: 4096/1024, 1: 2048/512); `ladder_step` is the profile asked
// for this attempt (0 the measured one, 1 the 2048/512 one, 2 the original plan).
// Not built yet: writes 2 into the slot and answers "llama-server model loading is not
// available".
// REQUIRES: `ladder_slot` outlives the await.
boost::asio::awaitable<Result<std::string>> load_llama_server_model(
    std::shared_ptr<core::RuntimeState> state, std::string request_id,
    LoadedModelRequest launch, std::uint8_t& ladder_slot, std::uint8_t ladder_step);

}  // namespace vellumo::engine
