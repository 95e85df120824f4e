/*
 * Collects the decoded answer in the tracking buffer and evaluates it as soon as it is complete.
 * For an event stream track_sse_data evaluates up to the last line feed after each chunk and
 * evaluate_rest takes what remains; for any other answer the chunks only pile up until
 * evaluate_rest. Both ways end in evaluate_event, which adds to the tracking and the metrics, so
 * the same text must not be evaluated twice.
 */
#include "chat/relay/sse_tracking.h"

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "chat/relay/relay_event.h"
#include "base/utf8.h"
#include "chat/forwarding/native_metrics.h"
#include "chat/relay/output_chars.h"
#include "chat/relay/relay_counts.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kDataField = "data:";
constexpr std::size_t kMinDataLineBytes = 5;

void append_bounded(std::string& buffer, std::string_view text) {
  // The buffer grows only here and by no more than this room, so the subtraction cannot wrap.
  const std::size_t room = SseTracking::kMaxBufferBytes - buffer.size();
  buffer.append(cut_utf8(text, room));
}

void evaluate_event(SseTracking& tracking, const nlohmann::json& event,
                    core::InferenceMetrics& metrics) {
  tracking.output_chars = saturating_add(tracking.output_chars, count_output_chars(event));
  read_usage_and_timings(event, tracking.usage, metrics);
  if (tracking.native_metrics) {
    read_native_metrics(event, metrics);
  }
}

void evaluate_line(SseTracking& tracking, std::string_view line,
                   core::InferenceMetrics& metrics) {
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  line = trim_unicode_whitespace(line);
  if (line.size() < kMinDataLineBytes || !line.starts_with(kDataField)) {
    return;
  }
  // The space after the colon is optional here, unlike in observe_sse_completion.
  const std::string_view payload = trim_unicode_whitespace(line.substr(kDataField.size()));
  if (payload.empty() || payload == "[DONE]") {
    return;
  }
  if (const auto event = parse_relay_event(payload)) {
    evaluate_event(tracking, *event, metrics);
  }
}

// Evaluates the lines of `text`, every one of them ended by a line feed or the end of `text`.
void evaluate_lines(SseTracking& tracking, std::string_view text,
                    core::InferenceMetrics& metrics) {
  while (!text.empty()) {
    const auto feed = text.find('\n');
    // Without a feed the length is npos, and substr then takes all that is left.
    evaluate_line(tracking, text.substr(0, feed), metrics);
    if (feed == std::string_view::npos) {
      return;
    }
    text.remove_prefix(feed + 1);
  }
}

}  // namespace

void track_sse_data(SseTracking& tracking, std::string_view chunk, bool is_sse,
                    core::InferenceMetrics& metrics) {
  append_bounded(tracking.buffer, lossy_utf8(chunk));
  if (!is_sse) {
    return;
  }
  // For "a\nb\nc" the lines "a" and "b" are evaluated now and "c" waits for the next chunk.
  const auto last_feed = tracking.buffer.rfind('\n');
  if (last_feed == std::string::npos) {
    return;
  }
  // The evaluation reads the buffer but never changes it.
  evaluate_lines(tracking, std::string_view(tracking.buffer).substr(0, last_feed + 1), metrics);
  tracking.buffer.erase(0, last_feed + 1);
}

bool evaluate_rest(SseTracking& tracking, bool is_sse, core::InferenceMetrics& metrics) {
  if (is_sse) {
    const std::string rest = std::move(tracking.buffer);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    tracking.buffer.clear();
    evaluate_lines(tracking, rest, metrics);
    return true;
  }
  // A body cut at kMaxBufferBytes will normally not parse and then counts as unread.
  const auto document = parse_json_input(tracking.buffer);
  if (!document) {
    return false;
  }
  evaluate_event(tracking, *document, metrics);
  return true;
}

}  // namespace vellumo::chat
