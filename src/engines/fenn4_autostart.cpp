#include "engines/fenn4_autostart.h"

namespace vellumo::engines {

bool selected_engine_is_fenn4(const core::BackendConfig& config) {
  return config.mode == core::BackendMode::fenn4;
}

boost::asio::awaitable<void> autostart_fenn4(std::shared_ptr<core::RuntimeState>) { co_return; }

}  // namespace vellumo::engines
