// The historical record texts byte for byte, their digests against an outside oracle
// (Python's json.dumps with sorted keys and compact separators, then SHA-256), and previews.
#include "context/excerpts/historical_record_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::context {
namespace {

using nlohmann::json;

// Keys deliberately out of order: the digest must not depend on them.
const json kClient = json::parse(R"([
  {"content":"Fix the bug in src/main.rs","role":"user"},
  {"tool_calls":[{"type":"function","id":"c1","function":{"arguments":"{\"path\":\"src/main.rs\"}","name":"read_file"}}],"role":"assistant","content":"Reading it"},
  {"tool_call_id":"c1","role":"tool","content":"fn main() { println!(\"h\u00e9llo\\n\"); }"},
  {"role":"assistant","content":"Done \u2014 fixed \u2713"}
])");

// Views the array inside kClient without copying it. The span stays valid because kClient lives
// until the program ends; get_ref throws if the JSON value is not an array.
std::span<const json> client() { return kClient.get_ref<const json::array_t&>(); }

// Digest of messages 1 and 2, the tool call and its result; the one below covers all four
// messages. Both were computed outside this program, so any edit to the content of kClient means
// computing them again.
constexpr char kBatchDigest[] = "1440b6d1f56b4237559560399e5e021b484b0ac7ff6f99d3211e4933161dbdb9";
constexpr char kAllDigest[] = "808d4e6e1daf050bcf47785a066782ff3c08d02046b0240364ed68d7ca974394";

TEST(GroupDigest, EqualsTheOracleWhateverTheKeyOrder) {
  // The bounds are half-open: 1 to 3 takes messages 1 and 2.
  EXPECT_EQ(group_digest(client(), 1, 3), kBatchDigest);
  EXPECT_EQ(group_digest(client(), 0, 4), kAllDigest);
  // Works on a copy, so the fixture stays intact for the other tests. Only the tool result
  // differs, which shows that message content enters the digest.
  json changed = kClient;
  changed[2]["content"] = "fn main() {}";
  EXPECT_NE(group_digest(changed.get_ref<const json::array_t&>(), 1, 3), kBatchDigest);
}

// One range with the assistant's call and its tool result. kMixed adds message 3, a plain answer,
// as a second range that is no tool batch.
const std::vector<ArchivedRange> kBatch = {{.start = 1, .end = 3, .tool_batch = true}};
const std::vector<ArchivedRange> kMixed = {{.start = 1, .end = 3, .tool_batch = true},
                                           {.start = 3, .end = 4, .tool_batch = false}};

TEST(RecordGroupText, EveryLevelIsByteExact) {
  // The accented letter stands in its own ordinary literal because a raw string would keep the
  // escape as text. The expected output holds the character itself as UTF-8, with object keys in
  // sorted order.
  const std::string previews =
      R"([{"assistant_preview":"Reading it","results":[{"result_preview":"fn main() { println!(\"h)"
      "\u00e9"
      R"(llo\\n\"); }","tool":"read_file","truncated":false}]}])";
  // "1 records" counts the ranges and "2 original messages" the messages in them. The head stops
  // before the digest because levels 3 to 7 leave the digest out.
  const std::string head =
      "[Vellumo historical completed tool batch group: 1 records, 2 original messages";
  const RecordGroup group{kBatch};
  // Each step from level 0 to 3 sheds something: level 1 the long guidance, level 2 the previews,
  // level 3 the digest.
  EXPECT_EQ(record_group_text(group, 0, client()),
            head + ", sha256=" + kBatchDigest +
                ". Full originals archived locally. Bounded historical excerpts only; omitted "
                "results are not evidence of success. Continue the latest user task; never "
                "replay a mutation merely to recover output.] " +
                previews);
  EXPECT_EQ(record_group_text(group, 1, client()),
            head + ", sha256=" + kBatchDigest + "; compact evidence] " + previews);
  EXPECT_EQ(record_group_text(group, 2, client()),
            head + ", sha256=" + kBatchDigest + "; digest-only evidence]");
  for (std::uint8_t level = 3; level <= 7; ++level) {
    EXPECT_EQ(record_group_text(group, level, client()), head + "; archived]");
  }
}

TEST(RecordGroupText, OnePlainRangeMakesAConversationRecordGroup) {
  // Ranges [1, 3) and [3, 4) make 2 records with 3 messages, and the digest runs over the whole
  // span from 1 to 4. A single range without a tool batch is enough to change the group's wording.
  EXPECT_EQ(record_group_text(RecordGroup{kMixed}, 2, client()),
            std::string("[Vellumo historical conversation record group: 2 records, 3 original "
                        "messages, sha256=") +
                group_digest(client(), 1, 4) + "; digest-only evidence]");
}

TEST(RecordPreviews, CutOnCharacterBoundariesAndMarkTruncatedResults) {
  const std::string wide(300, 'x');
  std::string three_byte;
  for (int i = 0; i < 100; ++i) three_byte += "\u20ac";  // 300 bytes
  // The call id "a" links two results to the grep call, while "zz" matches no call. The results of
  // 160 and 161 bytes sit on either side of the preview limit.
  const json messages = {
      {{"role", "assistant"},
       {"content", three_byte},
       {"tool_calls", json::array({{{"id", "a"}, {"function", {{"name", "grep"}}}}})}},
      {{"role", "tool"}, {"tool_call_id", "a"}, {"content", std::string(160, 'r')}},
      {{"role", "tool"}, {"tool_call_id", "zz"}, {"content", std::string(161, 'r')}},
      {{"role", "tool"}, {"tool_call_id", "a"}, {"content", json::array({{{"text", wide}}})}}};
  const std::vector<ArchivedRange> ranges = {{.start = 0, .end = 4, .tool_batch = true}};
  const json previews = json::parse(
      record_previews(RecordGroup{ranges}, 0, messages.get_ref<const json::array_t&>()));
  const std::string assistant = previews[0]["assistant_preview"];
  // 255 bytes are 85 whole three-byte characters, so the cut left no partial character behind.
  EXPECT_EQ(assistant.size(), 255u);
  EXPECT_EQ(
      previews[0]["results"][0],
      json({{"result_preview", std::string(160, 'r')}, {"tool", "grep"}, {"truncated", false}}));
  // One byte over 160 is cut and marked truncated. With no matching call to name the tool, the
  // name falls back to "tool".
  EXPECT_EQ(
      previews[0]["results"][1],
      json({{"result_preview", std::string(160, 'r')}, {"tool", "tool"}, {"truncated", true}}));
  // For array content the preview comes from the text of its part, here cut from 300 bytes to 160.
  EXPECT_EQ(previews[0]["results"][2]["result_preview"], std::string(160, 'x'));
  // Level 2 still yields valid JSON, an empty array, in line with the digest-only group text.
  EXPECT_EQ(record_previews(RecordGroup{ranges}, 2, messages.get_ref<const json::array_t&>()),
            "[]");
}

TEST(RecordMessage, IsAnAssistantMessageWithTheText) {
  // Comparing the dump instead of single fields also proves that the message has no further keys.
  EXPECT_EQ(record_message("t").dump(), R"({"content":"t","role":"assistant"})");
}

}  // namespace
}  // namespace vellumo::context
