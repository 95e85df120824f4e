// Stopping the BrambleDex runner that the application started.
#include "engines/owned_engine_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/runtime_state.h"
#include "platform/process/process.h"
#include "support/process_exists.h"
#include "support/test_state.h"

namespace vellumo::engines {
namespace {

using Slot = Guarded<std::optional<core::ChildProcessSlot>>;

// Puts real child processes into a slot of the runtime state, calls the stop function and checks
// the answered pid and what is left in the slot. A StopCase names the slot by a pointer to member,
// together with its stop function and the text expected when its lock fails, so the test bodies do
// not name an engine. A further engine needs only another StopCase in the instantiation at the
// end. The answer has three forms: a pid, an empty optional when the slot holds nothing, or an
// error.
struct StopCase {
  const char* name;
  Slot core::RuntimeState::*slot;
  Result<std::optional<std::uint32_t>> (*stop)(core::RuntimeState&);
  const char* lock_failure;
};

// The runner stop with a short grace: these stand-ins do not read their input.
Result<std::optional<std::uint32_t>> stop_runner_soon(core::RuntimeState& state) {
  Timing timing;
  timing.brambledex_stop_grace = std::chrono::milliseconds(200);
  return stop_runtime_process(state, timing);
}

// Test names in gtest's output.
void PrintTo(const StopCase& test, std::ostream* out) { *out << test.name; }

class OwnedEngineStopTest : public ::testing::TestWithParam<StopCase> {
 protected:
  // Applies the case's member pointer to this test's own state; each test has a new fixture, so a
  // poisoned or filled slot does not reach the next one.
  Slot& slot() { return state_.*GetParam().slot; }
  Result<std::optional<std::uint32_t>> stop() { return GetParam().stop(state_); }

  core::RuntimeState state_{testing::with_request_queue()};
};

TEST_P(OwnedEngineStopTest, StopsAndReapsTheChildItsSlotHolds) {
  // The sleep is far longer than the 200 ms grace, so the child's end must come from the stop and
  // not from its own exit.
  auto child = platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"sleep", "60000"}});
  ASSERT_TRUE(child) << child.error();
  // Read before the child is moved into the slot, as the handle can't be used here afterwards.
  const std::uint32_t pid = (*child)->pid();
  ASSERT_TRUE(slot().set(core::ChildProcessSlot{std::move(*child)}));
  const auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, pid);
  EXPECT_FALSE(testing::process_exists(pid));
  // The slot must be emptied too, or a later stop would act on a process that is gone.
  EXPECT_EQ(slot().with([](const auto& held) { return held.has_value(); }), false);
}

TEST_P(OwnedEngineStopTest, AChildThatHasEndedIsReapedToo) {
  auto child = platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"exit", "0"}});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = (*child)->pid();
  // Waits for the child first, so the stop meets a process whose exit is already collected. It
  // must still succeed and answer the pid.
  ASSERT_TRUE((*child)->wait());
  ASSERT_TRUE(slot().set(core::ChildProcessSlot{std::move(*child)}));
  const auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, pid);
}

TEST_P(OwnedEngineStopTest, NothingOwnedIsNothingToStop) {
  const auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error();
  // An empty slot is a success without a pid, which callers can tell apart from a failed stop.
  EXPECT_EQ(*stopped, std::nullopt);
}

TEST_P(OwnedEngineStopTest, APoisonedSlotFailsWithItsText) {
  // Poisoning makes taking the lock fail. The stop has to report that, not answer as if the slot
  // were empty.
  slot().poison_for_testing();
  const auto stopped = stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), GetParam().lock_failure);
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnedEngineStopTest,
                         ::testing::Values(StopCase{"BrambleDexRunner",
                                                    &core::RuntimeState::runtime_child,
                                                    stop_runner_soon, "Runtime lock failed"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::engines
