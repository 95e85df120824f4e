// The active engine's slot count from the backend mode, the BrambleDex limit and the loaded
// model.
#include "engine/active_engine_slot_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/runtime_state.h"

namespace vellumo::engine {
namespace {

// Each row puts a mode into the backend config, stores a BrambleDex limit and, if it names slots,
// sets a loaded model before the count is read. In brambledex mode the limit decides and the
// model's 3 slots are ignored; in the other modes the model decides and the limit of 4 is ignored.
// A separate test poisons the locks and expects the count to fall back to one slot.
struct SlotCase {
  std::string mode;
  std::uint64_t brambledex_limit;
  std::optional<std::uint32_t> loaded_slots;  // none: no model loaded
  std::uint64_t expected;
};

class ActiveEngineSlotCountTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(ActiveEngineSlotCountTest, FollowsTheBackendModeAndClamps) {
  const SlotCase& c = GetParam();
  core::RuntimeState state{core::RuntimeStateInit{}};
  ASSERT_TRUE(state.backend_config.write([&](core::BackendConfig& config) {
    config.mode = core::ConfiguredMode::from_text(c.mode);
  }));
  state.brambledex_slot_limit.store(c.brambledex_limit);
  if (c.loaded_slots) {
    ASSERT_TRUE(state.loaded_model.set(LoadedModelRequest{.parallel_slots = *c.loaded_slots}));
  }
  EXPECT_EQ(active_engine_slot_count(state), c.expected);
}

// Limit 0 is raised to 1 and 9 is cut to 4; a model's 0 slots become 1 and 5 become 3.
INSTANTIATE_TEST_SUITE_P(
    Modes, ActiveEngineSlotCountTest,
    ::testing::Values(SlotCase{"brambledex", 0, 3, 1}, SlotCase{"brambledex", 2, 3, 2},
                      SlotCase{"brambledex", 9, 3, 4}, SlotCase{"local", 4, std::nullopt, 1},
                      SlotCase{"local", 4, 0, 1}, SlotCase{"local", 4, 2, 2},
                      SlotCase{"tandrel2", 4, 5, 3}));

TEST(ActiveEngineSlotCount, PoisonedLocksCountOneSlot) {
  core::RuntimeState state{core::RuntimeStateInit{}};
  ASSERT_TRUE(state.loaded_model.set(LoadedModelRequest{.parallel_slots = 3}));
  state.loaded_model.poison_for_testing();
  EXPECT_EQ(active_engine_slot_count(state), 1u);
  // The model's lock is still poisoned here, so neither source can be read, and the stored limit
  // of 4 must not show through.
  state.backend_config.poison_for_testing();
  state.brambledex_slot_limit.store(4);
  EXPECT_EQ(active_engine_slot_count(state), 1u);
}

}  // namespace
}  // namespace vellumo::engine
