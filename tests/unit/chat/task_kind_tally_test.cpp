// The task-kind tally: which counters one request moves.
#include "chat/intake/task_kind_tally.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::chat {
namespace {

// Each row counts a single request on a fresh tally and compares the whole struct, so a counter
// that a row leaves out is checked too: it must still have its default value.
TEST(TaskKindTally, EachRequestCountsItsKindAndWhetherASpecialisedRouteIsBlocked) {
  struct Case {
    std::optional<std::string> task_kind;
    bool image_input;
    std::uint32_t context_window;
    TaskKindCounts counted;
  };
  // The rows sit in pairs around a boundary. For "advanced-coding", 57'344 still sets
  // would_route_if_admitted and 57'345 no longer does, though both count as blocked.
  // "visual-critique" without images and "UI-Design" in the wrong case both fall back to general.
  // A window of 0 is blocked even for a plain request.
  const Case cases[] = {
      {"ui-design", false, 32'768,
       {.ui_design = 1, .candidate_blocked = 1, .would_route_if_admitted = 1}},
      {"advanced-coding", false, 57'344,
       {.advanced = 1, .candidate_blocked = 1, .would_route_if_admitted = 1}},
      {"advanced-coding", false, 57'345, {.advanced = 1, .candidate_blocked = 1}},
      {"visual-critique", true, 16'384,
       {.visual_critique = 1, .candidate_blocked = 1, .would_route_if_admitted = 1}},
      {"visual-critique", false, 16'384, {.general = 1}},
      {std::nullopt, true, 65'536, {.general = 1, .candidate_blocked = 1}},
      {std::nullopt, true, 16'384,
       {.general = 1, .candidate_blocked = 1, .would_route_if_admitted = 1}},
      {std::nullopt, false, 65'536, {.general = 1}},
      {"UI-Design", false, 16'384, {.general = 1}},
      {std::nullopt, false, 0, {.general = 1, .candidate_blocked = 1}},
      {"ui-design", false, 0, {.ui_design = 1, .candidate_blocked = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task_kind.value_or("<none>") + (c.image_input ? " with images, " : ", ") +
                 std::to_string(c.context_window));
    TaskKindTally tally;
    tally.count(c.task_kind, c.image_input, c.context_window);
    EXPECT_EQ(tally.counts(), c.counted);
  }
}

// Blocked requests add up across kinds: three "ui-design" and one without a kind give 4.
TEST(TaskKindTally, CountsAddUp) {
  TaskKindTally tally;
  for (int i = 0; i < 3; ++i) {
    tally.count("ui-design", false, 65'536);
  }
  tally.count(std::nullopt, false, 0);
  EXPECT_EQ(tally.counts(), (TaskKindCounts{.general = 1, .ui_design = 3, .candidate_blocked = 4}));
}

}  // namespace
}  // namespace vellumo::chat
