/*
 * Gives callers a coroutine that finishes as soon as it runs and leaves the state untouched.
 */
#include "agents/continuity_supervisor.h"

namespace vellumo::agents {

boost::asio::awaitable<void> run_continuity_supervisor(std::shared_ptr<core::RuntimeState>) {
  co_return;
}

}  // namespace vellumo::agents
