#pragma once
// A test fixture that runs the real application against a fresh LOCALAPPDATA and talks to its
// API on the fixed port (suites using it hold the fixed-port lock).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "e2e/support/running_vellumo.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {

// The application's fixed ports.
inline constexpr std::uint16_t api_port = 11435;
inline constexpr std::uint16_t engine_port = 11436;

// Generous bounds for liveness only: the browser engine's first start can be slow.
inline constexpr std::chrono::seconds start_deadline{120};
inline constexpr std::chrono::seconds exit_deadline{60};
inline constexpr std::chrono::milliseconds poll_interval{200};

class ApplicationTest : public TempAppDataTest {
 protected:
  // Ends the application first; on failure prints what it wrote.
  void TearDown() override;

  // Starts the application with `env` on top of the test's environment; its output replaces
  // an earlier run's.
  void start_application(std::map<std::string, std::optional<std::string>> env = {});
  // Everything the application wrote on standard output and standard error so far.
  std::string application_output() const;

  // Saves the backend route "local" to the managed engine port, as the window would, with the
  // start-up restore switched off: the test hosts its own engine on that port, and the
  // restore's port pick would move the application past a port in use.
  void save_local_engine_route() const;
  // Saves the backend route `mode` to `base_url` with the model "local-model".
  void save_backend_route(std::string_view mode, std::string_view base_url) const;
  // Saves `model` (a GGUF file) as the last model a load that became ready leaves behind, with
  // a context of 8192 and one slot, for the start-up restore to bring back.
  void save_last_model(const std::filesystem::path& model) const;

  // The parsed /health body with its status, polled until `accept` holds for it; fails the
  // test when that does not happen in time or the application ends.
  std::optional<std::pair<unsigned, nlohmann::json>> wait_for_health(
      const std::function<bool(const nlohmann::json&)>& accept);

  std::optional<RunningVellumo> app_;
};

// Waits until the engine port can be bound the way the application picks it at start-up
// (without SO_REUSEADDR), so a connection of an earlier test still in TIME_WAIT cannot move the
// application to another port. Fails the test when it stays busy.
void wait_for_engine_port_free();

}  // namespace vellumo::testing
