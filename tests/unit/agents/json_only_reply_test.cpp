// Whether the user asks for a JSON-only answer.
#include "agents/json_only_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::agents {
namespace {

using nlohmann::json;

// The braces become a JSON object because each inner pair starts with a string. Lists of messages
// are built with json::array to keep them arrays.
json user(const json& content) { return {{"role", "user"}, {"content", content}}; }

TEST(WantsJsonOnlyReply, ReadsTheLastUserMessage) {
  struct Case {
    json messages;
    bool expected;
  };
  // Three things are pinned here. A request phrase matches in either case, while a bare mention of
  // JSON or of a schema does not. Text whose first non-blank character is { or [ counts as JSON
  // work. Only the last user message decides, so an earlier request lapses and system or assistant
  // texts are ignored. Missing content, an empty array and a non-array give false, not an error.
  // The bytes C4 B0 are one non-ASCII letter, and the phrase after it must still match.
  const Case cases[] = {
      {json::array({user("Output ONLY JSON")}), true},
      {json::array({user("Give me a JSON schema for users")}), true},
      {json::array({user("Return a JSON object with two keys")}), true},
      {json::array({user("valid json only, no prose")}), true},
      {json::array({user("What is JSON?")}), false},
      {json::array({user("describe the schema of this object")}), false},
      {json::array({user("  \n {\"a\": 1} fix this")}), true},
      {json::array({user("\t[1, 2]")}), true},
      {json::array({user(json::array({{{"type", "text"}, {"text", "reply with only JSON"}}}))}),
       true},
      {json::array({user("Output only JSON"),
                    {{"role", "assistant"}, {"content", "{}"}},
                    user("now explain it")}),
       false},
      {json::array({user("hello"), {{"role", "assistant"}, {"content", "Output only JSON"}}}),
       false},
      {json::array({{{"role", "system"}, {"content", "output only json"}}}), false},
      {json::array({{{"role", "user"}}}), false},
      {json::array({user("\xC4\xB0MPORT the JSON SCHEMA")}), true},
      {json::array(), false},
      {json::object({{"role", "user"}, {"content", "output only json"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages.dump());
    EXPECT_EQ(wants_json_only_reply(c.messages), c.expected);
  }
}

}  // namespace
}  // namespace vellumo::agents
