// A BrambleDex chat request on its whole road against the runner's double on its fixed address:
// the language policy in the system message the runner receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brambledex_chat_fixture.h"
#include "gateway/language_policy.h"

namespace vellumo::gateway {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using testing::BrambleDexChatFixture;
using testing::kChatBody;
using testing::Reply;

class BrambleDexChatTest : public BrambleDexChatFixture {
 public:
  std::vector<json> runner_chat_bodies() const {
    std::vector<json> bodies;
    for (const auto& request : runner_.server().requests_to("/v1/chat/completions")) {
      bodies.push_back(json::parse(request.body));
    }
    return bodies;
  }
};

TEST_F(BrambleDexChatTest, TheLanguagePolicyLeadsTheMessagesTheRunnerReceives) {
  ASSERT_TRUE(state_->language_policy.set(LanguagePolicy{Language::en, Language::th}));
  const Reply reply = call("chat/completions");

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto bodies = runner_chat_bodies();
  ASSERT_EQ(bodies.size(), 1U);
  const json& messages = bodies[0]["messages"];
  ASSERT_EQ(messages.size(), 2U) << messages.dump();
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"],
            "When reasoning is enabled, write user-visible reasoning text in English.\n"
            "Use Thai (ภาษาไทย) for natural-language final answers.\n"
            "Do not enable reasoning when it is disabled. Preserve exact-output requirements, "
            "source code, identifiers, commands, paths, technical terms, tool names, JSON keys "
            "and tool arguments. Follow the existing tool protocol and schema strictly.");
  EXPECT_EQ(messages[1], json::parse(kChatBody)["messages"][0]);
}

}  // namespace
}  // namespace vellumo::gateway
