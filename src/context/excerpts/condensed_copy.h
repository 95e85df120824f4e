#pragma once
// The condensed copy of a request that compaction works on: older long reasoning excerpted,
// then tool outputs excerpted, and every message either step changed.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "context/excerpts/tool_output_excerpts.h"
#include "context/planner/sliding_plan.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

// condense_historical_reasoning protecting `kept_reasoning`, then offload_tool_outputs of its
// copy with the two limits protecting `moderate_excerpts`; `indices` is the union of both
// steps' indices, ascending, without repeats. Pure.
ShortenedRequest condense_request(const nlohmann::json& request,
                                  std::span<const std::uint64_t> kept_reasoning,
                                  std::span<const std::uint64_t> moderate_excerpts,
                                  std::uint64_t result_limit, std::uint64_t current_result_limit);

// For each of `indices`, in order, that is no index of `archived`: the index with a copy of
// the original message there (null when out of range). Pure.
std::vector<IndexedMessage> collect_offloaded_originals(std::span<const std::uint64_t> indices,
                                                        std::span<const IndexedMessage> archived,
                                                        std::span<const nlohmann::json> originals);

// collect_offloaded_originals without skipping archived indices. Pure.
std::vector<IndexedMessage> collect_indexed_originals(std::span<const std::uint64_t> indices,
                                                      std::span<const nlohmann::json> originals);

// Every `archived` message of `plan` replaced by the original message at its index (null when
// out of range): a plan made over a condensed copy archives what the client sent.
void restore_archived_originals(SlidingPlan& plan, std::span<const nlohmann::json> originals);

// A copy of `request` (a JSON object) whose "messages" is `messages`; the old messages are not
// copied on the way.
nlohmann::json with_messages(const nlohmann::json& request, nlohmann::json messages);

}  // namespace vellumo::context
