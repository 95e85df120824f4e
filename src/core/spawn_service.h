#pragma once
// Starting a background task detached on the async run time.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>

namespace vellumo::core {

// Spawns `task` detached on `executor`. The tasks report their own failures; this only logs
// "<name> failed: <what>" for an exception that escapes one, so that no failure passes
// unseen. Any thread. REQUIRES: `executor` is valid.
void spawn_service(const boost::asio::any_io_executor& executor, std::string name,
                   boost::asio::awaitable<void> task);

}  // namespace vellumo::core
