#pragma once
// The load's two slot cache steps: the running engine's slot 0 saved before it is stopped,
// and the saved slot of the new model handed to the new engine once it is ready.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "base/error.h"
#include "core/records/launch_request.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Before the previous engine is stopped: with the slot cache on, session snapshots off, the
// engine ready and taking slot actions, and the loaded model the same file and context as
// `next`, saves slot 0 under slot_cache_file_name(model, context, the plan's kvCache) in
// slot_cache_dir (skipped without a word when that folder cannot be made) with the promoted
// save, then prunes slot files older than 14 days. A failed save is logged as "KV slot save
// skipped: <why>" and turns slot actions off when the engine has none; the load goes on.
// Error: "Runtime port lock failed". Runs on the async run time; no lock is held across an
// await.
boost::asio::awaitable<Result<void>> save_slot_before_unload(core::RuntimeState& state,
                                                             const LoadedModelRequest& next,
                                                             const std::string& request_id);

// What the ready engine is asked to restore.
struct SlotRestore {
  std::string model_path;
  std::uint32_t context = 0;  // requested per slot
  std::string kv_cache;       // the plan's kvCache
  std::uint16_t port = 0;
  std::string request_id;
};

// Once the engine is ready: with the slot cache on, session snapshots off and slot actions
// on, and a slot file of the model, context and KV type in slot_cache_dir, asks the engine to
// restore slot 0 from it and logs "Restored a saved KV prefix (<n> tokens); …" or "KV slot
// restore skipped: <why>" (slot actions turned off when the engine has none). Never fails.
// Runs on the async run time.
boost::asio::awaitable<void> restore_slot_after_ready(core::RuntimeState& state,
                                                      SlotRestore restore);

}  // namespace vellumo::engine
