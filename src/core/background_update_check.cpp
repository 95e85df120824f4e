/*
 * Does nothing when called; the arguments, taken by value, are just released.
 */
#include "core/background_update_check.h"

namespace vellumo::core {

void start_background_update_check(std::shared_ptr<RuntimeState>, std::shared_ptr<AppUpdateState>,
                                   boost::asio::any_io_executor) {}

}  // namespace vellumo::core
