#include "engines/manual_unload.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "engines/maintenance/brambledex_unload.h"

namespace vellumo::engines {

boost::asio::awaitable<Result<std::string>> run_manual_unload_task(
    std::shared_ptr<core::RuntimeState> state, Timing timing) {
  // Spawned with no cancellation slot of its own, so a caller that is cancelled or goes away
  // leaves the unload to run to its end.
  const auto executor = co_await boost::asio::this_coro::executor;
  try {
    co_return co_await boost::asio::co_spawn(
        executor, unload_brambledex(std::move(state), timing),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                            boost::asio::use_awaitable));
  } catch (const std::exception&) {
    co_return fail("Manual unload task failed");
  }
}

boost::asio::awaitable<core::CommandAnswer> stop_brambledex_runtime(
    std::shared_ptr<core::RuntimeState> state) {
  auto unloaded = co_await run_manual_unload_task(std::move(state));
  if (!unloaded) co_return fail(std::move(unloaded.error()));
  co_return nlohmann::ordered_json(std::move(*unloaded));
}

}  // namespace vellumo::engines
