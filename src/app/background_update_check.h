#pragma once
// The self-update's background checks, as the setup hook starts them.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
struct AppUpdateState;
}  // namespace vellumo::core

namespace vellumo::app {

// Unless VELLUMO_DISABLE_UPDATE_CHECK is in the environment (with any value, an empty one and
// 0 included), spawns the background update checks on `executor` (the async run time): the
// first `timing.update_first_check` after this call, then one every
// VELLUMO_UPDATE_CHECK_INTERVAL_SECS seconds (update/update_check.h; `timing`'s
// update_check_interval when it gives none), each publishing its statuses to the window
// through the app handle of `state` and keeping them in `update`. Returns at once: whether the
// task was started.
bool start_background_update_check(std::shared_ptr<core::RuntimeState> state,
                                   std::shared_ptr<core::AppUpdateState> update,
                                   boost::asio::any_io_executor executor,
                                   const Timing& timing = {});

}  // namespace vellumo::app
