#pragma once
// Completed tool batches: an assistant message that only calls tools followed by exactly its
// results, before the protected recent tail, and the records that stand for archived ones.
// Digests and previews are always taken from the client's own messages. Pure.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "context/counting/context_budget_error.h"
#include "context/recall/recall_references.h"

namespace vellumo::context {

// A tool result's text shows this much in a batch record.
inline constexpr std::size_t kBatchPreviewBytes = 160;

struct ToolBatch {
  std::uint64_t start = 0;  // the assistant message that made the calls
  std::uint64_t end = 0;    // just after its last tool result
  nlohmann::json record;    // {"content": batch record text, "role": "assistant"}
};

// The completed tool batches of `messages` that end at or before `protected_from` and mention
// no reference of `references`, ascending: a lead with a non-empty "tool_calls" array of N
// calls and a missing, null or empty "content", then exactly N "tool" messages. Each carries
// its record "[Vellumo historical completed tool batch; archived raw messages sha256=...] "
// followed by the previews of its results ({"result_preview" (160 bytes), "tool",
// "truncated"}).
std::vector<ToolBatch> find_completed_tool_batches(std::span<const nlohmann::json> messages,
                                                   std::uint64_t protected_from,
                                                   const RecallReferenceSet& references);

// The record message of adjacent `batches` archived together: the batch's own record for one,
// the batch group record "[Vellumo historical completed tool batch group: {batches} batches,
// {messages} original messages, sha256=...] " with the last batch's previews for more.
// UnsupportedMessage when the last record text has no "] ". REQUIRES: `batches` not empty,
// each starting where the one before ends, inside `messages`.
std::expected<nlohmann::json, ContextBudgetError> batch_group_record(
    std::span<const ToolBatch> batches, std::span<const nlohmann::json> messages);

}  // namespace vellumo::context
