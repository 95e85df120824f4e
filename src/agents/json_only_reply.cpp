/*
 * Judges from the last user message whether the reply should be pure JSON. The text is lower-cased
 * once, then tested for an opening bracket and, failing that, for "json" beside a companion word.
 */
#include "agents/json_only_reply.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "agents/message_text.h"
#include "base/utf8.h"

namespace vellumo::agents {

namespace {

// Beside "json", one of these marks a JSON-only request (the six phrases hold "json" already).
constexpr std::array<std::string_view, 8> kJsonOnlyCompanions = {"output only json",
                                                                 "return only json",
                                                                 "reply with only json",
                                                                 "valid json only",
                                                                 "json object only",
                                                                 "json array only",
                                                                 "schema",
                                                                 "object"};

std::string last_user_text(const nlohmann::json& messages) {
  // Searches from the end, so the first hit is the latest user message; earlier user turns have no
  // influence.
  const auto last_user =
      std::find_if(messages.crbegin(), messages.crend(),
                   [](const auto& message) { return has_role(message, "user"); });
  // Without this test, the constant [] below would look up a member that does not exist, which
  // nlohmann::json does not allow.
  if (last_user == messages.crend() || !last_user->contains("content")) {
    return {};
  }
  return content_to_text((*last_user)["content"]);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

bool wants_json_only_reply(const nlohmann::json& messages) {
  if (!messages.is_array()) {
    return false;
  }
  const std::string text = to_lower_unicode(last_user_text(messages));
  const std::string_view trimmed = trim_unicode_whitespace(text);
  // A message that opens like JSON is enough by itself; the word "json" need not appear.
  if (trimmed.starts_with('{') || trimmed.starts_with('[')) {
    return true;
  }
  // "Give me a JSON object" passes through "json" and "object", while "explain json" has no
  // companion and fails. The phrases are matched in lower case, so new entries in the list must be
  // lower case too.
  return contains(text, "json") &&
         std::ranges::any_of(kJsonOnlyCompanions,
                             [&](std::string_view part) { return contains(text, part); });
}

}  // namespace vellumo::agents
