// The Tandrel² runtime block and its injection at the head of a conversation. The block's
// lengths and SHA-256 digests were computed outside the code: a Python script took the
// documents' lines from their written form, ended each line with "\r\n", joined header and
// documents with "\n\n" and hashed the UTF-8 bytes with hashlib.sha256.
#include "agents/harness_runtime_prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "agents/tandrel2_runtime_block.h"
#include "base/hashing.h"

namespace vellumo::agents {
namespace {

using nlohmann::json;

// Lengths are in UTF-8 bytes, so the raised 2 in the title counts as two. The JSON-only form is
// 2934 - 2709 = 225 bytes longer, which includes whatever separates its extra paragraph from the
// block.
constexpr std::size_t kBlockBytes = 2709;
constexpr std::size_t kJsonOnlyBlockBytes = 2934;
// Any change to the block's wording or line ends changes these digests, so a deliberate edit has
// to update lengths and digests together.
constexpr const char* kBlockSha256 =
    "e4e433d9deae62e3d17bb6d8dcd3bab22eb738809cf7e26ea923d3a86eeeef70";
constexpr const char* kJsonOnlyBlockSha256 =
    "cc7b3ee2bfab4ef5e7108dff7f06a06d53f65d42eb3bab6265206a18076cc3af";

TEST(Tandrel2RuntimeBlock, HasItsExactBytes) {
  const std::string block = tandrel2_runtime_block(false);
  const std::string json_only = tandrel2_runtime_block(true);
  EXPECT_EQ(block.size(), kBlockBytes);
  EXPECT_EQ(json_only.size(), kJsonOnlyBlockBytes);
  // The digest settles equality. The size checks before it and the prefix and suffix checks after
  // it help to show where a difference lies.
  EXPECT_EQ(sha256_hex(block), kBlockSha256);
  EXPECT_EQ(sha256_hex(json_only), kJsonOnlyBlockSha256);
  EXPECT_TRUE(block.starts_with("[Vellumo Tandrel\xC2\xB2 Runtime v1]\n\n# Vellumo"));
  // The JSON-only form only adds at the end, so both forms share the whole plain block as a
  // prefix.
  EXPECT_TRUE(json_only.starts_with(block));
  EXPECT_TRUE(json_only.ends_with("before finalizing."));
}

json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
// Takes any JSON content, unlike its two neighbours, because some rows give the system message
// text parts.
json system(const json& content) { return {{"role", "system"}, {"content", content}}; }
json developer(const std::string& text) { return {{"role", "developer"}, {"content", text}}; }

std::string block() { return tandrel2_runtime_block(false); }

TEST(InjectHarnessRuntimePrompt, AddsTheBlockOnceAtTheHead) {
  struct Case {
    const char* why;
    json messages;
    json expected;
  };
  const json runtime = system(block());
  // The block ends up at the head once, and a system message holding it counts as present whether
  // its content is a string or text parts. Later system copies are removed. A developer message
  // with the same text is treated as ordinary instructions, so its copy is merged behind a fresh
  // block and the text appears twice. Other instructions follow the block after a blank line: A
  // and B give block, A, B in one system message. Blank ones vanish, and an empty conversation
  // still gets the block.
  const Case cases[] = {
      {"no system message",
       json::array({user("a"), {{"role", "assistant"}, {"content", "b"}}, user("c")}),
       json::array({runtime, user("a"), {{"role", "assistant"}, {"content", "b"}}, user("c")})},
      {"first system message holds the runtime", json::array({runtime, user("a")}),
       json::array({runtime, user("a")})},
      {"a later runtime message is removed", json::array({runtime, user("a"), runtime, user("b")}),
       json::array({runtime, user("a"), user("b")})},
      {"runtime in text parts counts",
       json::array({system(json::array({{{"type", "text"}, {"text", block()}}})), user("a")}),
       json::array({system(json::array({{{"type", "text"}, {"text", block()}}})), user("a")})},
      {"a runtime message later in the conversation moves to the head",
       json::array({user("a"), runtime}), json::array({runtime, user("a")})},
      {"a developer message is no runtime message", json::array({developer(block()), user("a")}),
       json::array({system(block() + "\n\n" + block()), user("a")})},
      {"system and developer texts follow the block",
       json::array({system("A"), user("u"), developer("B")}),
       json::array({system(block() + "\n\nA\n\nB"), user("u")})},
      {"blank system message disappears", json::array({system("   "), user("a")}),
       json::array({runtime, user("a")})},
      {"empty conversation", json::array(), json::array({runtime})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto injected = inject_harness_runtime_prompt(c.messages);
    ASSERT_TRUE(injected) << injected.error();
    EXPECT_EQ(*injected, c.expected);
  }
}

TEST(InjectHarnessRuntimePrompt, JsonOnlyRequestsGetTheStructuredOutputParagraph) {
  const auto injected =
      inject_harness_runtime_prompt(json::array({user("Output ONLY JSON, please")}));
  ASSERT_TRUE(injected);
  // The size equals the JSON-only block alone, so the user's text chose the form but was not
  // copied into the system message.
  EXPECT_EQ((*injected)[0]["content"].get<std::string>().size(), kJsonOnlyBlockBytes);
  // A user message of a single dot asks for no JSON, so it gets the plain block and stays in
  // place.
  const auto warm_up = inject_harness_runtime_prompt(json::array({user(".")}));
  ASSERT_TRUE(warm_up);
  EXPECT_EQ(*warm_up, json::array({system(block()), user(".")}));
}

TEST(InjectHarnessRuntimePrompt, Refusals) {
  EXPECT_EQ(inject_harness_runtime_prompt(json::object()).error(), "messages must be an array");
  // The image part is refused even though this is the only system message and already comes first.
  // The call fails as a whole instead of dropping the part and going on.
  const json image_system =
      json::array({system(json::array({{{"type", "image_url"}, {"image_url", "x"}}})), user("a")});
  EXPECT_EQ(inject_harness_runtime_prompt(image_system).error(),
            "System/developer messages must contain text only; image input belongs in a user "
            "message");
}

}  // namespace
}  // namespace vellumo::agents
