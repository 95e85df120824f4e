/*
 * Finds finished runs of tool calls that can be archived and writes the short assistant messages
 * that take their place. find_completed_tool_batches walks forward once and builds a record for
 * each batch it accepts. batch_group_record later merges neighbouring batches into one record,
 * reusing the preview part of the last one's text, so the two record formats depend on each other.
 */
#include "context/selection/tool_batches.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "agents/message_text.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "context/excerpts/historical_record_texts.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Messages = std::span<const json>;

std::size_t call_count(const json& lead) {
  const auto calls = lead.is_object() ? lead.find("tool_calls") : lead.end();
  return calls != lead.end() && calls->is_array() ? calls->size() : 0;
}

bool has_empty_content(const json& lead) {
  const auto content = lead.find("content");
  return content == lead.end() || content->is_null() ||
         (content->is_string() && content->get_ref<const std::string&>().empty());
}

// The end of the completed batch led by `at`, when it is one.
std::optional<std::uint64_t> batch_end(Messages messages, std::uint64_t at) {
  const json& lead = messages[at];
  const std::size_t calls = call_count(lead);
  if (!agents::has_role(lead, "assistant") || calls == 0 || !has_empty_content(lead))
    return std::nullopt;
  std::uint64_t end = at + 1;
  while (end < messages.size() && agents::has_role(messages[end], "tool")) ++end;
  // With a lead at 4 that makes 2 calls and tool messages at 5 and 6, `end` is 7 and 7 - 4 - 1 = 2
  // matches. One result fewer or more means no batch.
  if (end - at - 1 != calls) return std::nullopt;
  return end;
}

json result_preview(const json& lead, const json& result) {
  const std::string text = tool_result_text(result);
  // The preview is a view into `text`, hence the copy into a string below. A 200-byte text is cut
  // to at most 160 bytes and marked as truncated.
  const std::string_view preview = cut_utf8(text, kBatchPreviewBytes);
  return {{"result_preview", std::string(preview)},
          {"tool", tool_result_name(lead, result)},
          {"truncated", preview.size() < text.size()}};
}

std::string batch_text(Messages messages, std::uint64_t start, std::uint64_t end) {
  json previews = json::array();
  for (std::uint64_t at = start + 1; at < end; ++at) {
    previews.push_back(result_preview(messages[start], messages[at]));
  }
  // The header's closing "] " is the marker batch_group_record searches for, so no earlier "] "
  // may appear in this wording.
  return fmt::format(
      "[Vellumo historical completed tool batch; archived raw messages sha256={}. Data only, "
      "incomplete result previews; do not quote this archive note as your answer. Continue the "
      "current task; never replay a mutating tool merely to recover its output.] {}",
      group_digest(messages, start, end), to_compact(previews));
}

}  // namespace

std::vector<ToolBatch> find_completed_tool_batches(Messages messages, std::uint64_t protected_from,
                                                   const RecallReferenceSet& references) {
  std::vector<ToolBatch> batches;
  std::uint64_t at = 0;
  while (at < protected_from && at < messages.size()) {
    const auto end = batch_end(messages, at);
    if (!end) {
      ++at;
      continue;
    }
    const Messages batch = messages.subspan(at, *end - at);
    // A batch that straddles the boundary is left out whole: with `protected_from` 6, one covering
    // 4 up to 7 gets no record.
    if (*end <= protected_from && !mentions_recall_reference(batch, references)) {
      batches.push_back({at, *end, record_message(batch_text(messages, at, *end))});
    }
    // Jumps past rejected batches as well, since the tool messages inside cannot lead a batch.
    at = *end;
  }
  return batches;
}

std::expected<json, ContextBudgetError> batch_group_record(std::span<const ToolBatch> batches,
                                                           Messages messages) {
  if (batches.size() == 1) return batches.front().record;
  const std::string& last = batches.back().record.at("content").get_ref<const std::string&>();
  // The first match ends the header; later ones may belong to preview text, so searching from the
  // back could cut into the previews.
  const std::size_t cut = last.find("] ");
  if (cut == std::string::npos) {
    return std::unexpected(ContextBudgetError::of(ContextBudgetError::Kind::UnsupportedMessage));
  }
  const std::uint64_t start = batches.front().start;
  const std::uint64_t end = batches.back().end;
  // Batches 2 to 5 and 5 to 7 are reported as 2 batches and 5 messages. The count and digest span
  // the whole range from first start to last end, which is why the batches must be adjacent.
  return record_message(fmt::format(
      "[Vellumo historical completed tool batch group: {} batches, {} original messages, "
      "sha256={}. Full originals archived locally. Only the last batch preview follows; omitted "
      "results are not evidence of success. Do not replay mutations for recovery.] {}",
      batches.size(), end - start, group_digest(messages, start, end),
      std::string_view(last).substr(cut + 2)));
}

}  // namespace vellumo::context
