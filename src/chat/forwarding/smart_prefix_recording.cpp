/*
 * Records the prompt prefix of a request in the shared prefix table and shows the outcome in the
 * status. Control passes from the builder, run with no lock taken here, to the sighting it
 * returns, run under the table's lock, and then to a status write once that lock is released.
 */
#include "chat/forwarding/smart_prefix_recording.h"

#include "core/records/smart_prefix_status.h"
#include "engine/kv_cache/smart_prefix_request.h"

namespace vellumo::chat {

namespace {

void show_sighting(engine::SmartPrefixStatus& status, bool repeated) {
  // A first sighting replaces even a "warmed" stage; only a repeated one leaves that stage alone.
  if (!repeated) {
    status.stage = "learning";
    status.detail = kPrefixCandidateDetail;
  } else if (status.stage != "warmed") {
    status.stage = "learned";
    status.detail = kPrefixLearnedDetail;
  }
}

}  // namespace

void record_smart_prefix(core::RuntimeState& state, const nlohmann::json& body,
                         std::string_view model, std::uint32_t context,
                         const PrefixCandidateBuilder& build_candidate) {
  if (state.smart_prefix_enabled.load(std::memory_order_relaxed) == 0) {
    return;
  }
  const std::optional<PrefixSighting> sighting = build_candidate(body, model, context);
  if (!sighting) {
    return;
  }
  const auto repeated = state.prefix_table.with([&](engine::PrefixTable& table) {
    // The generation is read at recording time, under the table's lock, not when the candidate was
    // built.
    return (*sighting)(table, state.runtime_generation.load());
  });
  // Tests whether the table was reached, not the answer inside: a held false is a first sighting
  // and goes on to the status.
  if (!repeated) {
    return;
  }
  // A poisoned status lock leaves the status as it was; nothing else depends on it.
  (void)state.smart_prefix_status.write(
      [&](engine::SmartPrefixStatus& status) { show_sighting(status, *repeated); });
}

PrefixCandidateBuilder smart_prefix_candidate_builder() {
  return [](const nlohmann::json& body, std::string_view model,
            std::uint32_t context) -> std::optional<PrefixSighting> {
    auto candidate = engine::build_smart_prefix_request(body, model, context);
    if (!candidate) {
      return std::nullopt;
    }
    // The closure owns the candidate, so it can be called after the builder has returned.
    return [candidate = std::move(*candidate)](engine::PrefixTable& table,
                                               std::uint64_t runtime_generation) {
      return engine::prefix_table_observe(table, candidate, runtime_generation);
    };
  };
}

}  // namespace vellumo::chat
