/*
 * Cuts relayed bytes into lines and notes in the watch how the stream ended. The watch carries an
 * unfinished line from call to call, so a chunk may end anywhere, but chunks must arrive in order
 * and with the same watch. observe_sse_completion finds the line feeds, append_to_line joins the
 * pieces under the size bound, and observe_line judges one finished line. A last line without a
 * line feed is not judged.
 */
#include "chat/relay/sse_completion.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "chat/relay/relay_event.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::size_t kMaxErrorCodeLength = 80;
constexpr std::array<std::string_view, 4> kFinishReasons = {"stop", "length", "tool_calls",
                                                            "content_filter"};

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An unfit code is replaced as a whole, not cut: "rate limit" (a space) or 81 letters both give
// the fallback.
std::string error_code_of(const nlohmann::json& error) {
  const auto code = error.find("code");
  if (code != error.end() && code->is_string()) {
    const auto& text = code->get_ref<const std::string&>();
    if (!text.empty() && text.size() <= kMaxErrorCodeLength &&
        std::all_of(text.begin(), text.end(), is_code_char)) {
      return text;
    }
  }
  return "upstream_sse_error";
}

std::optional<std::string> single_choice_finish_reason(const nlohmann::json& event) {
  const auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->size() != 1) {
    return std::nullopt;
  }
  const nlohmann::json& choice = (*choices)[0];
  if (!choice.is_object()) {
    return std::nullopt;
  }
  const auto index = choice.find("index");
  const auto reason = choice.find("finish_reason");
  // The integer test is needed beside the comparison, because the JSON library also finds 0.0
  // equal to 0.
  if (index == choice.end() || !index->is_number_integer() || *index != 0 ||
      reason == choice.end() || !reason->is_string()) {
    return std::nullopt;
  }
  const auto& text = reason->get_ref<const std::string&>();
  if (std::find(kFinishReasons.begin(), kFinishReasons.end(), text) == kFinishReasons.end()) {
    return std::nullopt;
  }
  return text;
}

void observe_line(SseCompletionWatch& watch, std::string_view line) {
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  if (line == "data: [DONE]") {
    watch.done = true;
    return;
  }
  if (!line.starts_with(kDataPrefix)) {
    return;
  }
  const auto event = parse_relay_event(line.substr(kDataPrefix.size()));
  if (!event || !event->is_object()) {
    return;
  }
  if (const auto error = event->find("error"); error != event->end() && !error->is_null()) {
    watch.error_code = error->is_object() ? error_code_of(*error) : "upstream_sse_error";
  }
  // An event without a usable reason keeps the earlier one, so a closing event with empty
  // "choices" does not wipe a "stop".
  if (auto reason = single_choice_finish_reason(*event)) {
    watch.finish_reason = std::move(reason);
  }
}

// Appends `part` (no line feed in it) to the current line, or starts skipping the line once it
// would outgrow its bound.
void append_to_line(SseCompletionWatch& watch, std::string_view part) {
  if (watch.skipping_line) {
    return;
  }
  // With 4,000 bytes held, a part of 96 still fits and one of 97 starts the skipping.
  if (watch.line.size() + part.size() > SseCompletionWatch::kMaxLineBytes) {
    watch.line.clear();
    watch.skipping_line = true;
    return;
  }
  watch.line.append(part);
}

}  // namespace

void observe_sse_completion(SseCompletionWatch& watch, std::string_view bytes) {
  for (;;) {
    const auto feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      append_to_line(watch, bytes);
      return;
    }
    const std::string_view part = bytes.substr(0, feed);
    if (watch.line.empty() && !watch.skipping_line) {
      // A line wholly inside `bytes`, the usual case, is read where it is.
      if (part.size() <= SseCompletionWatch::kMaxLineBytes) {
        observe_line(watch, part);
      }
    } else {
      append_to_line(watch, part);
      // Tested after the append, since this last part can itself push the line over the bound.
      if (!watch.skipping_line) {
        observe_line(watch, watch.line);
      }
    }
    // Both are reset at each line feed, so an overlong line costs only itself.
    watch.line.clear();
    watch.skipping_line = false;
    bytes.remove_prefix(feed + 1);
  }
}

}  // namespace vellumo::chat
