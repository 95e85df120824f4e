/*
 * Matches a message against a fixed three-line form and answers the zone it names. Cheap tests of
 * role and size come first, then the text is trimmed, split and stripped of its optional frame.
 * The first line yields the zone, which the second must repeat, so the lines are checked in that
 * order. A mismatch at any step gives none, never an error.
 */
#include "agents/time_reminder.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "agents/message_text.h"
#include "base/utf8.h"

namespace vellumo::agents {

namespace {

constexpr std::size_t kMaxReminderBytes = 512;
constexpr std::size_t kMaxZoneChars = 80;
constexpr std::size_t kMinTimestampChars = 19;
constexpr std::string_view kTurnPrefix = "Time sampled while preparing turn ";
constexpr std::string_view kZoneLinePrefix = "Browser time zone for this request: ";
constexpr std::string_view kZoneLineSuffix =
    ". Interpret otherwise-unqualified dates and times in this zone.";
constexpr std::string_view kElapsedPrefixes[] = {
    "Elapsed since the preceding model-visible message: ",
    "Elapsed since the preceding step context: ",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_zone_char(char c) {
  return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '/' || c == '_';
}
bool is_timestamp_char(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == 'T' || c == 'Z';
}
bool is_elapsed_char(char c) {
  return is_digit(c) || c == ' ' || c == 'd' || c == 'h' || c == 'm' || c == 's';
}

// The empty test is needed because all_of is true for an empty text.
bool non_empty_run_of(std::string_view text, bool (*allowed)(char)) {
  return !text.empty() && std::ranges::all_of(text, allowed);
}

// The text before and after the first `separator`; none without one.
std::optional<std::pair<std::string_view, std::string_view>> split_at(std::string_view text,
                                                                      std::string_view separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{text.substr(0, at), text.substr(at + separator.size())};
}

bool is_timestamp(std::string_view text) {
  // The length test must come before text[10], which would otherwise read past a short text.
  return text.size() >= kMinTimestampChars && text[10] == 'T' &&
         std::ranges::all_of(text, is_timestamp_char);
}

bool is_zone(std::string_view text) {
  return text.size() <= kMaxZoneChars && non_empty_run_of(text, is_zone_char);
}

// The zone of line A ("Time sampled while preparing turn N, step M: <timestamp>[<zone>]").
std::optional<std::string_view> zone_of_sample_line(std::string_view line) {
  if (!line.starts_with(kTurnPrefix)) {
    return std::nullopt;
  }
  const auto turn = split_at(line.substr(kTurnPrefix.size()), ", step ");
  const auto step = turn ? split_at(turn->second, ": ") : std::nullopt;
  // `step` is none whenever `turn` is, so testing it first keeps `turn->first` from being read
  // without a value. For "3, step 2: ..." the two runs are "3" and "2".
  if (!step || !non_empty_run_of(turn->first, is_digit) ||
      !non_empty_run_of(step->first, is_digit)) {
    return std::nullopt;
  }
  const auto stamp = split_at(step->second, "[");
  if (!stamp || !stamp->second.ends_with(']')) {
    return std::nullopt;
  }
  const std::string_view zone = stamp->second.substr(0, stamp->second.size() - 1);
  // Zone characters exclude both brackets, so a second bracket pair as in "[UTC][x]" is refused
  // here.
  if (!is_zone(zone) || !is_timestamp(stamp->first)) {
    return std::nullopt;
  }
  return zone;
}

bool is_zone_line(std::string_view line, std::string_view zone) {
  // The exact length comes first: with it, prefix, zone and suffix cover the line without gap or
  // overlap, and substr cannot start past the end.
  return line.size() == kZoneLinePrefix.size() + zone.size() + kZoneLineSuffix.size() &&
         line.starts_with(kZoneLinePrefix) && line.ends_with(kZoneLineSuffix) &&
         line.substr(kZoneLinePrefix.size(), zone.size()) == zone;
}

bool is_elapsed_line(std::string_view line) {
  for (std::string_view prefix : kElapsedPrefixes) {
    if (line.starts_with(prefix) && line.ends_with('.')) {
      // Each prefix ends in a space, so the final '.' lies behind it and the subtraction cannot
      // wrap. An empty rest is refused by the run test.
      const std::string_view elapsed = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      return elapsed == "unavailable" || non_empty_run_of(elapsed, is_elapsed_char);
    }
  }
  return false;
}

// The three content lines: all of them, or the middle three of five framed by the
// system-reminder tags. Empty when the lines have any other shape.
std::span<const std::string_view> content_lines(std::span<const std::string_view> lines) {
  // Four lines, as when only one of the two tags is present, fit neither shape.
  if (lines.size() == 3) {
    return lines;
  }
  if (lines.size() == 5 && lines.front() == "<system-reminder>" &&
      lines.back() == "</system-reminder>") {
    return lines.subspan(1, 3);
  }
  return {};
}

}  // namespace

std::optional<std::string> parse_time_reminder(const nlohmann::json& message) {
  if (!has_role(message, "user")) {
    return std::nullopt;
  }
  const auto text = message_text(message);
  if (!text || text->size() > kMaxReminderBytes) {
    return std::nullopt;
  }
  // Trimming also removes a "\r" at the very end, which collect_lines would leave on the last
  // line.
  const std::vector<std::string_view> lines = collect_lines(trim_unicode_whitespace(*text));
  const auto content = content_lines(lines);
  if (content.empty()) {
    return std::nullopt;
  }
  const auto zone = zone_of_sample_line(content[0]);
  if (!zone || !is_zone_line(content[1], *zone) || !is_elapsed_line(content[2])) {
    return std::nullopt;
  }
  // Copied, since `zone` is only a view of the message's text.
  return std::string(*zone);
}

}  // namespace vellumo::agents
