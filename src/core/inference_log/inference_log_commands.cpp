/*
 * Answers the two window commands on the inference log ring; both ignore their arguments and turn
 * a failed lock into the command's error.
 */
#include "core/inference_log/inference_log_commands.h"

#include <utility>
#include <vector>

#include "core/runtime_state.h"

namespace vellumo::core {

CommandAnswer get_inference_logs(RuntimeState& state, const nlohmann::json&) {
  // Copied under the lock, written out after it is released.
  auto entries =
      state.inference_log.with([](InferenceLogRing& ring) { return ring.copy_entries(); });
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  // Started as an explicit array, because a default-constructed value is null and an empty ring
  // would then answer null instead of [].
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const InferenceLogEntry& entry : *entries) {
    answer.push_back(inference_log_entry_json(entry));
  }
  return answer;
}

CommandAnswer clear_inference_logs(RuntimeState& state, const nlohmann::json&) {
  if (auto cleared = state.inference_log.with([](InferenceLogRing& ring) { ring.clear(); });
      !cleared) {
    return fail(std::move(cleared.error()));
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellumo::core
