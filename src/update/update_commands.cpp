/*
 * Connects the window's update commands to the update procedures and turns the resulting status
 * into JSON. Reading the status answers at once, while the check and the install are coroutines
 * that work on the same shared update state.
 */
#include "update/update_commands.h"

#include "core/app_update_status_json.h"
#include "update/update_check.h"
#include "update/update_install.h"
#include "update/update_options.h"
#include "update/update_status.h"

namespace vellumo::update {

core::CommandAnswer get_windows_update_status(core::CommandContext& context,
                                              const nlohmann::json&) {
  return core::app_update_status_json(current_update_status(context.app_update));
}

boost::asio::awaitable<core::CommandAnswer> check_windows_update(core::CommandContext& context,
                                                                 nlohmann::json) {
  // The two flags are manual, then prefetch: the user asked for this check, and it must not start
  // a download.
  const core::AppUpdateStatus status = co_await check_and_prefetch_update(
      context.state, context.app_update, true, false, update_options());
  co_return core::app_update_status_json(status);
}

boost::asio::awaitable<core::CommandAnswer> install_windows_update(core::CommandContext& context,
                                                                   nlohmann::json) {
  auto status = co_await install_update(context.state, context.app_update, update_options());
  // An install that fails answers its text as the command's error, not as a status object.
  if (!status) co_return fail(std::move(status.error()));
  co_return core::app_update_status_json(*status);
}

}  // namespace vellumo::update
