// Which coding client sent a request.
#include "agents/client_harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::agents {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Checks how the User-Agent and the x-vellumo-harness header together decide a request's client,
// and which names may be enrolled. An argument left as nullopt adds no header, which the detection
// must tell apart from an empty value: no user agent gives "unknown", an empty one "other".
RequestHeaders headers_with(optional<string> user_agent, optional<string> harness) {
  RequestHeaders headers;
  if (user_agent) {
    headers.insert("User-Agent", *user_agent);
  }
  if (harness) {
    headers.insert("x-vellumo-harness", *harness);
  }
  return headers;
}

TEST(DetectClientHarness, FromUserAgentAndHarnessHeader) {
  struct Case {
    optional<string> user_agent;
    optional<string> harness;
    const char* expected;
  };
  // A coding agent named in the user agent, in any case, beats the harness header, and the header
  // beats curl: "curl/8.5.0" with "opencode" gives opencode. The header must match exactly, so
  // "Hermes" is ignored, and "hindsight" is accepted only from the user agent. A user agent with
  // control or non-ASCII bytes counts as absent, hence "unknown" and not "other".
  const Case cases[] = {
      {"Mozilla/5.0 DeepSeek-Harness/2", "hermes", "deepseek-harness"},
      {"curl/8.5.0", "Hermes", "curl"},
      {nullopt, "Hermes", "unknown"},
      {nullopt, "opencode", "opencode"},
      {nullopt, "hermes", "hermes"},
      {nullopt, "deepseek-harness", "deepseek-harness"},
      {nullopt, "hindsight", "unknown"},
      {nullopt, "hermes2", "unknown"},
      {nullopt, "HERMES", "unknown"},
      {nullopt, nullopt, "unknown"},
      {"curl/8.5.0", "opencode", "opencode"},
      {"OpenCode/1.0 hermes curl", nullopt, "opencode"},
      {"HERMES-agent curl", nullopt, "hermes"},
      {"Hindsight/3 (curl)", nullopt, "hindsight"},
      {"curl/8.5.0", nullopt, "curl"},
      {"python-requests/2.31", nullopt, "other"},
      {"", nullopt, "other"},
      {"python-requests/2.31", "hindsight", "other"},
      {"opencode/1.0 caf\xc3\xa9", nullopt, "unknown"},
      {"curl/8\x7f", "hermes", "hermes"},
      {"deepseek-harness\x01", nullopt, "unknown"},
      {"curl/8", "hermes\r", "curl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_agent.value_or("<no user agent>") + " | " +
                 c.harness.value_or("<no harness header>"));
    EXPECT_EQ(client_harness_name(detect_client_harness(headers_with(c.user_agent, c.harness))),
              c.expected);
  }
}

TEST(DetectClientHarness, ReadsTheFirstOfRepeatedHeaders) {
  RequestHeaders headers;
  headers.insert("x-vellumo-harness", "hermes");
  headers.insert("X-Vellumo-Harness", "opencode");
  headers.insert("user-agent", "caf\xc3\xa9");
  headers.insert("User-Agent", "curl/8");
  EXPECT_EQ(detect_client_harness(headers), ClientHarness::hermes);
  // Erasing removes both spellings of the name; a remaining second one would give opencode. The
  // unreadable first user agent then decides alone: were the second read, the result would be
  // curl.
  headers.erase("x-vellumo-harness");
  EXPECT_EQ(detect_client_harness(headers), ClientHarness::unknown);
}

TEST(EnrollableHarness, OnlyTheThreeExactNames) {
  EXPECT_EQ(enrollable_harness("deepseek-harness"), ClientHarness::deepseek_harness);
  EXPECT_EQ(enrollable_harness("hermes"), ClientHarness::hermes);
  EXPECT_EQ(enrollable_harness("opencode"), ClientHarness::opencode);
  // Detection can return the first four names, yet they can't be enrolled. The others show that
  // case, a trailing space or a path around a valid name isn't forgiven.
  for (const char* name : {"hindsight", "curl", "other", "unknown", "Hermes", "opencode ", "",
                           "../hermes", "hermes/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(enrollable_harness(name), nullopt);
  }
}

}  // namespace
}  // namespace vellumo::agents
