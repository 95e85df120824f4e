// Tool output excerpts: the 512-byte threshold, the halves cut on character boundaries, the
// notice with length and digest, the current tool chain's limit, and moderate excerpts.
#include "context/excerpts/tool_output_excerpts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hashing.h"

namespace vellumo::context {
namespace {

using nlohmann::json;

// Checks how long tool results are shortened, from a single text up to a whole request. This
// helper restates the expected notice, so a changed wording in the program fails here. The lower
// tests fix the excerpt for one text and one message; the request tests then rely on that excerpt
// function for their expected values and look at which messages get which limit. The last test
// recognises an excerpt by comparing it with its original.
std::string notice(std::size_t bytes, std::string_view text) {
  return "\n[Vellumo tool-result excerpt: " + std::to_string(bytes) +
         " original UTF-8 bytes; sha256=" + sha256_hex(text) +
         ". Middle omitted from active context; full original retained locally. This is "
         "incomplete data. If needed, repeat the original read/search with narrower parameters; "
         "do not repeat a mutating operation solely to recover output.]\n";
}

// A text of `bytes` bytes whose head and tail are told apart.
std::string text_of(std::size_t bytes) {
  std::string text(bytes, 'm');
  text.front() = 'H';
  text.back() = 'T';
  return text;
}

// The content is any JSON value, which lets tests pass a string, an array of parts or null.
json tool(const std::string& id, json content) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(content)}};
}

TEST(ToolOutputExcerpt, AtLimit2048KeepsTwoHalvesAroundTheNotice) {
  // Shortening starts at the limit plus 512 bytes: 2048 + 512 = 2560, so 2559 bytes come back
  // unchanged.
  const std::string whole = text_of(2559);
  EXPECT_EQ(excerpt_tool_message(tool("a", whole), 2048), tool("a", whole));
  const std::string text = text_of(2560);
  const json excerpted = excerpt_tool_message(tool("a", text), 2048);
  // Each half has 1024 bytes; the tail starts at 2560 - 1024 = 1536.
  EXPECT_EQ(excerpted, tool("a", text.substr(0, 1024) + notice(2560, text) + text.substr(1536)));
}

TEST(ToolOutputExcerpt, HalvesOfOddLimitsAndMultiByteCharactersNeverSplit) {
  const std::string ascii = text_of(700);
  // The odd limit 129 is halved to 64 by rounding down, and the tail starts at 700 - 64 = 636.
  EXPECT_EQ(tool_output_excerpt(ascii, 129),
            ascii.substr(0, 64) + notice(700, ascii) + ascii.substr(636));
  // With halves of 64 bytes the head shrinks to 21 characters, 63 bytes. The tail would start at
  // 900 - 64 = 836, in the middle of a character, and starts at 837 instead.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\u20ac";  // 900 bytes, 3 per character
  // The head stops before the character that byte 64 would split; the tail starts after it.
  EXPECT_EQ(tool_output_excerpt(wide, 128),
            wide.substr(0, 63) + notice(900, wide) + wide.substr(837));
}

TEST(ToolMessageText, OnlyAStringOrOneTextPart) {
  EXPECT_EQ(tool_message_text(tool("a", "x")), "x");
  // A single part counts with type "input_text" too. Two parts, a part without a type, and null
  // content give no text.
  EXPECT_EQ(tool_message_text(tool("a", json::array({{{"type", "input_text"}, {"text", "y"}}}))),
            "y");
  EXPECT_EQ(tool_message_text(tool("a", json::array({{{"type", "text"}, {"text", "y"}},
                                                     {{"type", "text"}, {"text", "z"}}}))),
            std::nullopt);
  EXPECT_EQ(tool_message_text(tool("a", json::array({{{"text", "y"}}}))), std::nullopt);
  EXPECT_EQ(tool_message_text(tool("a", nullptr)), std::nullopt);
}

// Makes one call per id; the ids are what ties the later tool messages to this assistant message.
json assistant_calling(std::vector<std::string> ids) {
  json calls = json::array();
  for (const auto& id : ids) calls.push_back({{"id", id}, {"function", {{"name", "read"}}}});
  return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}};
}

json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

TEST(OffloadToolOutputs, TheCurrentToolChainUsesTheCurrentLimit) {
  const std::string long_text = text_of(3000);
  const json current = {{"messages",
                         {user("go"), assistant_calling({"a", "b"}), tool("a", long_text),
                          tool("b", json::array({{{"type", "text"}, {"text", long_text}}}))}}};
  // The first limit is for older results, the second for results after the last user message. Both
  // results here are in the current chain, so the limit of 128 does not touch them.
  const ShortenedRequest kept = offload_tool_outputs(current, 128, kNoExcerptLimit, {});
  EXPECT_EQ(kept.request, current);
  EXPECT_TRUE(kept.indices.empty());
  // With the limits swapped both results are cut, and the array form keeps its single part with
  // only the text replaced.
  const ShortenedRequest cut = offload_tool_outputs(current, kNoExcerptLimit, 2048, {});
  EXPECT_EQ(cut.indices, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(cut.request["messages"][3]["content"].size(), 1u);
  EXPECT_EQ(cut.request["messages"][3]["content"][0]["text"], tool_output_excerpt(long_text, 2048));

  // The user message after the result ends the chain, so the same result now falls under the older
  // limit of 128.
  const json answered = {
      {"messages", {user("go"), assistant_calling({"a"}), tool("a", long_text), user("next")}}};
  EXPECT_EQ(offload_tool_outputs(answered, 128, kNoExcerptLimit, {}).indices,
            (std::vector<std::uint64_t>{2}));
  // A protected index is left whole even where its limit would apply.
  EXPECT_TRUE(offload_tool_outputs(answered, 128, kNoExcerptLimit, std::vector<std::uint64_t>{2})
                  .indices.empty());
}

TEST(OffloadToolOutputs, ARequestWithoutAUserMessageIsUnchanged) {
  const json request = {{"messages", {assistant_calling({"a"}), tool("a", text_of(3000))}}};
  // Without a user message there is no point that separates old from current, and even two low
  // limits change nothing.
  EXPECT_EQ(offload_tool_outputs(request, 128, 128, {}).request, request);
}

// The thresholds behind these cases are 128 + 512 = 640 and 2048 + 512 = 2560 bytes.
TEST(IsModerateExcerpt, RecognisesOnlyTheShortened2048Form) {
  const json original = tool("a", text_of(4000));
  EXPECT_TRUE(is_moderate_excerpt(original, excerpt_tool_message(original, 2048)));
  EXPECT_FALSE(is_moderate_excerpt(original, excerpt_tool_message(original, 128)));
  json other_id = excerpt_tool_message(original, 2048);
  // The whole message is compared, so the right text under another call id is no match.
  other_id["tool_call_id"] = "b";
  EXPECT_FALSE(is_moderate_excerpt(original, other_id));
  // 639 bytes: neither limit shortens it. 1000 bytes: only the 128 limit does, so the text
  // itself is its 2048 form.
  const json short_one = tool("a", text_of(639));
  EXPECT_FALSE(is_moderate_excerpt(short_one, short_one));
  const json medium = tool("a", text_of(1000));
  EXPECT_TRUE(is_moderate_excerpt(medium, medium));
}

}  // namespace
}  // namespace vellumo::context
