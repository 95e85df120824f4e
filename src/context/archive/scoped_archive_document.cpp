/*
 * Builds the JSON of a full archive document from the parsed request and the plan's facts. Both
 * schemas share the keys set first, and then differ in whether moved messages are written out or
 * only named by position. The index helpers also serve the delta documents, so a change to them
 * alters schemas 2 and 3 together.
 */
#include "context/archive/scoped_archive_document.h"

#include "agents/message_text.h"

namespace vellumo::context {

namespace {

using agents::has_role;
using nlohmann::json;

// [[index, message], ...] of the `offloaded` pairs of role `role`.
json offloaded_pairs(const std::vector<IndexedMessage>& offloaded, std::string_view role) {
  // Starting from an explicit array makes an empty result "[]"; a default json value would be
  // written as null.
  json pairs = json::array();
  for (const auto& [index, message] : offloaded) {
    if (has_role(message, role)) {
      pairs.push_back(json::array({index, message}));
    }
  }
  return pairs;
}

// Unlike the offloaded lists, this one is not split by role and keeps the plan's order.
json archived_pairs(const ArchivedPlan& plan) {
  json pairs = json::array();
  for (const auto& [index, message] : plan.archived) {
    pairs.push_back(json::array({index, message}));
  }
  return pairs;
}

}  // namespace

json full_archive_document(const json& original, const ArchivedPlan& plan,
                           const std::vector<IndexedMessage>& offloaded, bool with_images) {
  // "original" carries the whole request in both schemas. The base registration and the delta
  // builder read it back from this object, and the delta builder also takes "batch_recovery" from
  // it.
  json document = {{"after_tokens", plan.input_tokens_after},
                   {"batch_recovery", plan.batch_recovery},
                   {"before_tokens", plan.input_tokens_before},
                   {"original", original},
                   {"output_budget", plan.output_tokens}};
  // For an evicted message at position 2, schema 2 writes 2 under "evicted_indices", while schema
  // 1 writes [2, message] under "evicted". The key names differ as well, so a reader has to look
  // at "schema" first.
  if (with_images) {
    document["evicted_indices"] = indices_of(plan.archived);
    document["offloaded_historical_reasoning_indices"] = offloaded_indices(offloaded, "assistant");
    document["offloaded_tool_result_indices"] = offloaded_indices(offloaded, "tool");
    document["schema"] = 2;
  } else {
    document["evicted"] = archived_pairs(plan);
    document["offloaded_historical_reasoning"] = offloaded_pairs(offloaded, "assistant");
    document["offloaded_tool_results"] = offloaded_pairs(offloaded, "tool");
    document["schema"] = 1;
  }
  return document;
}

json indices_of(const std::vector<IndexedMessage>& pairs) {
  json indices = json::array();
  for (const auto& pair : pairs) {
    indices.push_back(pair.index);
  }
  return indices;
}

// The positions are those in the client's "messages", not places within `offloaded`, so they stay
// valid after filtering by role.
json offloaded_indices(const std::vector<IndexedMessage>& offloaded, std::string_view role) {
  json indices = json::array();
  for (const auto& [index, message] : offloaded) {
    if (has_role(message, role)) {
      indices.push_back(index);
    }
  }
  return indices;
}

}  // namespace vellumo::context
