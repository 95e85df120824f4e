#pragma once
// SseCompletionWatch: how an engine's event stream ended, read from the raw bytes as they are
// relayed: the terminal "data: [DONE]" frame, the finish reason of the single choice, and the
// code of an upstream error event.
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::chat {

struct SseCompletionWatch {
  // The current line so far, at most kMaxLineBytes; a longer line is dropped up to its line
  // feed (skipping_line set meanwhile).
  std::string line;
  bool skipping_line = false;
  bool done = false;                         // a line "data: [DONE]" was seen
  std::optional<std::string> finish_reason;  // "stop", "length", "tool_calls", "content_filter"
  std::optional<std::string> error_code;     // from the last error event

  static constexpr std::size_t kMaxLineBytes = 4096;
};

// Feeds raw chunk bytes to `watch`. A line ends at a line feed (one carriage return before it
// is ignored). "data: [DONE]" sets done; a "data: " line (the space required) whose JSON has a
// non-null "error" sets error_code to error.code when that is 1 to 80 letters, digits or "_",
// else "upstream_sse_error"; one whose "choices" holds exactly one element with "index" 0 and
// a known "finish_reason" sets finish_reason. Never fails; any thread (one caller at a time).
void observe_sse_completion(SseCompletionWatch& watch, std::string_view bytes);

}  // namespace vellumo::chat
