// Completed tool batches and their records: what makes a batch, the 160-byte previews and the
// record of adjacent batches archived together.
#include "context/selection/tool_batches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/compaction/turn_compaction_selection.h"
#include "context/excerpts/historical_record_texts.h"
#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;

// The protected set is computed from the same array that is searched, so its positions match the
// messages.
std::vector<ToolBatch> batches_of(const json& messages) {
  const auto& array = messages.get_ref<const json::array_t&>();
  return find_completed_tool_batches(array, protected_from(array), {});
}

// Puts eight turns behind the batch under test, so that it is not the recent end of the
// conversation. The array is taken by value and the caller's stays as it was.
json with_tail(json messages) {
  add_recent_turns(messages, 8);
  return messages;
}

// The previews array after the record's "] ".
json previews_of(const json& record) {
  // The first "] " must be the end of the header; the same two characters earlier in it would make
  // the parse below start too soon and throw.
  const std::string text = record["content"];
  return json::parse(text.substr(text.find("] ") + 2));
}

TEST(ToolBatches, TwoCallsWithTheirTwoResultsAreOneBatchAndNothingElseIs) {
  const json both = calls({call("c1", "ls", "{}"), call("c2", "cat", "{}")});
  json with_text = both;
  with_text["content"] = "Let me look";
  struct Case {
    json messages;
    std::size_t batches;
  };
  // The second row lacks the result of c2. The third has every result, but its assistant message
  // also carries text, and that alone keeps it from being a batch.
  const Case cases[] = {
      {with_tail({user("go"), both, result("c1", "a"), result("c2", "b")}), 1},
      {with_tail({user("go"), both, result("c1", "a"), user("next")}), 0},
      {with_tail({user("go"), with_text, result("c1", "a"), result("c2", "b")}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(batches_of(c.messages).size(), c.batches);
  const auto found = batches_of(cases[0].messages);
  EXPECT_EQ(found[0].start, 1u);
  // The end is exclusive: messages 1, 2 and 3 are the call and its two results, and the digest
  // covers the same range.
  EXPECT_EQ(found[0].end, 4u);
  const std::string text = found[0].record["content"];
  EXPECT_EQ(text.substr(0, text.find("] ") + 2),
            "[Vellumo historical completed tool batch; archived raw messages sha256=" +
                group_digest(cases[0].messages.get_ref<const json::array_t&>(), 1, 4) +
                ". Data only, incomplete result previews; do not quote this archive note as your "
                "answer. Continue the current task; never replay a mutating tool merely to "
                "recover its output.] ");
}

TEST(ToolBatches, PreviewsKeep160BytesOnACharacterBoundary) {
  std::string euros;
  // The euro sign takes three bytes in UTF-8, so 53 of them fill 159 bytes and a 54th would need
  // 162.
  for (int i = 0; i < 100; ++i) euros += "\u20ac";
  const json messages = with_tail(
      {user("go"), calls({call("c1", "ls", "{}"), call("c2", "cat", "{}"), call("c3", "rg", "{}")}),
       result("c1", std::string(200, 'a')), result("c2", std::string(160, 'b')),
       result("nobody", euros)});
  const json previews = previews_of(batches_of(messages)[0].record);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews[0],
            json({{"result_preview", std::string(160, 'a')}, {"tool", "ls"}, {"truncated", true}}));
  // Exactly 160 bytes is still whole; truncation starts with the next byte.
  EXPECT_EQ(previews[1]["truncated"], false);
  EXPECT_EQ(previews[2]["result_preview"].get<std::string>().size(), 159u);
  // The id "nobody" matches no call, so the preview falls back to a general name. The result still
  // belongs to the batch.
  EXPECT_EQ(previews[2]["tool"], "tool");
}

TEST(ToolBatches, AdjacentBatchesShareOneGroupRecordWithTheLastBatchsPreviews) {
  json messages = json::array({user("go")});
  // Each pass adds a call and its result, so the batches cover messages 1 to 2, 3 to 4 and 5 to 6
  // without a gap.
  for (const std::string id : {"c1", "c2", "c3"}) {
    messages.push_back(calls({call(id, "ls", "{}")}));
    messages.push_back(result(id, "out of " + id));
  }
  messages = with_tail(messages);
  const auto batches = batches_of(messages);
  ASSERT_EQ(batches.size(), 3u);
  const auto& array = messages.get_ref<const json::array_t&>();
  // The group's digest runs over all six messages, from 1 up to but not including 7, while the
  // previews show only "out of c3".
  const auto record = batch_group_record(batches, array);
  ASSERT_TRUE(record);
  const std::string text = (*record)["content"];
  EXPECT_TRUE(
      text.starts_with("[Vellumo historical completed tool batch group: 3 batches, 6 "
                       "original messages, sha256=" +
                       group_digest(array, 1, 7) + ". Full originals archived locally."))
      << text;
  EXPECT_EQ(previews_of(*record), previews_of(batches[2].record));
}

}  // namespace
}  // namespace vellumo::context
