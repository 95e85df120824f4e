/*
 * Runs a coroutine that nobody awaits and logs the exception that ends it, if there is one.
 */
#include "core/spawn_service.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

#include "base/error.h"
#include "base/log.h"

namespace vellumo::core {

void spawn_service(const boost::asio::any_io_executor& executor, std::string name,
                   boost::asio::awaitable<void> task) {
  // The handler owns the name, so a caller may pass a temporary string although the task ends much
  // later.
  boost::asio::co_spawn(executor, std::move(task),
                        [name = std::move(name)](const std::exception_ptr& escaped) {
                          if (!escaped) {
                            return;
                          }
                          log_error("{} failed: {}", name, exception_text(escaped));
                        });
}

}  // namespace vellumo::core
