// The active engine's slot count from the backend mode, the BrambleDex limit and the stored
// runtime plan.
#include "engine/load/active_engine_slot_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/runtime_state.h"
#include "support/test_state.h"

namespace vellumo::engine {
namespace {

// Fills a runtime state with a backend mode, a slot limit and perhaps a plan, and checks the slot
// count derived from them. In brambledex mode the count follows the limit, in the other modes the
// plan, and both are clamped. The last test makes the guarded values unreadable one after the
// other to show the order of the fallbacks.
struct SlotCase {
  std::string mode;
  std::uint64_t brambledex_limit;
  std::optional<std::uint32_t> plan_slots;  // none: no plan stored
  std::uint64_t expected;
};

RuntimePlan plan_with_slots(std::uint32_t slots) {
  RuntimePlan plan;
  plan.parallel_slots = slots;
  return plan;
}

class ActiveEngineSlotCountTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(ActiveEngineSlotCountTest, FollowsTheBackendModeAndClamps) {
  const SlotCase& c = GetParam();
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(state.backend_config.write(
      [&](core::BackendConfig& config) { config.mode = core::ConfiguredMode::from_text(c.mode); }));
  state.brambledex_slot_limit.store(c.brambledex_limit);
  // No plan and a plan with 0 slots are different states, although both end at 1.
  if (c.plan_slots) {
    ASSERT_TRUE(state.runtime_plan.set(plan_with_slots(*c.plan_slots)));
  }
  EXPECT_EQ(active_engine_slot_count(state), c.expected);
}

// In brambledex mode the plan's 3 is ignored: limits of 0, 2 and 9 give 1, 2 and 4. In the other
// modes the limit of 4 is ignored: 2 planned slots stay 2, and 5 are cut to 3.
INSTANTIATE_TEST_SUITE_P(Modes, ActiveEngineSlotCountTest,
                         ::testing::Values(SlotCase{"brambledex", 0, 3, 1},
                                           SlotCase{"brambledex", 2, 3, 2},
                                           SlotCase{"brambledex", 9, 3, 4},
                                           SlotCase{"local", 4, std::nullopt, 1},
                                           SlotCase{"local", 4, 0, 1}, SlotCase{"local", 4, 2, 2},
                                           SlotCase{"tandrel2", 4, 5, 3}));

TEST(ActiveEngineSlotCount, PoisonedConfigurationFallsBackToThePlan) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(state.backend_config.write(
      [](core::BackendConfig& c) { c.mode = core::BackendMode::brambledex; }));
  // The limit of 4 and the plan's 2 differ, so the result tells which source was used.
  state.brambledex_slot_limit.store(4);
  ASSERT_TRUE(state.runtime_plan.set(plan_with_slots(2)));
  // Without a readable mode the limit no longer counts, and the plan's 2 is used.
  state.backend_config.poison_for_testing();
  EXPECT_EQ(active_engine_slot_count(state), 2u);
  // With the plan unreadable too, the count falls to 1, not 0.
  state.runtime_plan.poison_for_testing();
  EXPECT_EQ(active_engine_slot_count(state), 1u);
}

}  // namespace
}  // namespace vellumo::engine
