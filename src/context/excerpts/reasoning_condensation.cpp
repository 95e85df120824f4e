/*
 * Shortens old reasoning in a copy of the request and reports which messages changed. A first walk
 * finds the last assistant message, a second replaces the long reasoning of the other unprotected
 * ones.
 */
#include "context/excerpts/reasoning_condensation.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "agents/message_text.h"
#include "base/hashing.h"
#include "base/utf8.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

constexpr std::size_t kReasoningEnd = 256;

}  // namespace

std::string reasoning_excerpt(std::string_view text) {
  return fmt::format(
      "{}\n[Historical reasoning excerpt; sha256={}; original retained locally.]\n{}",
      cut_utf8(text, kReasoningEnd), sha256_hex(text), utf8_tail(text, kReasoningEnd));
}

ShortenedRequest condense_historical_reasoning(const json& request,
                                               std::span<const std::uint64_t> protected_indices) {
  ShortenedRequest result{.request = request, .indices = {}};
  json::array_t* found = mutable_request_messages(result.request);
  if (!found) return result;
  json::array_t& messages = *found;
  std::optional<std::size_t> last;
  // The last assistant message must be known before the first one is changed, hence a loop of its
  // own.
  for (std::size_t at = 0; at < messages.size(); ++at) {
    if (agents::has_role(messages[at], "assistant")) last = at;
  }
  const std::set<std::uint64_t> protected_set(protected_indices.begin(), protected_indices.end());
  for (std::size_t at = 0; at < messages.size(); ++at) {
    if (!agents::has_role(messages[at], "assistant") || at == last || protected_set.contains(at))
      continue;
    const auto reasoning = messages[at].find("reasoning_content");
    if (reasoning == messages[at].end() || !reasoning->is_string()) continue;
    const auto& text = reasoning->get_ref<const std::string&>();
    // A text of exactly 1024 bytes shrinks to at most 645: 512 kept bytes and a notice of 133.
    // That is below the threshold, so a second run leaves it as it is.
    if (text.size() < kReasoningThreshold) continue;
    // `text` refers to the string inside the message, so the excerpt has to be complete before
    // that string is replaced.
    std::string excerpt = reasoning_excerpt(text);
    if (excerpt.size() >= text.size()) continue;
    *reasoning = std::move(excerpt);
    result.indices.push_back(at);
  }
  return result;
}

}  // namespace vellumo::context
