/*
 * Decides from the text of a reply, as it grows, whether the reply copies a historical record.
 * scan_sse_frames cuts raw chunks into lines and passes each data payload through scan_line to
 * read_reply_fields, which gathers content and flags in the caller's EchoScanState and asks
 * contains_archive_marker about the content so far. Undecided means that more text is needed. One
 * reply's chunks have to come in order with the same state, since an unfinished line and the
 * collected content carry over. The message functions apply the marker rules to the messages of a
 * request instead.
 */
#include "context/echo_guard/archive_echo_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/json_input.h"
#include "base/utf8.h"

namespace vellumo::context {

namespace {

constexpr std::string_view kDigestKey = "sha256=";
constexpr std::string_view kGroupStart = " group:";
constexpr std::string_view kGroupWord = " group: ";
constexpr std::string_view kRecordsWord = " records, ";
constexpr std::string_view kArchivedEnd = " original messages; archived]";
// The longest text, counted from the marker, that may stay undecided for want of a digest; from
// 2048 bytes on digest_verdict answers NoEcho.
constexpr std::size_t kDecisionWindow = 2047;
constexpr std::size_t kDigestDigits = 64;
constexpr std::size_t kFinishRule = 10;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A non-empty run of decimal digits with at most one leading "+", whose value fits 64 bits
// and is above 0.
bool is_positive_count(std::string_view text) {
  // from_chars takes no plus sign, so one is removed by hand: "+12" is 12, while "++12" and "-12"
  // fail.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return false;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value > 0;
}

// The length of the record marker `text` starts with, or 0.
std::size_t marker_length(std::string_view text) {
  if (text.starts_with(kToolBatchMarker)) return kToolBatchMarker.size();
  if (text.starts_with(kConversationMarker)) return kConversationMarker.size();
  return 0;
}

// Whether `text` is still a start of one of the markers (so it may become a record).
bool is_marker_start(std::string_view text) {
  // A complete marker with nothing behind it also counts as a start, since what follows it
  // decides.
  const std::size_t n = text.size();
  return (n <= kToolBatchMarker.size() && kToolBatchMarker.starts_with(text)) ||
         (n <= kConversationMarker.size() && kConversationMarker.starts_with(text));
}

// The verdict after the marker by the digest that follows "sha256=".
EchoVerdict digest_verdict(std::string_view rest, std::size_t n) {
  const std::size_t key = rest.find(kDigestKey);
  if (key == std::string_view::npos) {
    return n > kDecisionWindow ? EchoVerdict::NoEcho : EchoVerdict::Undecided;
  }
  const std::string_view after = rest.substr(key + kDigestKey.size());
  std::size_t digits = 0;
  while (digits < after.size() && is_hex_digit(after[digits])) {
    ++digits;
  }
  // Tested before the window, so a full digest is an Echo even in a text longer than 2047 bytes.
  // If 40 digits are followed by the end of a shorter text, the case stays open; if they are
  // followed by "z", it is NoEcho.
  if (digits >= kDigestDigits) return EchoVerdict::Echo;
  if (n > kDecisionWindow || digits < after.size()) return EchoVerdict::NoEcho;
  return EchoVerdict::Undecided;
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

bool has_tool_call(const nlohmann::json& delta) {
  const auto calls = delta.find("tool_calls");
  if (calls != delta.end() && !calls->is_null() && (!calls->is_array() || !calls->empty())) {
    return true;
  }
  const auto function = delta.find("function_call");
  return function != delta.end() && !function->is_null();
}

bool is_non_empty_string(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  return found != object.end() && found->is_string() &&
         !found->get_ref<const std::string&>().empty();
}

bool has_reasoning(const nlohmann::json& delta) {
  const auto reasoning = delta.find("reasoning_content");
  // A string "reasoning_content" settles the matter, even an empty one; "reasoning" is looked at
  // when the former is missing or not a string.
  if (reasoning != delta.end() && reasoning->is_string()) {
    return !reasoning->get_ref<const std::string&>().empty();
  }
  return is_non_empty_string(delta, "reasoning");
}

void read_choice(EchoScanState& state, const nlohmann::json& choice, std::string_view key) {
  if (!choice.is_object()) return;
  const auto delta = choice.find(key);
  if (delta == choice.end() || !delta->is_object()) return;
  if (has_tool_call(*delta)) {
    state.tool_call_seen = true;
  }
  if (const auto content = delta->find("content");
      content != delta->end() && content->is_string()) {
    // Texts of several choices run together in array order, so the verdict is on their joined
    // content.
    state.content += content->get_ref<const std::string&>();
  }
  if (has_reasoning(*delta)) {
    state.reasoning_seen = true;
  }
}

bool has_finish_reason(const nlohmann::json& choices) {
  for (const auto& choice : choices) {
    if (choice.is_object()) {
      const auto reason = choice.find("finish_reason");
      if (reason != choice.end() && reason->is_string()) return true;
    }
  }
  return false;
}

// Sets the flag along with the verdict, so that scan_sse_frames keeps answering Echo whatever
// later lines say.
EchoVerdict echo(EchoScanState& state) {
  state.echo_seen = true;
  return EchoVerdict::Echo;
}

// The end of the reply: undecided content of 10 bytes or more counts as an echo.
void judge_at_end(EchoScanState& state) {
  if (!is_blank(state.content) &&
      contains_archive_marker(state.content) == EchoVerdict::Undecided &&
      without_leading_space(state.content).size() >= kFinishRule) {
    state.echo_seen = true;
  }
}

// The verdict of one complete line; none for a line that decides nothing.
Result<EchoVerdict> scan_line(EchoScanState& state, std::string_view raw) {
  // Checked per complete line and not per chunk, because a chunk may end in the middle of a
  // multi-byte character.
  if (!is_valid_utf8(raw)) {
    return std::unexpected("invalid SSE UTF-8");
  }
  const std::string_view line = trim_unicode_whitespace(raw);
  if (!line.starts_with("data:")) {
    return EchoVerdict::Undecided;
  }
  const std::string_view payload = trim_unicode_whitespace(line.substr(5));
  if (payload == "[DONE]") {
    judge_at_end(state);
    return state.echo_seen ? EchoVerdict::Echo : EchoVerdict::NoEcho;
  }
  auto frame = parse_json_input(payload);
  if (!frame) {
    return std::unexpected("invalid SSE JSON in archive probe");
  }
  if (frame->is_object()) {
    if (const auto error = frame->find("error"); error != frame->end() && error->is_object()) {
      // An error object is kept in the state and decides nothing; an "error" that is null or a
      // string falls through to the normal reading.
      state.upstream_error = *error;
      return EchoVerdict::Undecided;
    }
  }
  return read_reply_fields(state, *frame, "delta");
}

// Reads the complete lines of `pending_line`; answers the last decided verdict among them.
Result<EchoVerdict> scan_pending_lines(EchoScanState& state) {
  EchoVerdict verdict = EchoVerdict::Undecided;
  std::size_t start = 0;
  for (std::size_t end = state.pending_line.find('\n'); end != std::string::npos;
       end = state.pending_line.find('\n', start)) {
    const auto line =
        scan_line(state, std::string_view(state.pending_line).substr(start, end - start));
    start = end + 1;
    if (!line) {
      state.pending_line.erase(0, start);
      return line;
    }
    if (*line != EchoVerdict::Undecided) {
      verdict = *line;
    }
  }
  // Erased after the loop, because the scanned views point into this buffer. The unfinished tail
  // stays for the next chunk: of ": a", ": b" and "da" joined by newlines, "da" is left.
  state.pending_line.erase(0, start);
  return verdict;
}

}  // namespace

std::string_view without_leading_space(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) {
    return {};
  }
  // Relies on the trimmed view pointing into `text`. Trailing space is kept, as it may be the
  // start of " group:".
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

EchoVerdict contains_archive_marker(std::string_view text) {
  const std::string_view s = without_leading_space(text);
  const std::size_t n = s.size();
  if (n == 0 || is_marker_start(s)) {
    return EchoVerdict::Undecided;
  }
  const std::size_t m = marker_length(s);
  if (m == 0) {
    return EchoVerdict::NoEcho;
  }
  const std::string_view rest = s.substr(m);
  if (!rest.starts_with(';') && !rest.starts_with(kGroupStart)) {
    // A text cut inside " group:", such as the marker plus " gro", may still become a header;
    // anything else behind the marker is ordinary text.
    return rest.size() < kGroupStart.size() && kGroupStart.starts_with(rest)
               ? EchoVerdict::Undecided
               : EchoVerdict::NoEcho;
  }
  if (is_archive_group_header(s)) {
    return EchoVerdict::Echo;
  }
  // An unfinished group header ends up here too; without a "sha256=" it stays Undecided until it
  // is complete or passes the window.
  return digest_verdict(rest, n);
}

bool is_archive_group_header(std::string_view text) {
  const std::size_t m = marker_length(text);
  if (m == 0 || !text.substr(m).starts_with(kGroupWord)) {
    return false;
  }
  // For a marker followed by " group: 3 records, 12 original messages; archived]" the counts are
  // "3" and "12"; text behind the bracket does not matter, and a count of 0 fails.
  const std::string_view counts = text.substr(m + kGroupWord.size());
  const std::size_t records_end = counts.find(kRecordsWord);
  if (records_end == std::string_view::npos) {
    return false;
  }
  const std::string_view messages = counts.substr(records_end + kRecordsWord.size());
  const std::size_t messages_end = messages.find(kArchivedEnd);
  return messages_end != std::string_view::npos &&
         is_positive_count(counts.substr(0, records_end)) &&
         is_positive_count(messages.substr(0, messages_end));
}

bool is_archive_record_message(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  const auto role = message.find("role");
  const auto content = message.find("content");
  if (role == message.end() || *role != "assistant" || content == message.end() ||
      !content->is_string()) {
    return false;
  }
  const std::string& text = content->get_ref<const std::string&>();
  // The digest key alone suffices here, without its 64 digits, as the message is not still
  // arriving; leading whitespace is not skipped, unlike in contains_archive_marker.
  return is_archive_group_header(text) ||
         (marker_length(text) != 0 && text.find(kDigestKey) != std::string::npos);
}

bool messages_contain_archive_record(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) return false;
  for (const auto& message : *messages) {
    if (is_archive_record_message(message)) return true;
  }
  return false;
}

EchoVerdict read_reply_fields(EchoScanState& state, const nlohmann::json& reply,
                              std::string_view key) {
  if (!reply.is_object()) return EchoVerdict::Undecided;
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array()) return EchoVerdict::Undecided;
  for (const auto& choice : *choices) {
    read_choice(state, choice, key);
  }
  // Judges the content gathered from the reply so far, not just this frame's piece, as a marker
  // may be split over several frames.
  const EchoVerdict v = contains_archive_marker(state.content);
  if (v == EchoVerdict::Echo) {
    return echo(state);
  }
  if (state.tool_call_seen) {
    if (is_blank(state.content) || v == EchoVerdict::NoEcho) return EchoVerdict::NoEcho;
    return echo(state);  // a tool call after text that may still be a record
  }
  if (v == EchoVerdict::NoEcho) {
    return EchoVerdict::NoEcho;
  }
  if (!has_finish_reason(*choices)) {
    return EchoVerdict::Undecided;
  }
  if (is_blank(state.content)) return EchoVerdict::NoEcho;
  // The reply is finishing with its text still open: 10 bytes or more count as an echo, while 9
  // are taken as ordinary text.
  if (without_leading_space(state.content).size() >= kFinishRule) return echo(state);
  return EchoVerdict::NoEcho;
}

Result<EchoVerdict> scan_sse_frames(EchoScanState& state, std::string_view chunk) {
  // The chunk goes in as slices that fit beside the incomplete line, so that only a line
  // longer than the bound fails, however many lines a read joined into one chunk.
  EchoVerdict verdict = EchoVerdict::Undecided;
  while (!chunk.empty()) {
    // Does not wrap: an append stays within the room, so pending_line holds at most kSseLineLimit
    // bytes. A room of 0 means a full buffer without a newline while more bytes are still to come.
    const std::size_t room = kSseLineLimit - state.pending_line.size();
    if (room == 0) {
      return std::unexpected("archive echo probe frame limit");
    }
    state.pending_line.append(chunk.substr(0, room));
    chunk.remove_prefix(std::min(room, chunk.size()));
    const auto lines = scan_pending_lines(state);
    if (!lines) return lines;
    if (*lines != EchoVerdict::Undecided) verdict = *lines;
  }
  // The flags outrank the last line's verdict: after a tool call without an echo, a chunk of mere
  // comment lines still answers NoEcho.
  if (state.echo_seen) return EchoVerdict::Echo;
  if (state.tool_call_seen) return EchoVerdict::NoEcho;
  return verdict;
}

}  // namespace vellumo::context
