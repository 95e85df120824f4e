// The window command start_local_model: its arguments, its one-operation-at-a-time claim and
// the backend it refuses, through the real command table.
#include "engine/load/start_local_model.h"

#include <gtest/gtest.h>

#include "support/start_local_model_args.h"
#include "unit/engine/command_fixture.h"

namespace vellumo::engine {
namespace {

// Invokes start_local_model through the command table and checks the state it shares with other
// operations: the load_busy claim, the cool_split_active flag and the inference log. A call must
// first win the claim. A call that loses it changes none of the three, while an admitted one
// clears the cool split and gives the claim back at its end, even when the load fails.
class StartLocalModelTest : public CommandFixture {
 protected:
  static nlohmann::json args() {
    return vellumo::testing::start_local_model_args("/models/missing.gguf", 0);
  }

  void set_cool_split(bool on) {
    ASSERT_TRUE(state_.thermal.write([on](gpu::ThermalState& t) { t.cool_split_active = on; }));
  }

  bool cool_split() {
    return state_.thermal.read([](const gpu::ThermalState& t) { return t.cool_split_active; })
        .value();
  }

  std::size_t log_size() {
    return state_.inference_log
        .with([](core::InferenceLogRing& ring) { return ring.entries().size(); })
        .value();
  }
};

TEST_F(StartLocalModelTest, ARefusedSecondLoadLeavesTheRunningOperationsCoolSplitAlone) {
  // Takes the claim as a running operation would, so the command below finds it occupied.
  const auto running = state_.try_claim_load_busy();
  ASSERT_TRUE(running);
  set_cool_split(true);

  const auto answer = invoke("start_local_model", args());

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Another model load is in progress. Wait for it to finish or unload the current model "
            "first.");
  EXPECT_TRUE(cool_split()) << "the thermal reload that runs keeps its cooler split";
  // Still 1: the refused call neither counts itself in nor releases a claim that it did not take.
  EXPECT_EQ(state_.load_busy.load(), 1);
  EXPECT_EQ(log_size(), 0u);
}

TEST_F(StartLocalModelTest, AnAdmittedLoadClearsTheCoolSplitAndEndsWithTheLoadsText) {
  ASSERT_TRUE(state_.backend_config.write(
      [](core::BackendConfig& c) { c.mode = core::BackendMode::local; }));
  // The flag starts as true, so reading false afterwards shows that this call cleared it, although
  // the load then failed on the missing file.
  set_cool_split(true);

  const auto answer = invoke("start_local_model", args());

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Selected GGUF file does not exist.");
  EXPECT_FALSE(cool_split());
  EXPECT_EQ(state_.load_busy.load(), 0) << "the claim ends with the call";
}

TEST_F(StartLocalModelTest, BrambleDexIsRefusedAndTheClaimIsReleased) {
  ASSERT_TRUE(state_.backend_config.write(
      [](core::BackendConfig& c) { c.mode = core::BackendMode::brambledex; }));

  const auto answer = invoke("start_local_model", args());

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "BrambleDex selected; use its managed Load model control.");
  // The refusal is a return from inside the claim, so it has to release it as well; a claim left
  // at 1 would block the next load.
  EXPECT_EQ(state_.load_busy.load(), 0);
  EXPECT_EQ(log_size(), 1u) << "only the running entry";
}

TEST_F(StartLocalModelTest, TheFirstMissingArgumentIsRefused) {
  auto partial = args();
  // With one key removed, forceReload is the only argument missing, so the error has to name it.
  partial.erase("forceReload");

  const auto answer = invoke("start_local_model", partial);

  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("forceReload"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace vellumo::engine
