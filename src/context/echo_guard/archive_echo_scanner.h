#pragma once
// The archive echo scanner: recognises the historical record texts that stand for archived
// messages, in a request (an assistant message holding a record) and in generated text (an
// answer that starts by copying one), and reads an engine reply into the scan state, frame by
// frame for a server-sent-event stream. Pure functions of their inputs and the state; no lock.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::context {

// The two record markers, byte-exact and case-sensitive.
inline constexpr std::string_view kToolBatchMarker = "[Vellumo historical completed tool batch";
inline constexpr std::string_view kConversationMarker = "[Vellumo historical conversation record";

// The bound of one incomplete SSE line plus the next chunk.
inline constexpr std::size_t kSseLineLimit = 262144;

enum class EchoVerdict {
  Undecided,  // the text so far is empty or may still turn into an archive record
  NoEcho,     // the text is not an archive record
  Echo,       // the text reproduces an archive record
};

// What one reply under inspection has shown so far. One per probe or guarded stream; a fresh
// one for every continuation attempt.
struct EchoScanState {
  std::string pending_line;  // the bytes after the last line feed: an incomplete SSE line
  std::string content;       // all generated content text so far, in arrival order
  std::optional<nlohmann::json> upstream_error;  // the last "error" object of an SSE frame
  bool tool_call_seen = false;
  bool echo_seen = false;  // an Echo verdict was reached; never cleared
  bool reasoning_seen = false;
};

// The verdict on generated `text`: Echo when (after leading white space) it is a record header
// with positive counts or a marked text with a 64-digit digest; Undecided while it may still
// become one within the first 2047 bytes; NoEcho otherwise.
EchoVerdict contains_archive_marker(std::string_view text);

// Whether `text` (no white space removed) is an archived group header: a record marker,
// " group: ", a record count, " records, ", a message count and
// " original messages; archived]", both counts positive decimals ("+" allowed once).
bool is_archive_group_header(std::string_view text);

// Whether `message` is an assistant message whose string content is a group header, or starts
// with a record marker and holds "sha256=". Array content never counts.
bool is_archive_record_message(const nlohmann::json& message);

// Whether the body's "messages" array holds an archive record message.
bool messages_contain_archive_record(const nlohmann::json& body);

// Reads the choices of one reply object (`key` "delta" for an SSE frame, "message" for a
// whole completion) into `state` and answers the verdict on the content so far: a tool call
// after text that may still be a record is an echo, and a finish reason decides undecided
// text by its length (10 bytes or more: Echo).
EchoVerdict read_reply_fields(EchoScanState& state, const nlohmann::json& reply,
                              std::string_view key);

// Feeds one body chunk of an SSE reply through `state`: complete lines are read once each
// ("data:" payloads; comments, "event:" and other fields ignored; "[DONE]" with or without
// the blank ends the reply), the rest waits in `pending_line`. Any chunking of the same bytes
// leaves the same state. Answers Echo once an echo was seen, else NoEcho once a tool call was
// seen, else the last decided verdict of the chunk's lines. An "error" object of a frame goes
// into `upstream_error`. Errors: "archive echo probe frame limit" (an incomplete line reaches
// 256 KiB; the chunk is taken in slices that fit beside that line, so a read that joined many
// short lines never counts as one long line), "invalid SSE UTF-8", "invalid SSE JSON in
// archive probe".
Result<EchoVerdict> scan_sse_frames(EchoScanState& state, std::string_view chunk);

// `text` without its leading Unicode white space.
std::string_view without_leading_space(std::string_view text);

}  // namespace vellumo::context
