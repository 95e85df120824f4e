// Reasoning condensation: older assistant reasoning of 1024 bytes or more keeps its first and
// last 256 bytes around a notice; the last assistant message and protected ones stay whole.
#include "context/excerpts/reasoning_condensation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hashing.h"

namespace vellumo::context {
namespace {

using nlohmann::json;

// Feeds condense_historical_reasoning requests with reasoning of chosen lengths and compares the
// returned messages, and the list of changed indices, with values worked out here. One test sets
// messages around the size limit next to a protected one; the other uses three-byte characters, so
// that a cut at a fixed byte would fall inside one.
json assistant(std::string reasoning) {
  return {{"role", "assistant"}, {"content", "ok"}, {"reasoning_content", std::move(reasoning)}};
}

TEST(ReasoningCondensation, Condenses1024BytesAndKeeps1023) {
  std::string reasoning(1024, 'r');
  // Distinct end bytes show that the excerpt really holds the first and the last part.
  reasoning.front() = 'H';
  reasoning.back() = 'T';
  const json request = {{"messages",
                         {{{"role", "user"}, {"content", "q"}},
                          assistant(std::string(1023, 'r')),
                          assistant(reasoning),
                          assistant(reasoning),
                          assistant(std::string(5000, 'z'))}}};
  // Index 3 is protected. Message 3 has the same reasoning as message 2, so protection alone
  // explains why it stays whole.
  const ShortenedRequest condensed =
      condense_historical_reasoning(request, std::vector<std::uint64_t>{3});
  EXPECT_EQ(condensed.indices, (std::vector<std::uint64_t>{2}));
  // The tail starts at 1024 - 256 = 768, so 512 bytes are left out. The digest covers the full
  // reasoning, not the excerpt.
  EXPECT_EQ(condensed.request["messages"][2]["reasoning_content"],
            reasoning.substr(0, 256) + "\n[Historical reasoning excerpt; sha256=" +
                sha256_hex(reasoning) + "; original retained locally.]\n" + reasoning.substr(768));
  EXPECT_EQ(condensed.request["messages"][1], request["messages"][1]);
  EXPECT_EQ(condensed.request["messages"][3], request["messages"][3]);
  EXPECT_EQ(condensed.request["messages"][4], request["messages"][4]);
}

TEST(ReasoningCondensation, CutsOnCharacterBoundaries) {
  std::string reasoning;
  for (int i = 0; i < 400; ++i) reasoning += "\u20ac";  // 1200 bytes
  // The empty second assistant message is needed: without it the long one would be the last and
  // would stay whole.
  const json request = {{"messages", {assistant(reasoning), assistant("")}}};
  const std::string condensed =
      condense_historical_reasoning(request, {}).request["messages"][0]["reasoning_content"];
  // Byte 256 lies inside the 86th character, so the head ends at 85 * 3 = 255. The tail would
  // start at 944, also inside a character, and moves on to 945.
  EXPECT_TRUE(condensed.starts_with(reasoning.substr(0, 255) + "\n[Historical"));
  EXPECT_TRUE(condensed.ends_with("]\n" + reasoning.substr(1200 - 255)));
}

}  // namespace
}  // namespace vellumo::context
