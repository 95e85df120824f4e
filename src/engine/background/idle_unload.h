#pragma once
// The idle unload: stops the managed llama-server after the model has been idle long enough,
// so the GPU can idle at low power, after saving the conversation and the KV slot so the next
// request reloads the same model with its prefix.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "core/load_busy_claim.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// One unload under a new request id: checkpoints the conversation
// (checkpoint_session_before_unload), saves slot 0 into the loaded model's slot cache file
// unless VELLUMO_NO_SLOT_CACHE is set, conversation snapshots are on, slot actions are
// unsupported or no file can be named (a failed save logs the "kv_slot_cache" warning "KV
// slot save before idle unload skipped: <why>"), stops the engine and logs "idle_unload"
// (info with the stopped pid, nothing when none ran, a warning "Idle unload failed: <why>"),
// then emits "Model unloaded" 100 whatever the stop gave. `idle_minutes` is the idle time
// that was reached. `claim` is the model-operation flag the idle-unload rule took; it is
// released when the task ends, on every path. Runs on the async run time.
boost::asio::awaitable<void> idle_unload_task(std::shared_ptr<core::RuntimeState> state,
                                              core::LoadBusyClaim claim,
                                              std::uint32_t idle_minutes);

}  // namespace vellumo::engine
