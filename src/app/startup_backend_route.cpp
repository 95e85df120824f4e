#include "app/startup_backend_route.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "core/settings/app_paths.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/settings_io.h"

namespace vellumo::app {

namespace {

// The engine port start-up assumes when the port's lock cannot be read.
constexpr std::uint16_t kFallbackEnginePort = 11436;

std::optional<std::string> read_saved_route() {
  const auto path = core::backend_route_path();
  return path ? core::read_settings_file(*path) : std::nullopt;
}

}  // namespace

core::BackendConfig merge_saved_backend_route(core::RuntimeState& state) {
  const auto bytes = read_saved_route();
  const auto port = state.engine_port.read().value_or(kFallbackEnginePort);
  auto merge = [&](const core::BackendConfig& current) {
    return core::parse_saved_backend_route(
        bytes ? std::optional<std::string_view>(*bytes) : std::nullopt, current, port);
  };
  auto replaced = state.backend_config.write([&](core::BackendConfig& config) {
    config = merge(config);
    return config;
  });
  // A poisoned lock keeps nothing in memory; the caller still gets the normalised route.
  return replaced ? std::move(*replaced) : merge(core::default_backend_config());
}

core::BackendConfig normalize_startup_backend_route(core::RuntimeState& state) {
  const core::BackendConfig config = merge_saved_backend_route(state);
  if (auto saved = core::save_backend_route(config); !saved) {
    log_error("Cannot persist startup backend: {}", saved.error());
  }
  return config;
}

}  // namespace vellumo::app
