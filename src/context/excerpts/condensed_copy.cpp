/*
 * Shortens a copy of a request in two passes and leads from message indices back to the client's
 * originals. This works because neither pass adds, drops or moves a message, so an index names the
 * same message in the copy and in the originals. The functions share no state.
 */
#include "context/excerpts/condensed_copy.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "context/excerpts/reasoning_condensation.h"

namespace vellumo::context {

ShortenedRequest condense_request(const nlohmann::json& request,
                                  std::span<const std::uint64_t> kept_reasoning,
                                  std::span<const std::uint64_t> moderate_excerpts,
                                  std::uint64_t result_limit, std::uint64_t current_result_limit) {
  const ShortenedRequest reasoning = condense_historical_reasoning(request, kept_reasoning);
  // Takes the first step's copy, so the result carries both changes; passing `request` would lose
  // the reasoning excerpts.
  ShortenedRequest outputs = offload_tool_outputs(reasoning.request, result_limit,
                                                  current_result_limit, moderate_excerpts);
  std::vector<std::uint64_t> indices;
  // set_union needs both lists ascending, which holds because each step appends while it walks the
  // messages forward: {1, 5} and {2, 6} give {1, 2, 5, 6}.
  std::ranges::set_union(reasoning.indices, outputs.indices, std::back_inserter(indices));
  outputs.indices = std::move(indices);
  return outputs;
}

std::vector<IndexedMessage> collect_offloaded_originals(std::span<const std::uint64_t> indices,
                                                        std::span<const IndexedMessage> archived,
                                                        std::span<const nlohmann::json> originals) {
  std::set<std::uint64_t> skipped;
  for (const IndexedMessage& message : archived) skipped.insert(message.index);
  std::vector<IndexedMessage> offloaded;
  for (const std::uint64_t index : indices) {
    if (skipped.contains(index)) continue;
    // An index past the end still gets an entry, so the result has one for each index not skipped.
    offloaded.push_back({index, index < originals.size() ? originals[index] : nlohmann::json()});
  }
  return offloaded;
}

std::vector<IndexedMessage> collect_indexed_originals(std::span<const std::uint64_t> indices,
                                                      std::span<const nlohmann::json> originals) {
  return collect_offloaded_originals(indices, {}, originals);
}

void restore_archived_originals(SlidingPlan& plan, std::span<const nlohmann::json> originals) {
  // Only the message is swapped; the index stays, as it is the key of the lookup.
  for (IndexedMessage& archived : plan.archived) {
    archived.message =
        archived.index < originals.size() ? originals[archived.index] : nlohmann::json();
  }
}

nlohmann::json with_messages(const nlohmann::json& request, nlohmann::json messages) {
  nlohmann::json copy = nlohmann::json::object();
  for (const auto& [key, value] : request.items()) {
    if (key != "messages") copy[key] = value;
  }
  copy["messages"] = std::move(messages);
  return copy;
}

}  // namespace vellumo::context
