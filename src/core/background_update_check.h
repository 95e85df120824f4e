#pragma once
// The self-update's background checks, as the setup hook starts them.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace vellumo::core {

class RuntimeState;
struct AppUpdateState;

// Unless the environment disables it, spawns the periodic update check on `executor` (the
// async run time), publishing each status to the window through the app handle of `state` and
// keeping it in `update`; returns at once. Not built yet: starts nothing.
void start_background_update_check(std::shared_ptr<RuntimeState> state,
                                   std::shared_ptr<AppUpdateState> update,
                                   boost::asio::any_io_executor executor);

}  // namespace vellumo::core
