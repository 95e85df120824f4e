/*
 * Turns a group of archived messages into one text that loses detail as the level rises: previews
 * and digest, smaller previews, the digest alone, then only the counts. record_group_text builds
 * the head and adds what the level asks for, while the previews are built from group to range to
 * single tool result. Nothing is kept between calls, so the same arguments give the same text
 * again.
 */
#include "context/excerpts/historical_record_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "agents/message_text.h"
#include "base/hashing.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "context/counting/compact_text.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

// How much one level's previews show.
struct PreviewSizes {
  std::size_t ranges;
  std::size_t results;
  std::size_t assistant_bytes;
  std::size_t result_bytes;
};

// Level 0 shows at most 4 ranges with 4 results each, which bounds the excerpts to 4 * (256 + 4 *
// 160) = 3584 bytes before tool names and JSON syntax.
constexpr PreviewSizes kFullPreviews{4, 4, 256, 160};
constexpr PreviewSizes kCompactPreviews{1, 1, 96, 80};
constexpr std::size_t kToolNameBytes = 80;

std::string_view kind_of(const RecordGroup& group) {
  // all_of is also true for an empty list, so the kind relies on the group having a range. One
  // range that is no tool batch makes the whole group a conversation record.
  const bool all_batches =
      std::ranges::all_of(group.ranges, [](const ArchivedRange& r) { return r.tool_batch; });
  return all_batches ? "historical completed tool batch" : "historical conversation record";
}

std::uint64_t original_messages(const RecordGroup& group) {
  // Right only because the ranges have no gaps: [4, 7) and [7, 12) give 12 - 4 = 8 messages.
  return group.ranges.back().end - group.ranges.front().start;
}

std::string string_or_empty(const json& message, std::string_view name) {
  return std::string(agents::string_member(message, name).value_or(""));
}

json result_preview(const json& lead, const json& result, std::size_t bytes) {
  const std::string text = tool_result_text(result);
  const std::string name = tool_result_name(lead, result);
  // "truncated" compares the bytes of the whole text with the limit, so a 200-byte result at level
  // 0 shows up to 160 bytes and true. A cut tool name does not set it.
  return {{"result_preview", std::string(cut_utf8(text, bytes))},
          {"tool", std::string(cut_utf8(name, kToolNameBytes))},
          {"truncated", text.size() > bytes}};
}

json range_preview(const ArchivedRange& range, const PreviewSizes& sizes,
                   std::span<const json> messages) {
  const json& lead = messages[range.start];
  json results = json::array();
  // The message at range.start is the lead; those after it are taken as its results, oldest first.
  for (std::uint64_t at = range.start + 1; at < range.end && results.size() < sizes.results; ++at) {
    results.push_back(result_preview(lead, messages[at], sizes.result_bytes));
  }
  const std::string assistant = string_or_empty(lead, "content");
  return {{"assistant_preview", std::string(cut_utf8(assistant, sizes.assistant_bytes))},
          {"results", std::move(results)}};
}

}  // namespace

std::string tool_result_name(const json& lead, const json& result) {
  const std::string id = string_or_empty(result, "tool_call_id");
  const auto calls = lead.is_object() ? lead.find("tool_calls") : lead.end();
  if (calls == lead.end() || !calls->is_array()) return "tool";
  static const json::json_pointer kName("/function/name");
  for (const json& call : *calls) {
    // A call without an "id" does not match even a result without a "tool_call_id", because an
    // empty optional differs from one holding the empty text. The first match decides: when its
    // name is not a string, later calls are not tried.
    if (agents::string_member(call, "id") != std::optional<std::string_view>(id)) continue;
    if (call.contains(kName) && call.at(kName).is_string())
      return call.at(kName).get<std::string>();
    return "tool";
  }
  return "tool";
}

std::string tool_result_text(const json& message) {
  const auto content = message.is_object() ? message.find("content") : message.end();
  if (content == message.end()) return "";
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array() && !content->empty()) return string_or_empty(content->front(), "text");
  return "";
}

std::string group_digest(std::span<const json> client_messages, std::uint64_t start,
                         std::uint64_t end) {
  return to_hex(compact_array_digest(client_messages.subspan(start, end - start)));
}

std::string record_previews(const RecordGroup& group, std::uint8_t level,
                            std::span<const json> client_messages) {
  json previews = json::array();
  if (level > 1) return to_compact(previews);
  const PreviewSizes& sizes = level == 0 ? kFullPreviews : kCompactPreviews;
  const std::size_t shown = std::min(sizes.ranges, group.ranges.size());
  // The latest ranges are shown, still in their order: of 10 ranges, level 0 shows the 7th to the
  // 10th.
  for (const ArchivedRange& range : group.ranges.last(shown)) {
    previews.push_back(range_preview(range, sizes, client_messages));
  }
  return to_compact(previews);
}

std::string record_group_text(const RecordGroup& group, std::uint8_t level,
                              std::span<const json> client_messages) {
  const std::string head =
      fmt::format("[Vellumo {} group: {} records, {} original messages", kind_of(group),
                  group.ranges.size(), original_messages(group));
  // The head ends without its bracket, so each branch closes it. Returning here also avoids
  // hashing messages for a digest that these levels do not show.
  if (level >= 3) return head + "; archived]";
  const std::string digest =
      group_digest(client_messages, group.ranges.front().start, group.ranges.back().end);
  switch (level) {
    case 0:
      return fmt::format(
          "{}, sha256={}. Full originals archived locally. Bounded historical excerpts only; "
          "omitted results are not evidence of success. Continue the latest user task; never "
          "replay a mutation merely to recover output.] {}",
          head, digest, record_previews(group, level, client_messages));
    case 1:
      return fmt::format("{}, sha256={}; compact evidence] {}", head, digest,
                         record_previews(group, level, client_messages));
    default:
      return fmt::format("{}, sha256={}; digest-only evidence]", head, digest);
  }
}

json record_message(std::string text) {
  return {{"content", std::move(text)}, {"role", "assistant"}};
}

}  // namespace vellumo::context
