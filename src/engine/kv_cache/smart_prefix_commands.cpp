/*
 * Answers the window's questions about smart prefix prefill and switches it on or off. The status
 * is put together from the prefix table, the status record, the flag and the runtime generation,
 * read one after another, so it is not a single frozen moment. The switch goes to disk first, then
 * to the flag and the table, and its answer is built by the same status function, after the
 * change.
 */
#include "engine/kv_cache/smart_prefix_commands.h"

#include "base/json_strict.h"
#include "core/records/smart_prefix_status.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/smart_prefix_settings_file.h"

namespace vellumo::engine {

namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

ordered_json smart_prefix_status_snapshot(core::RuntimeState& state) {
  struct LastEntry {
    std::uint32_t uses = 0;
    std::optional<std::uint64_t> bytes;
  };
  // Copies two small values out so that the table's lock is not held while the JSON is built. An
  // empty table and a poisoned lock both end in 0 uses and no bytes.
  const LastEntry last = state.prefix_table
                             .with([](const PrefixTable& table) {
                               if (table.entries.empty()) {
                                 return LastEntry{};
                               }
                               return LastEntry{table.entries.back().uses,
                                                table.entries.back().candidate.request_bytes};
                             })
                             .value_or(LastEntry{});
  const SmartPrefixStatus status =
      state.smart_prefix_status.get().value_or(smart_prefix_status_default());
  // Read once, so "enabled", "stage" and "detail" agree even if the flag changes meanwhile.
  const bool enabled = state.smart_prefix_enabled.load(std::memory_order_relaxed) != 0;
  ordered_json answer;
  answer["enabled"] = enabled;
  // Being off only hides the record's stage and detail; the last duration and last warmed epoch
  // are still reported from it.
  answer["stage"] = enabled ? status.stage : "disabled";
  answer["detail"] = enabled ? status.detail : "Smart Prefix Prefill is disabled";
  answer["repeatedMatches"] = last.uses;
  answer["candidateBytes"] = optional_json(last.bytes);
  answer["lastDurationMs"] = optional_json(status.last_duration_ms);
  answer["lastWarmedEpoch"] = optional_json(status.last_warmed_generation);
  answer["engineEpoch"] = state.runtime_generation.load();
  answer["retainsPromptOnDisk"] = false;
  return answer;
}

core::CommandAnswer get_smart_prefix_status(core::RuntimeState& state, const nlohmann::json&) {
  return smart_prefix_status_snapshot(state);
}

core::CommandAnswer set_smart_prefix_enabled(core::RuntimeState& state,
                                             const nlohmann::json& args) {
  const auto enabled =
      core::command_argument(args, "set_smart_prefix_enabled", "enabled", json_as<bool>);
  if (!enabled) {
    return fail(enabled.error());
  }
  // A failed write returns before the flag or the table is touched.
  if (auto saved = save_smart_prefix_enabled(*enabled); !saved) {
    return fail(saved.error());
  }
  state.smart_prefix_enabled.store(*enabled ? 1 : 0, std::memory_order_relaxed);
  // Switching on keeps the entries already in the table. After switching off, the answer normally
  // shows 0 repeated matches and null candidate bytes.
  if (!*enabled) {
    // A poisoned table is left as it is; nothing is warmed from it while the flag is off.
    (void)state.prefix_table.with([](PrefixTable& table) { table = PrefixTable{}; });
  }
  return smart_prefix_status_snapshot(state);
}

}  // namespace vellumo::engine
