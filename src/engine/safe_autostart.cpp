/*
 * Finishes as soon as it is resumed, leaving the state untouched.
 */
#include "engine/safe_autostart.h"

namespace vellumo::engine {

boost::asio::awaitable<void> safe_autostart_task(std::shared_ptr<core::RuntimeState>) { co_return; }

}  // namespace vellumo::engine
