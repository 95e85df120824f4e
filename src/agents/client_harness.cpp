/*
 * Turns request headers into a client kind, and kinds into names. Detection goes from the
 * strongest sign to the weakest, so a declared harness overrides a curl user agent but not one
 * that contains deepseek-harness. The names serve both as output and as the fragments searched
 * for, so renaming a kind also changes what is detected.
 */
#include "agents/client_harness.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/ascii_case.h"

namespace vellumo::agents {

namespace {

// Every enumerator needs a row, because client_harness_name dereferences its search result
// unchecked. Names matched against user agents must be lower case, as that text is lowered first.
constexpr std::array<std::pair<ClientHarness, std::string_view>, 7> kNames{{
    {ClientHarness::deepseek_harness, "deepseek-harness"},
    {ClientHarness::hermes, "hermes"},
    {ClientHarness::opencode, "opencode"},
    {ClientHarness::hindsight, "hindsight"},
    {ClientHarness::curl, "curl"},
    {ClientHarness::other, "other"},
    {ClientHarness::unknown, "unknown"},
}};

// The user-agent fragments after "deepseek-harness", first match wins.
constexpr std::array<ClientHarness, 4> kUserAgentOrder{
    ClientHarness::opencode, ClientHarness::hermes, ClientHarness::hindsight, ClientHarness::curl};

std::string lower_ascii_letters(std::string text) {
  std::ranges::transform(text, text.begin(), core::ascii_lower);
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

ClientHarness harness_by_user_agent(std::string_view user_agent) {
  const auto found = std::ranges::find_if(kUserAgentOrder, [&](ClientHarness harness) {
    return contains(user_agent, client_harness_name(harness));
  });
  // The order of kUserAgentOrder decides, not the position in the text: "curl/8 opencode/1" gives
  // opencode.
  return found == kUserAgentOrder.end() ? ClientHarness::other : *found;
}

}  // namespace

std::string_view client_harness_name(ClientHarness harness) {
  return std::ranges::find(kNames, harness, &std::pair<ClientHarness, std::string_view>::first)
      ->second;
}

std::optional<ClientHarness> enrollable_harness(std::string_view name) {
  for (ClientHarness harness :
       {ClientHarness::deepseek_harness, ClientHarness::hermes, ClientHarness::opencode}) {
    if (name == client_harness_name(harness)) {
      return harness;
    }
  }
  return std::nullopt;
}

ClientHarness detect_client_harness(const RequestHeaders& headers) {
  const auto raw_user_agent = readable_header(headers, "User-Agent");
  const auto user_agent =
      raw_user_agent ? std::optional(lower_ascii_letters(*raw_user_agent)) : std::nullopt;
  if (user_agent && contains(*user_agent, "deepseek-harness")) {
    return ClientHarness::deepseek_harness;
  }
  if (const auto declared = readable_header(headers, "x-vellumo-harness")) {
    // A name off the allow-list is ignored, not an error: declaring "curl" without a user agent
    // ends as unknown.
    if (const auto harness = enrollable_harness(*declared)) {
      return *harness;
    }
  }
  return user_agent ? harness_by_user_agent(*user_agent) : ClientHarness::unknown;
}

}  // namespace vellumo::agents
