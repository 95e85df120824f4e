/*
 * Starts one provider process and returns it with the endpoint to reach it. The checks and
 * preparations all run before the spawn, and the first failure ends the launch with its code, so
 * an error leaves no child behind. The port and key go to both sides: to the child through its
 * arguments and environment, to the caller through the endpoint.
 */
#include "decision/provider_launch.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/hashing.h"
#include "core/settings/path_text.h"
#include "decision/port_reservation.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "platform/files/known_folders.h"

namespace vellumo::decision {

namespace {

Result<void> check_gpu_lease() {
  switch (engine::probe_gpu_lease()) {
    case engine::GpuLeaseProbe::unreserved:
      return {};
    case engine::GpuLeaseProbe::reserved:
      return fail("GPU_LEASE_BUSY");
    // An answer that could not be determined stops the launch too, with its own code.
    case engine::GpuLeaseProbe::unknown:
      break;
  }
  return fail("GPU_LEASE_UNAVAILABLE");
}

// Creates the log empty, or empties it, so that a failure shows before the spawn.
Result<std::filesystem::path> truncated_log() {
  auto path = decision_log_path();
  if (!path) {
    return fail("DECISION_LOG_UNAVAILABLE");
  }
  // Opening with trunc creates or empties the file; the stream closes on return, and the child's
  // output then goes to the same path.
  std::ofstream log(*path, std::ios::binary | std::ios::trunc);
  if (!log) {
    return fail("DECISION_LOG_UNAVAILABLE");
  }
  return path;
}

platform::ProcessSpec provider_spec(const ResolvedDecisionAssets& assets, std::uint16_t port,
                                    const std::string& key, const std::filesystem::path& log) {
  platform::ProcessSpec spec{.program = assets.python, .args = provider_arguments(assets, port)};
  spec.env["VELLUMO_DECISION_CHILD_KEY"] = key;
  spec.stdin_mode = platform::StreamMode::pipe;
  spec.stdout_mode = platform::StreamMode::file;
  spec.stderr_mode = platform::StreamMode::file;
  spec.stdout_file = log;
  spec.stderr_file = log;
  return spec;
}

}  // namespace

std::vector<std::string> provider_arguments(const ResolvedDecisionAssets& assets,
                                            std::uint16_t port) {
  return {"-u",
          core::path_to_utf8_lossy(assets.script),
          "--source",
          core::path_to_utf8_lossy(assets.source),
          "--model",
          core::path_to_utf8_lossy(assets.model),
          "--serve",
          "--parent-stdin",
          "--port",
          std::to_string(port),
          "--idle-exit-seconds",
          std::to_string(assets.idle_seconds)};
}

Result<std::filesystem::path> decision_log_path() {
  auto folder = platform::private_temp_dir();
  if (!folder) {
    return fail(std::move(folder.error()));
  }
  // The process id keeps two running instances apart; a later launch from the same process reuses,
  // and so empties, the same file.
  return *folder / ("vellumo-decision-" + std::to_string(platform::process_id()) + ".log");
}

Result<LaunchedProvider> launch_decision_provider() {
  auto assets = resolve_decision_assets();
  if (!assets) {
    return fail(std::move(assets.error()));
  }
  if (auto lease = check_gpu_lease(); !lease) {
    return fail(std::move(lease.error()));
  }
  auto port = PortReservation::reserve();
  if (!port) {
    return fail("DECISION_PORT_UNAVAILABLE");
  }
  auto key = random_secret_hex();
  if (!key) {
    return fail("DECISION_START_FAILED");
  }
  auto log = truncated_log();
  if (!log) {
    return fail(std::move(log.error()));
  }
  const auto spec = provider_spec(*assets, port->port(), *key, *log);
  const std::uint16_t port_number = port->port();
  // Our listener must be closed before the child can bind this port. It is closed last, so the
  // port stays held while the key and log are made.
  port->release();
  auto child = platform::spawn_process(spec);
  if (!child) {
    return fail("DECISION_START_FAILED");
  }
  // The key is moved only now, since the spec above took its own copy.
  return LaunchedProvider{
      .process = std::move(*child),
      .endpoint = {.base_url = "http://127.0.0.1:" + std::to_string(port_number),
                   .child_key = std::move(*key)}};
}

}  // namespace vellumo::decision
