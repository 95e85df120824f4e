/*
 * Answers two read-only window commands about the BrambleDex runner and shapes their results as
 * JSON. Both commands read the backend config first and settle the wrong-mode case before anything
 * is sent. The status command then leaves the work to the probe and serializes its record, while
 * the slots command sends one HTTP request itself and checks the reply before passing it on. For
 * the slots, null means there is nothing to show and an error means the runner could not be read.
 */
#include "engines/maintenance/brambledex_views.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/http_client/http_client.h"
#include "base/timing.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_probe.h"

namespace vellumo::engines {

namespace {

constexpr std::chrono::milliseconds kSlotsTimeout{2000};
constexpr std::size_t kRunnerSlots = 4;

// A default-constructed ordered_json is null, so an absent field keeps its key in the output.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// Slot i of the runner's list has "id" i and a true or false "is_processing".
bool valid_slots(const nlohmann::json& slots) {
  // Tested before the loop because indexing a const JSON array past its end is undefined.
  if (slots.size() != kRunnerSlots) return false;
  for (std::size_t index = 0; index < kRunnerSlots; ++index) {
    const auto& slot = slots[index];
    // Each contains test must come before its lookup, since operator[] on a const object is
    // undefined for a missing key. The unsigned test refuses an id written as -1 or 0.0.
    if (!slot.is_object() || !slot.contains("id") || !slot["id"].is_number_unsigned() ||
        slot["id"].get<std::uint64_t>() != index || !slot.contains("is_processing") ||
        !slot["is_processing"].is_boolean()) {
      return false;
    }
  }
  return true;
}

}  // namespace

nlohmann::ordered_json serialize_brambledex_status(const BrambleDexRuntimeStatus& status) {
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the answer.
  out["phase"] = status.phase;
  out["detail"] = status.detail;
  out["ready"] = status.ready;
  out["localVision"] = status.local_vision;
  out["localVisionStatus"] = or_null(status.local_vision_status);
  out["batchSlots"] = status.batch_slots;
  out["activeSlotLimit"] = status.active_slot_limit;
  out["admissionReason"] = or_null(status.admission_reason);
  out["runtimeHealth"] = or_null(status.runtime_health);
  out["slotAdmission"] = or_null(status.slot_admission);
  out["nativeMemory"] = or_null(status.native_memory);
  out["hostMemory"] = or_null(status.host_memory);
  out["runtimeGeneration"] = or_null(status.runtime_generation);
  out["contextCheckpointConfigured"] = status.context_checkpoint_configured;
  out["nativeBatchKvSnapshot"] = status.native_batch_kv_snapshot;
  return out;
}

boost::asio::awaitable<core::CommandAnswer> brambledex_runtime_status(core::RuntimeState& state,
                                                                      nlohmann::json) {
  const auto config = state.backend_config.get();
  if (!config) co_return fail("Config lock failed");
  // A wrong mode is an ordinary status here, not an error, and no probe is sent for it.
  if (config->mode != core::BackendMode::brambledex) {
    co_return serialize_brambledex_status(
        BrambleDexRuntimeStatus::with_detail("not_selected", "Select BrambleDex first."));
  }
  auto status = co_await probe_brambledex_runtime(state, Timing{}.brambledex_status_probe);
  if (!status) co_return fail(std::move(status.error()));
  co_return serialize_brambledex_status(*status);
}

boost::asio::awaitable<core::CommandAnswer> brambledex_live_slots(core::RuntimeState& state,
                                                                  nlohmann::json) {
  const auto config = state.backend_config.get();
  if (!config) co_return fail("Config lock failed");
  if (config->mode != core::BackendMode::brambledex || config->api_key.empty() ||
      state.model_loaded.load(std::memory_order_relaxed) == 0) {
    co_return nlohmann::ordered_json();
  }
  HttpRequest request{.url = std::string(core::kBrambleDexBaseUrl) + "/slots",
                      .timeout = kSlotsTimeout};
  request.bearer_token = config->api_key;
  const auto answer = co_await state.http->request(std::move(request));
  if (!answer || !is_success_status(answer->status)) co_return fail("Slot telemetry unavailable");
  const auto slots = nlohmann::json::parse(answer->body, nullptr, false);
  if (slots.is_discarded() || !slots.is_array()) co_return fail("Invalid slot telemetry");
  // An array of the wrong shape answers null, whereas a body that is no array at all is an error.
  if (!valid_slots(slots)) co_return nlohmann::ordered_json();
  // The answer is an ordered_json, another type than the parsed value, so it is converted through
  // text. The keys of each slot come out sorted, as nlohmann::json stores them.
  co_return nlohmann::ordered_json::parse(slots.dump());
}

}  // namespace vellumo::engines
