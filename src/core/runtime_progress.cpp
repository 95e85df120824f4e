/*
 * Turns one progress step into a window event, handing the sink a callback that builds the JSON.
 */
#include "core/runtime_progress.h"

#include "base/clock.h"
#include "core/runtime_state.h"

namespace vellumo::core {

nlohmann::ordered_json runtime_progress_json(const RuntimeProgress& progress) {
  nlohmann::ordered_json payload;
  payload["stage"] = progress.stage;
  payload["percent"] = progress.percent;
  payload["detail"] = progress.detail;
  payload["updatedAt"] = progress.updated_at;
  return payload;
}

void emit_runtime_progress(const RuntimeState& state, std::string_view stage,
                           std::uint8_t percent, std::string_view detail) {
  // Copied out so that the sink runs without the handle's lock held.
  auto sink = state.app_handle.get();
  // The first test catches a failed lock, the second a handle that is still null.
  if (!sink || !*sink) {
    return;
  }
  // Owns copies of both texts, so the callback stays valid even if the sink runs it after this
  // function returns.
  RuntimeProgress progress{
      .stage = std::string(stage),
      .percent = percent,
      .detail = std::string(detail),
      .updated_at = now_epoch_ms(),
  };
  (*sink)->emit("runtime-progress",
                [progress = std::move(progress)] { return runtime_progress_json(progress); });
}

}  // namespace vellumo::core
