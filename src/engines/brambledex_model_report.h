#pragma once
// Reading the BrambleDex runner's model list: whether the answer comes from the runner that
// serves the pinned model, and what its model entry reports.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http_client/http_client.h"

namespace vellumo::engines {

// The figures of a verified model entry, each already read by its rule.
struct BrambleDexModelReport {
  std::uint64_t batch_slots = 1;        // "batch_slots", or 1 when not a non-negative integer
  std::uint64_t active_slot_limit = 1;  // "active_slot_limit", or the batch slots likewise
  std::optional<std::string> runtime_generation;  // only a text of exactly 32 hex digits
  // Only a text that begins with a guard code, cut to its first 500 characters.
  std::optional<std::string> admission_reason;
  // Each only when the runner gave a JSON object.
  std::optional<nlohmann::json> local_vision_status;
  std::optional<nlohmann::json> runtime_health;
  std::optional<nlohmann::json> slot_admission;
  std::optional<nlohmann::json> native_memory;
  std::optional<nlohmann::json> host_memory;
  bool local_vision = false;                   // only the JSON value true counts
  bool context_checkpoint_configured = false;  // only the JSON value true counts
};

// The text unchanged when it is exactly 32 bytes, each a hexadecimal digit (0-9, a-f, A-F);
// none otherwise. The runner's generation identity is such a text.
std::optional<std::string> as_hex32(std::optional<std::string> text);

// The text unchanged when it begins with "RAM_PRESSURE:", "GPU_UNSAFE:", "GPU_COOLING:",
// "GPU_TELEMETRY_", "OWNERSHIP_" or "PROXY_" (case-sensitive); none otherwise. A resource-guard
// refusal in the runner's admission reason is such a text.
std::optional<std::string> as_guard_rejection(std::optional<std::string> text);

// The report of the answer's first model entry. None (not verified) when the status is outside
// 200..299, the body is not JSON, its "data" is not a non-empty array, or the first element's
// "id" is not exactly "brambledex-lab". Pure.
std::optional<BrambleDexModelReport> read_brambledex_model_report(const HttpResponse& answer);

}  // namespace vellumo::engines
