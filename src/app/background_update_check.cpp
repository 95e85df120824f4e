/*
 * Decides from the environment whether background update checks run and how often, then hands the
 * checking loop to the executor as a service. The environment is read once per call, so a later
 * change does not reach a running loop.
 */
#include "app/background_update_check.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/spawn_service.h"
#include "platform/files/known_folders.h"
#include "update/update_check.h"
#include "update/update_options.h"

namespace vellumo::app {

bool start_background_update_check(std::shared_ptr<core::RuntimeState> state,
                                   std::shared_ptr<core::AppUpdateState> update,
                                   boost::asio::any_io_executor executor, const Timing& timing) {
  if (platform::env_is_set("VELLUMO_DISABLE_UPDATE_CHECK")) {
    return false;
  }
  const std::optional<std::string> value =
      platform::env_value("VELLUMO_UPDATE_CHECK_INTERVAL_SECS");
  // The cast drops any fraction of a second from the configured interval.
  const auto interval = update::background_check_interval(
      value, std::chrono::duration_cast<std::chrono::seconds>(timing.update_check_interval));
  // Both shared pointers move into the task's arguments, so this function keeps no share of either
  // object. The true below means the task was handed over, not that a check succeeded.
  core::spawn_service(executor, "run_background_update_checks",
                      update::run_background_update_checks(std::move(state), std::move(update),
                                                           timing.update_first_check, interval,
                                                           update::update_options(timing)));
  return true;
}

}  // namespace vellumo::app
