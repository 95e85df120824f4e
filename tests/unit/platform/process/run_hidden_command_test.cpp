/*
 * Runs a helper child through run_hidden_command and checks the captured bytes of both streams,
 * the exit status and the flags for a passed deadline or output limit. A child stopped by its
 * deadline or limit still gives a value, with a flag set; an error means that the command could
 * not be started, read or waited for, and names that step. The deadline and the limit are
 * optional, so the tests pass either, both or neither as they need.
 */
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

using namespace std::chrono_literals;
using vellumo::testing::child_spec;

class RunHiddenCommandTest : public vellumo::testing::TempAppDataTest {};

TEST_F(RunHiddenCommandTest, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
  // Both sizes are far beyond what a pipe usually buffers, so the child would block in a write if
  // one stream were read to its end before the other. The extra 17 bytes make the second size
  // uneven, so that a lost partial read at the end shows.
  constexpr std::size_t out_bytes = 10 * 1024 * 1024;
  constexpr std::size_t err_bytes = 3 * 1024 * 1024 + 17;
  auto output = run_hidden_command(
      child_spec({"spam", std::to_string(out_bytes), std::to_string(err_bytes)}), 60s);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->status.code, 0);
  EXPECT_EQ(output->stdout_bytes.size(), out_bytes);
  EXPECT_EQ(output->stderr_bytes.size(), err_bytes);
}

TEST_F(RunHiddenCommandTest, ADeadlineKillsASleepingChildPromptly) {
  const auto started = std::chrono::steady_clock::now();
  auto output = run_hidden_command(child_spec({"sleep", "30000"}), 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_TRUE(output->timed_out);
  // A killed child must not look like a successful one, so its code differs from 0.
  EXPECT_NE(output->status.code, 0);
  // A liveness bound: the kill follows the deadline, not the 30 s sleep. The margin covers a
  // loaded machine and wine's slow process start; the kill itself comes at the deadline.
  EXPECT_LT(took, 300ms + 2s);
}

TEST_F(RunHiddenCommandTest, AnOutputLimitStopsTheReadsAndEndsTheChild) {
  // The limit covers both streams together: 1048577 bytes, while the child is asked for 13 times
  // that. How the bytes divide between the streams depends on timing, so only their sum is
  // checked.
  constexpr std::size_t limit = 1024 * 1024 + 1;
  auto output = run_hidden_command(
      child_spec({"spam", std::to_string(10 * limit), std::to_string(3 * limit)}), std::nullopt,
      limit);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_TRUE(output->output_limited);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->stdout_bytes.size() + output->stderr_bytes.size(), limit);

  // Output below the limit must leave the flag unset and let the child end by itself with code 0.
  auto small = run_hidden_command(child_spec({"echo-streams", "out", "err"}), std::nullopt, limit);
  ASSERT_TRUE(small) << small.error().text;
  EXPECT_FALSE(small->output_limited);
  EXPECT_EQ(small->status.code, 0);
}

TEST_F(RunHiddenCommandTest, OutputWrittenBeforeTheDeadlineIsKept) {
  // The child has to outlive the 2 s deadline after writing, or timed_out would stay false.
  auto output = run_hidden_command(child_spec({"echo-streams", "early", "early too", "30000"}), 2s);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(vellumo::testing::without_cr(output->stdout_bytes), "early\n");
  EXPECT_EQ(vellumo::testing::without_cr(output->stderr_bytes), "early too\n");
}

TEST_F(RunHiddenCommandTest, WithoutADeadlineWaitsForTheExitCode) {
  auto output = run_hidden_command(child_spec({"echo-streams", "out", "err"}));
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->status.code, 0);
  EXPECT_EQ(vellumo::testing::without_cr(output->stdout_bytes), "out\n");
  EXPECT_EQ(vellumo::testing::without_cr(output->stderr_bytes), "err\n");
  auto failing = run_hidden_command(child_spec({"exit", "5"}));
  ASSERT_TRUE(failing) << failing.error().text;
  EXPECT_EQ(failing->status.code, 5);
}

TEST_F(RunHiddenCommandTest, AStartFailureIsAnError) {
  auto spec = child_spec({});
  spec.program = root() / "missing-program";
  const auto output = run_hidden_command(spec, 1s);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().step, CommandStep::start);
}

TEST_F(RunHiddenCommandTest, AFailedReadOrWaitIsAnErrorOfItsStep) {
  for (const CommandStep step : {CommandStep::read, CommandStep::wait}) {
    SCOPED_TRACE(static_cast<int>(step));
    // Arms a single failure for the next run. The run after the loop succeeds only if nothing
    // stays armed.
    testing::fail_next_hidden_command_at(step);

    const auto output = run_hidden_command(child_spec({"echo-streams", "out", "err"}), 30s);

    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().step, step);
  }
  EXPECT_TRUE(run_hidden_command(child_spec({"echo-streams", "out", "err"}))) << "used up";
}

}  // namespace
}  // namespace vellumo::platform
