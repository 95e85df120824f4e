/*
 * Finds a reasoning effort that an engine accepts after it has rejected the requested one.
 * supported_reasoning_efforts reads the accepted words from the error text,
 * requested_reasoning_effort reads the wanted one from the body, choose_reasoning_effort picks a
 * substitute from a fixed preference order, and apply_reasoning_effort writes it back. The
 * functions share no mutable state; the caller passes the result of one to the next.
 */
#include "chat/rewriting/reasoning_effort_fallback.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/utf8.h"
#include "chat/rewriting/reasoning_effort_places.h"

namespace vellumo::chat {

namespace {

// Both markers are written in lower case because they are searched for in lower-cased text.
constexpr std::string_view kRejectionMarker = "unexpected reasoning effort";
constexpr std::string_view kListMarker = "supported types are";
constexpr std::array<std::string_view, 6> kKnownEfforts = {"low",   "high",   "none",
                                                           "xhigh", "medium", "minimal"};

// Each list is ordered from the most to the least wanted substitute. A list may begin with the
// requested word itself, which is harmless because choose_reasoning_effort returns before using
// the list when that word is supported.
constexpr std::array<std::string_view, 6> kFromOff = {"none",   "minimal", "low",
                                                      "medium", "high",    "xhigh"};
constexpr std::array<std::string_view, 5> kFromLow = {"low", "minimal", "medium", "high", "xhigh"};
constexpr std::array<std::string_view, 4> kFromMedium = {"medium", "low", "high", "xhigh"};
constexpr std::array<std::string_view, 4> kFromHigh = {"high", "xhigh", "medium", "low"};
constexpr std::array<std::string_view, 4> kFromXhigh = {"xhigh", "high", "medium", "low"};
constexpr std::array<std::string_view, 4> kFromOther = {"low", "medium", "high", "xhigh"};

// The order in which replacements for `requested` are tried.
std::span<const std::string_view> preference_list(std::string_view requested) {
  if (requested == "off" || requested == "none" || requested == "minimal" ||
      requested == "disabled") {
    return kFromOff;
  }
  if (requested == "low") {
    return kFromLow;
  }
  if (requested == "medium") {
    return kFromMedium;
  }
  if (requested == "high") {
    return kFromHigh;
  }
  if (requested == "xhigh") {
    return kFromXhigh;
  }
  return kFromOther;
}

// The hyphen belongs to a run, so "x-high" is read as one unknown word and does not yield "high".
bool is_effort_run_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_known_effort(std::string_view run) {
  return std::ranges::find(kKnownEfforts, run) != kKnownEfforts.end();
}

// The effort at `place` when it is a string, else null. `Json` is nlohmann::json, const or not.
template <class Json>
Json* effort_at(Json& body, const ReasoningEffortPlace& place) {
  Json* effort = reasoning_effort_at(body, place);
  return effort != nullptr && effort->is_string() ? effort : nullptr;
}

}  // namespace

std::optional<std::vector<std::string>> supported_reasoning_efforts(std::string_view error_text) {
  const std::string text = to_lower_unicode(error_text);
  const auto list_at = text.find(kListMarker);
  if (text.find(kRejectionMarker) == std::string::npos || list_at == std::string::npos) {
    return std::nullopt;
  }
  // The view points into `text`, which must therefore outlive the scan; the efforts are copied out
  // as strings.
  const std::string_view rest = std::string_view(text).substr(list_at + kListMarker.size());
  // Without a line feed or quote, find_first_of gives npos and substr keeps the whole rest.
  const std::string_view list = rest.substr(0, rest.find_first_of("\n\""));
  std::vector<std::string> efforts;
  for (std::size_t at = 0; at < list.size();) {
    if (!is_effort_run_char(list[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < list.size() && is_effort_run_char(list[end])) {
      ++end;
    }
    const std::string_view run = list.substr(at, end - at);
    // Whole runs are compared, so "xhigh" is not also taken for "high". From " xhigh, medium and
    // low" the runs are "xhigh", "medium", "and" and "low", and "and" is dropped.
    if (is_known_effort(run) && std::ranges::find(efforts, run) == efforts.end()) {
      efforts.emplace_back(run);
    }
    at = end;
  }
  if (efforts.empty()) {
    return std::nullopt;
  }
  return efforts;
}

std::optional<std::string> requested_reasoning_effort(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  // The order of the places decides which effort wins. A place with a number or null is passed
  // over, and the next one is tried.
  for (const ReasoningEffortPlace& place : kReasoningEffortPlaces) {
    if (const nlohmann::json* effort = effort_at(body, place)) {
      return to_lower_unicode(effort->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

std::optional<std::string> choose_reasoning_effort(std::string_view requested,
                                                   const std::vector<std::string>& supported) {
  const auto is_supported = [&](std::string_view effort) {
    return std::ranges::find(supported, effort) != supported.end();
  };
  // A supported request needs no replacement; so the choice below never equals it.
  if (is_supported(requested)) {
    return std::nullopt;
  }
  // For "high" with "low" and "medium" supported, the list is tried as "high", "xhigh", "medium",
  // and "medium" is the answer.
  for (const std::string_view candidate : preference_list(requested)) {
    if (is_supported(candidate)) {
      return std::string(candidate);
    }
  }
  return std::nullopt;
}

// Only places that already hold a string are written, and none is created. A string equal to
// `effort` is written too and counts as replaced.
bool apply_reasoning_effort(nlohmann::json& body, std::string_view effort) {
  if (!body.is_object()) {
    return false;
  }
  bool replaced = false;
  for (const ReasoningEffortPlace& place : kReasoningEffortPlaces) {
    if (nlohmann::json* current = effort_at(body, place)) {
      *current = std::string(effort);
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace vellumo::chat
