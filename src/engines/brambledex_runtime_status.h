#pragma once
// BrambleDexRuntimeStatus: what state the BrambleDex runner is in, as one status probe found it.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::engines {

struct BrambleDexRuntimeStatus {
  std::string phase;   // "ready", "loading", "recovering", "error", "stopped" or "not_selected"
  std::string detail;  // human-readable detail
  // The runner's admission refusal, when it carries a guard code ("RAM_PRESSURE: ...",
  // "GPU_COOLING: ..."), at most 500 characters.
  std::optional<std::string> admission_reason;
  std::optional<std::string> runtime_generation;  // the runner's 32-hex-digit generation id
  // Passed through from the runner unchanged; only JSON objects are kept.
  std::optional<nlohmann::json> local_vision_status;
  std::optional<nlohmann::json> runtime_health;
  std::optional<nlohmann::json> slot_admission;
  std::optional<nlohmann::json> native_memory;
  std::optional<nlohmann::json> host_memory;
  std::uint64_t batch_slots = 1;        // verified batch slots
  std::uint64_t active_slot_limit = 1;  // verified active slot limit
  bool ready = false;                   // exactly when the phase is "ready"
  bool local_vision = false;
  bool context_checkpoint_configured = false;
  bool native_batch_kv_snapshot = false;  // reported to the window; the probe never sets it

  // A status of `phase` with `detail`: `ready` follows the phase, every other field its default.
  static BrambleDexRuntimeStatus with_detail(std::string phase, std::string detail) {
    const bool is_ready = phase == "ready";
    return {.phase = std::move(phase), .detail = std::move(detail), .ready = is_ready};
  }
};

}  // namespace vellumo::engines
