#pragma once
// The KV slot save an unload makes of the running engine before it stops it, so the next load
// of the same model can restore the prefix.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/kv_cache/slot_cache.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Creates `target`'s slot folder with its parents and saves slot 0 there through
// save_kv_slot_promoted under `request_id`. None when the folder cannot be created (the save
// is skipped without a message); otherwise the save's result with its error texts. Runs on the
// async run time; takes no lock.
boost::asio::awaitable<std::optional<Result<std::uint64_t>>> save_slot_before_unload(
    std::shared_ptr<core::RuntimeState> state, std::string request_id, SlotCacheTarget target);

}  // namespace vellumo::engine
