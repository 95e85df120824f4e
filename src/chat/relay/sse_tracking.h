#pragma once
// SseTracking: the relay's side evaluation of the answer's text: generated characters, usage,
// timings and native figures, read from complete "data:" lines of an event stream (or from the
// whole body of any other answer, at its end). The relayed bytes themselves are never touched.
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/relay/usage_reader.h"
#include "core/inference_log/inference_log_entry.h"

namespace vellumo::chat {

struct SseTracking {
  // Decoded text not yet evaluated: for an event stream the rest after the last line feed, for
  // any other answer the whole body. At most kMaxBufferBytes; what does not fit is dropped.
  std::string buffer;
  std::uint64_t output_chars = 0;  // generated characters so far, saturating
  ReportedUsage usage;
  bool native_metrics = false;     // the events carry the BrambleDex runner's native figures

  static constexpr std::size_t kMaxBufferBytes = 1'048'576;
};

// Appends `chunk` (decoded as UTF-8, invalid sequences replaced) to the buffer within its
// bound, whole characters only. For an event stream (`is_sse`) it then evaluates every
// complete line: trimmed, longer than 4 bytes, starting with "data:"; the payload after it
// (trimmed) is skipped when empty, "[DONE]" or not JSON that parse_json_input reads (nested
// too deep, say), else counted (count_output_chars), read for usage and timings, and for
// native figures when the answer carries them.
void track_sse_data(SseTracking& tracking, std::string_view chunk, bool is_sse,
                    core::InferenceMetrics& metrics);

// At the end of the answer: an event stream evaluates (and empties) the lines left in the
// buffer; any other answer evaluates the whole buffer as one JSON document (when it parses)
// and keeps it for the error text of an unsuccessful answer. Answers false only for an answer
// that is not an event stream and whose body is not JSON that parse_json_input reads: such an
// answer is relayed unread, no characters or usage counted.
bool evaluate_rest(SseTracking& tracking, bool is_sse, core::InferenceMetrics& metrics);

}  // namespace vellumo::chat
