// What each level of turn compaction selects: chains that name the user's file, repeated time
// reminders, continue prompts, and the chains and messages that are never selected.
#include "context/compaction/turn_compaction_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;

// Small conversations are run through the selection at chosen levels, and the tests check at which
// message positions the selected ranges start. The bounds of the turns are computed from the
// messages first and then handed to the selection together with the level. Range ends are
// exclusive, and expected positions are indices into the literal message arrays, so inserting a
// message shifts them. Reminders built for the same zone are identical texts, which is what makes
// them repeats.
std::string reminder(const std::string& zone) {
  return "Time sampled while preparing turn 1, step 1: 2025-01-31T09:15:00Z[" + zone +
         "]\nBrowser time zone for this request: " + zone +
         ". Interpret otherwise-unqualified dates and times in this zone.\nElapsed since the "
         "preceding model-visible message: 2h 5m 3s.";
}

bool starts_range(const std::vector<ArchivedRange>& ranges, std::uint64_t start) {
  return std::ranges::any_of(ranges, [&](const ArchivedRange& r) { return r.start == start; });
}

// When the bounds cannot be computed, the failure is recorded and an empty list returned, so a
// caller's loop over levels can go on.
std::vector<ArchivedRange> select(const json& messages, bool aggressive, std::uint8_t level) {
  const auto& array = messages.get_ref<const json::array_t&>();
  const auto bounds = turn_bounds(array, aggressive);
  EXPECT_TRUE(bounds);
  return bounds ? select_turn_ranges(array, *bounds, level, true) : std::vector<ArchivedRange>{};
}

TEST(TurnCompactionSelection, AChainNamingTheUsersFileStaysThroughLevelFiveAndGoesAtLevelSeven) {
  json messages = json::array({user("start"), calls({call("c1", "read", R"({"path":"src/a.rs"})")}),
                               result("c1", "fn main() {}"), answer("read it")});
  // Seven recent turns and the closing answer put eight assistant messages behind the one at 3,
  // which leaves both 1 and 3 open to selection.
  add_recent_turns(messages, 7);
  messages.push_back(user("now fix src/a.rs"));
  messages.push_back(answer("on it"));
  for (std::uint8_t level = 0; level <= 5; ++level) {
    const auto ranges = select(messages, false, level);
    // The level is a std::uint8_t, which a stream would print as a character, hence the conversion
    // to int.
    EXPECT_FALSE(starts_range(ranges, 1)) << int(level);
    EXPECT_TRUE(starts_range(ranges, 3)) << int(level);
  }
  // The range covers the call at 1 and its result at 2; the answer at 3 is not part of the chain.
  // Level 6 is not checked here.
  EXPECT_EQ(select(messages, false, 7).front(), (ArchivedRange{1, 3, true}));
}

TEST(TurnCompactionSelection, OfThreeEqualTimeRemindersTheFirstTwoAreSelected) {
  json messages =
      json::array({user("start"), user(reminder("UTC")), answer("a"), user(reminder("UTC")),
                   answer("b"), user(reminder("UTC")), answer("c")});
  add_recent_turns(messages, 8);
  for (const std::uint8_t level : {5, 6, 7}) {
    std::vector<std::uint64_t> users;
    for (const ArchivedRange& range : select(messages, true, level)) {
      // Ranges that start at assistant messages may be selected as well, so only user positions
      // are collected. The reminders are at 1, 3 and 5, and the latest must stay.
      if (messages[range.start]["role"] == "user") users.push_back(range.start);
    }
    EXPECT_EQ(users, (std::vector<std::uint64_t>{1, 3})) << int(level);
  }
  // Without the aggressive mode no message is a time reminder.
  EXPECT_FALSE(starts_range(select(messages, false, 5), 1));
}

TEST(TurnCompactionSelection, IncompleteChainsTheProtectedTailAndTheFirstUserMessageStay) {
  // The call c2 has no result, so the chain at 1 is incomplete. Messages 0 and 4 have the same
  // text, which shows that 0 stays because it is the first user message and not because of its
  // wording.
  json messages =
      json::array({user("continue"), calls({call("c1", "ls", "{}"), call("c2", "ls", "{}")}),
                   result("c1", "one"), answer("a"), user("continue"), answer("b")});
  add_recent_turns(messages, 7);
  messages.push_back(user("go"));
  messages.push_back(calls({call("c3", "ls", "{}")}));
  messages.push_back(result("c3", "three"));
  messages.push_back(answer("done"));
  const auto& array = messages.get_ref<const json::array_t&>();
  const std::uint64_t tail = protected_from(array);
  for (std::uint8_t level = 0; level <= 7; ++level) {
    const auto ranges = select(messages, true, level);
    EXPECT_FALSE(starts_range(ranges, 0)) << int(level);
    EXPECT_FALSE(starts_range(ranges, 1)) << int(level);
    // A range may end exactly where the tail begins, because its end is exclusive.
    for (const ArchivedRange& range : ranges) EXPECT_LE(range.end, tail) << int(level);
  }
  EXPECT_TRUE(starts_range(select(messages, true, 5), 4));  // a later bare continue prompt
}

}  // namespace
}  // namespace vellumo::context
