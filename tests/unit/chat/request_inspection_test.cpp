// The small request functions of the chat stages: image detection, the loopback peer, the
// prompt size estimates and the Moktal size limit, decimal ports, the sliding-mode names and
// the harness lab route.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/client_harness.h"
#include "chat/intake/automatic_sliding.h"
#include "api/decimal_u16.h"
#include "chat/intake/moktal_size_gate.h"
#include "chat/intake/recall_credentials.h"
#include "chat/intake/request_inspection.h"
#include "chat/intake/sliding_mode.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;

json parsed(const char* text) { return json::parse(text); }

TEST(RequestInspection, ImagePartsAreFoundInMessageContentArrays) {
  struct Case {
    const char* body;
    bool image_input;   // has_image_input
    bool typed_image;   // text_has_image_parts
  };
  const Case cases[] = {
      {R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{}}]}]})", true,
       true},
      {R"({"messages":[{"content":[{"type":"text","text":"a"},{"type":"input_image"}]}]})", true,
       true},
      {R"({"messages":[{"content":[{"type":"text","image_url":"u"}]}]})", true, false},
      {R"({"messages":[{"content":[{"type":"text","text":"image_url"}]}]})", false, false},
      {R"({"messages":[{"content":"image_url"}]})", false, false},
      {R"({"messages":[{"content":[{"type":["image_url"]}]}]})", false, false},
      {R"({"messages":{"content":[{"type":"image_url"}]}})", false, false},
      {R"({"input":[{"content":[{"type":"input_image"}]}]})", false, false},
      {R"([{"content":[{"type":"image_url"}]}])", false, false},
      {R"({"messages":["text",{"content":[1,{"type":"image_url"}]}]})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(has_image_input(parsed(c.body)), c.image_input);
    EXPECT_EQ(text_has_image_parts(c.body), c.typed_image);
  }
  EXPECT_FALSE(text_has_image_parts(R"({"messages":[{"content":[{"type":"image_url")"));
}

TEST(RequestInspection, OnlyThisMachinesAddressesAreLoopback) {
  struct Case {
    std::optional<std::string> peer;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},         {"127.255.3.4", true},     {"::1", true},
      {"128.0.0.1", false},        {"10.0.0.9", false},       {"::2", false},
      {"::ffff:127.0.0.1", false}, {"127.0.0.1:8080", false}, {"localhost", false},
      {"", false},                 {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer.value_or("<none>"));
    EXPECT_EQ(peer_is_loopback(c.peer), c.loopback);
  }
}

TEST(RequestInspection, PromptTokensAreCharactersOfTheCompactMembersOverFour) {
  struct Case {
    json body;
    std::uint32_t tokens;
  };
  const Case cases[] = {
      {json::object(), 0},
      {json::array({"abcdefgh"}), 0},
      {json{{"prompt", "ab"}}, 1},                        // "ab" with quotes: 4 characters
      {json{{"prompt", "abc"}}, 2},                       // 5 characters
      {json{{"prompt", "\xC3\xA9\xC3\xA9"}}, 1},          // two characters of two bytes each
      {json{{"input", 1234567}, {"tools", json::array()}}, 3},  // 7 + 2 characters
      {json{{"messages", json::array({json{{"a", 1}}})}, {"model", std::string(400, 'm')}},
       3},  // [{"a":1}]: 9 characters; "model" is not prompt text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(estimate_prompt_tokens(c.body), c.tokens);
  }
}

TEST(MoktalSizeGate, TheBodyBytesBoundTheEstimateFromBelow) {
  const json short_text = {{"messages", json::array({json{{"content", "hi"}}})}};
  EXPECT_EQ(moktal_size_estimate(short_text, 700'000), 200'000u);
  EXPECT_EQ(moktal_size_estimate(short_text, 6), 5u);  // [{"content":"hi"}]: 18 characters
  EXPECT_EQ(moktal_size_estimate(short_text, 21), 6u);

  const std::string padded = "{\"messages\": [" + std::string(700'000, ' ') +
                             "{\"role\":\"user\",\"content\":\"hi\"}]}";
  EXPECT_GE(moktal_size_estimate(json::parse(padded), padded.size()), 200'000u);
}

TEST(MoktalSizeGate, AnEstimateUpToTheContextWindowFits) {
  struct Case {
    std::uint32_t estimate;
    std::uint32_t context_window;
    bool refused;
  };
  const Case cases[] = {
      {65'536, 65'536, false},
      {65'537, 65'536, true},
      {0, 65'536, false},
      {4'294'967'295u, 0, false},
      {1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.estimate) + " of " + std::to_string(c.context_window));
    EXPECT_EQ(context_window_excess(c.estimate, c.context_window).has_value(), c.refused);
  }
  EXPECT_EQ(context_window_excess(65'537, 65'536).value(),
            "CONTEXT_WINDOW_EXCEEDED: prepared prompt (~65537 tokens est.) exceeds candidate "
            "context 65536. Start a new session, enable sliding/compaction, or load a 64K GGUF "
            "model in Models.");
}

TEST(DecimalU16, ReadsDigitsWithAnOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"65535", 65535},
      {"+8080", 8080},
      {"007", 7},
      {"65536", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(api::parse_u16_decimal(c.text), c.value);
  }
}

TEST(SlidingModeNames, EveryModeReadsBackFromItsExactName) {
  for (const SlidingMode mode :
       {SlidingMode::archive, SlidingMode::adaptive, SlidingMode::recall,
        SlidingMode::disk_recall, SlidingMode::opencode_recall, SlidingMode::harness_recall}) {
    EXPECT_EQ(sliding_mode_from_name(sliding_mode_name(mode)), mode);
  }
  EXPECT_EQ(sliding_mode_name(SlidingMode::opencode_recall), "opencode-recall");
  EXPECT_EQ(sliding_mode_from_name("Recall"), std::nullopt);
  EXPECT_EQ(sliding_mode_from_name("disk_recall"), std::nullopt);
  EXPECT_EQ(sliding_mode_from_name(""), std::nullopt);
}

TEST(DiskRecallDigest, OnlyAcceptedKeysHaveADigest) {
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  EXPECT_EQ(disk_recall_digest_of(key)->size(), 64u);
  EXPECT_EQ(disk_recall_digest_of(key), disk_recall_digest_of(
                                             "00112233445566778899AABBCCDDEEFF"
                                             "00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(disk_recall_digest_of(std::string(64, 'f')), std::nullopt);
  EXPECT_EQ(disk_recall_digest_of(key.substr(1)), std::nullopt);
  EXPECT_EQ(disk_recall_digest_of(std::nullopt), std::nullopt);
}

TEST(HarnessLabRoute, TakesTheDeepSeekHarnessOnItsLabProfilesOnly) {
  using agents::ClientHarness;
  constexpr char kQwen4[] = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  struct Case {
    const char* name;
    std::optional<SlidingMode> mode;
    ClientHarness client;
    bool loopback;
    std::optional<std::string> model;
    bool brambledex;
    bool matches;
  };
  const Case cases[] = {
      {"pinned Qwen4", std::nullopt, ClientHarness::deepseek_harness, true, kQwen4, false, true},
      {"pinned Qwen4 with a mode", SlidingMode::recall, ClientHarness::deepseek_harness, true,
       kQwen4, false, false},
      {"pinned Qwen4 in other case", std::nullopt, ClientHarness::deepseek_harness, true,
       "qwen4-35b-a3b-uncensored-q4_k_m.gguf", false, false},
      {"another client", std::nullopt, ClientHarness::hermes, true, kQwen4, false, false},
      {"from elsewhere", std::nullopt, ClientHarness::deepseek_harness, false, kQwen4, false,
       false},
      {"lab model", SlidingMode::adaptive, ClientHarness::deepseek_harness, true,
       "brambledex-lab", true, true},
      {"lab model without a mode", std::nullopt, ClientHarness::deepseek_harness, true,
       "brambledex-lab", true, true},
      {"lab model in archive mode", SlidingMode::archive, ClientHarness::deepseek_harness, true,
       "brambledex-lab", true, false},
      {"lab model on another backend", SlidingMode::recall, ClientHarness::deepseek_harness,
       true, "brambledex-lab", false, false},
      {"no model", std::nullopt, ClientHarness::deepseek_harness, true, std::nullopt, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness_lab_route_matches(c.mode, c.client, c.loopback, c.model, c.brambledex),
              c.matches);
  }
}

}  // namespace
}  // namespace vellumo::chat
