#pragma once
// Historical record texts: the content of the assistant message that stands for a group of
// archived client messages. The texts are fixed byte for byte: the model reads them, the
// archive echo guard and the prior plan recording recognise them again. Digests and previews
// are always taken from the client's own messages, never from condensed copies. Pure.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "context/archive/archived_range.h"

namespace vellumo::context {

// One or more ranges of one compaction pass that follow each other without a gap.
// REQUIRES (every function below): `ranges` is not empty, each range starts where the one
// before it ends, and every range lies inside the client messages.
struct RecordGroup {
  std::span<const ArchivedRange> ranges;
};

// The 64 lowercase hex digits of the SHA-256 of the client messages [start, end) written as
// one compact JSON array (keys in byte order, so the client's key order does not matter).
std::string group_digest(std::span<const nlohmann::json> client_messages, std::uint64_t start,
                         std::uint64_t end);

// The compact JSON array of the previews of the group's last ranges (4 at level 0, 1 at
// level 1): {"assistant_preview", "results": [{"result_preview", "tool", "truncated"}]}, the
// texts cut on character boundaries (256/160 bytes at level 0, 96/80 at level 1). "[]" for
// levels without previews.
std::string record_previews(const RecordGroup& group, std::uint8_t level,
                            std::span<const nlohmann::json> client_messages);

// The text of the group at `level` (0 full, 1 compact evidence, 2 digest-only, 3 to 7
// archived): "[Vellumo historical conversation record group: {records} records, {messages}
// original messages, …]" (kind "historical completed tool batch" when every range is a tool
// batch), the digest at levels 0 to 2 and the previews after one blank at levels 0 and 1.
std::string record_group_text(const RecordGroup& group, std::uint8_t level,
                              std::span<const nlohmann::json> client_messages);

// The name of the call of `lead` that the tool result `result` answers: the string
// "/function/name" of the first call whose "id" equals its "tool_call_id"; "tool" when none.
std::string tool_result_name(const nlohmann::json& lead, const nlohmann::json& result);

// A tool result's text: a string "content", or the string "text" of the first element of a
// non-empty "content" array; the empty text otherwise.
std::string tool_result_text(const nlohmann::json& message);

// The message that holds `text`: {"content": text, "role": "assistant"}.
nlohmann::json record_message(std::string text);

}  // namespace vellumo::context
