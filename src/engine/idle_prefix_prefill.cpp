/*
 * Finishes as soon as it is awaited and uses no state.
 */
#include "engine/idle_prefix_prefill.h"

namespace vellumo::engine {

boost::asio::awaitable<void> idle_prefix_prefill_task(std::shared_ptr<core::RuntimeState>) {
  co_return;
}

}  // namespace vellumo::engine
