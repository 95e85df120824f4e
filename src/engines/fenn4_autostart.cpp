#include "engines/fenn4_autostart.h"

#include <fmt/format.h>

#include "engines/fenn4/fenn4_engine.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

bool selected_engine_is_fenn4(const core::BackendConfig& config) {
  return config.mode == core::BackendMode::fenn4;
}

boost::asio::awaitable<void> autostart_fenn4(std::shared_ptr<core::RuntimeState> state) {
  const auto started = co_await start_managed_fenn4(*state);
  if (!started) {
    fmt::print(stderr, "Vellumo Fenn4 startup: {}\n", started.error());
  }
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
