#include "engine/load/unload_slot_save.h"

#include <filesystem>
#include <system_error>

#include "core/runtime_state.h"
#include "engine/kv_cache/slot_cache_save.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

boost::asio::awaitable<std::optional<Result<std::uint64_t>>> save_slot_before_unload(
    std::shared_ptr<core::RuntimeState> state, std::string request_id, SlotCacheTarget target) {
  std::error_code error;
  std::filesystem::create_directories(target.directory, error);
  if (error) {
    co_return std::nullopt;
  }
  co_return co_await save_kv_slot_promoted(*state, std::move(request_id),
                                           std::move(target.directory), std::move(target.file_name),
                                           target.engine_port);
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
