/*
 * Answers from the environment and the data folder whether snapshots are on; the restore coroutine
 * completes without using its arguments.
 */
#include "engine/session_snapshot_cache.h"

#include "platform/known_folders.h"

namespace vellumo::engine {

bool session_snapshot_cache_enabled() {
  // The opt-out is tested first, so it wins when both variables are set.
  return !platform::env_is_set("VELLUMO_NO_SLOT_CACHE") && platform::local_app_data_dir() &&
         platform::env_value("VELLUMO_SESSION_SLOT_CACHE") == "1";
}

boost::asio::awaitable<void> restore_session_snapshot(std::shared_ptr<core::RuntimeState>,
                                                      nlohmann::json) {
  co_return;
}

}  // namespace vellumo::engine
