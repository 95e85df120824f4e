// The rules that act on RuntimeState: the thermal action's start gate, the idle-unload rule,
// the request-end hook and one monitor cycle, under a manual clock.
#include "gpu/thermal_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"
#include "gpu/gpu_monitor.h"
#include "gpu/request_finished.h"
#include "support/recording_event_sink.h"
#include "support/test_state.h"

namespace vellumo::gpu {
namespace {

using namespace std::chrono_literals;

// Far above zero, so that times such as kNow - 3'600'000 do not wrap around in unsigned
// arithmetic.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// The base state lets a thermal action through. Each test then changes what it is about, so a
// different outcome can be traced to that change.
class ThermalActionsTest : public ::testing::Test {
 protected:
  // A loaded model with a window, idle for a long time, thermal protection on, 10 minutes of
  // idle unload.
  ThermalActionsTest() {
    VgpuConfig config;
    config.thermal_protection = true;
    config.idle_unload_minutes = 10;
    // EXPECT_ rather than ASSERT_, because GoogleTest's fatal checks cannot be used in a
    // constructor. A failed setup is reported but the test body still runs.
    EXPECT_TRUE(state_.vgpu_config.set(config));
    EXPECT_TRUE(state_.loaded_model.set(engine::LoadedModelRequest{.model_path = "m.gguf"}));
    EXPECT_TRUE(state_.app_handle.set(std::make_shared<testing::RecordingEventSink>()));
    state_.model_loaded.store(1);
    // One hour ago, long enough for the quiet time a thermal action waits for. The end of the last
    // request is left unset, which the idle-unload tests build on.
    state_.last_request_start_ms.store(kNow - 3'600'000);
  }

  core::RuntimeState state_{vellumo::testing::with_request_queue()};
  ManualClock clock_{kNow};
};

TEST_F(ThermalActionsTest, AnActionIsDueOnlyWhenEveryGatePasses) {
  EXPECT_EQ(start_thermal_action(state_, ThermalAction::vent, clock_), RuleOutcome::due);
  EXPECT_EQ(start_thermal_action(state_, ThermalAction::none, clock_), RuleOutcome::nothing);

  // Each block closes one gate and opens it again, so the next `nothing` has a single cause.
  state_.load_busy.store(1);
  EXPECT_EQ(start_thermal_action(state_, ThermalAction::vent, clock_), RuleOutcome::nothing);
  state_.load_busy.store(0);

  // 60 seconds since the last action is half of the 120000 ms that the gate cases in
  // thermal_rules_test.cpp ask for.
  state_.last_thermal_action_ms.store(kNow - 60'000);
  EXPECT_EQ(start_thermal_action(state_, ThermalAction::vent, clock_), RuleOutcome::nothing);
  state_.last_thermal_action_ms.store(0);

  // Comes last because the poisoning is not undone. A model slot that cannot be read means no
  // action.
  state_.loaded_model.poison_for_testing();
  EXPECT_EQ(start_thermal_action(state_, ThermalAction::vent, clock_), RuleOutcome::nothing);
}

TEST_F(ThermalActionsTest, ACoolSplitOnADeratedPlanOnlyMarksIt) {
  engine::RuntimePlan plan;
  // With this set the loaded plan already counts as a cool split, so the rule only records that
  // and asks for no reload.
  plan.thermal_derate = true;
  ASSERT_TRUE(state_.runtime_plan.set(plan));
  state_.active_requests.store(1);  // would hold back a reload

  EXPECT_EQ(start_thermal_action(state_, ThermalAction::cool_split, clock_),
            RuleOutcome::cool_split_marked);
  EXPECT_TRUE(state_.thermal.get()->cool_split_active);
  // The request still in flight holds a vent back, so it was the derated plan that let the cool
  // split through.
  EXPECT_EQ(start_thermal_action(state_, ThermalAction::vent, clock_), RuleOutcome::nothing);
}

TEST_F(ThermalActionsTest, IdleUnloadAfterTenMinutesOrTwoWhenHot) {
  // No request has ended yet, so there is nothing to measure from. The first call stamps the
  // current time and later calls count from it.
  EXPECT_EQ(check_idle_unload(state_, 60, false, clock_), RuleOutcome::idle_clock_started);
  EXPECT_EQ(state_.last_request_end_ms.load(), kNow);

  clock_.advance(2min);
  EXPECT_EQ(check_idle_unload(state_, 60, false, clock_), RuleOutcome::nothing);
  // Without a temperature or a throttle flag the GPU is treated as not hot, so the full ten
  // minutes apply.
  EXPECT_EQ(check_idle_unload(state_, std::nullopt, std::nullopt, clock_), RuleOutcome::nothing);
  // At the same two minutes, 75 degrees is enough to count as hot, and so is the throttle flag at
  // only 40.
  EXPECT_EQ(check_idle_unload(state_, 75, false, clock_), RuleOutcome::due);
  EXPECT_EQ(check_idle_unload(state_, 40, true, clock_), RuleOutcome::due);

  // 2 + 8 reaches exactly ten minutes, and the limit itself already counts. The earlier `due`
  // answers did not restart the idle clock.
  clock_.advance(8min);
  EXPECT_EQ(check_idle_unload(state_, 60, false, clock_), RuleOutcome::due);

  state_.load_fallback.store(2);
  EXPECT_EQ(check_idle_unload(state_, 60, false, clock_), RuleOutcome::nothing);
  state_.load_fallback.store(0);
  state_.active_requests.store(1);
  EXPECT_EQ(check_idle_unload(state_, 60, false, clock_), RuleOutcome::nothing);
  state_.active_requests.store(0);
  state_.model_loaded.store(0);
  EXPECT_EQ(check_idle_unload(state_, 60, false, clock_), RuleOutcome::nothing);
}

TEST_F(ThermalActionsTest, IdleUnloadNeverWithoutItsSetting) {
  // Idle since almost the start of the Unix epoch and hot as well, so only the missing setting can
  // hold the unload back.
  state_.last_request_end_ms.store(1);
  ASSERT_TRUE(state_.vgpu_config.set(VgpuConfig{}));
  EXPECT_EQ(check_idle_unload(state_, 90, true, clock_), RuleOutcome::nothing);
  // A config that cannot be read acts like one with idle unload switched off.
  state_.vgpu_config.poison_for_testing();
  EXPECT_EQ(check_idle_unload(state_, 90, true, clock_), RuleOutcome::nothing);
}

// A running single-GPU engine whose GPU is critical, so the end of the last request finds a
// cool split due.
class RequestEndTest : public ThermalActionsTest {
 protected:
  // Runs after the base constructor and adds what the action rule needs: a profile, a working
  // sensor and a critical tier. No cool split is active yet, so that is the step to come first.
  RequestEndTest() {
    EXPECT_TRUE(state_.vgpu_active.set(GpuProfile{.profile = "single", .uuids = {"GPU-a"}}));
    ThermalState hot;
    hot.sensor_available = true;
    hot.tier = ThermalTier::critical;
    EXPECT_TRUE(state_.thermal.set(hot));
  }
};

TEST_F(RequestEndTest, TheLastRequestEndRunsTheActionRule) {
  state_.active_requests.store(2);

  // Both calls lower the counter, but the rule gets its chance only when the counter reaches zero.
  EXPECT_EQ(on_request_finished(state_, clock_), RuleOutcome::nothing);  // one still runs
  EXPECT_EQ(state_.active_requests.load(), 1u);
  EXPECT_EQ(on_request_finished(state_, clock_), RuleOutcome::due);
  EXPECT_EQ(state_.active_requests.load(), 0u);
  EXPECT_EQ(state_.last_request_end_ms.load(), kNow);
}

TEST_F(RequestEndTest, AWaitingRequestHoldsTheActionBack) {
  auto waiting = state_.request_queue->admit(
      api::QueueAdmission{.request_id = "req-1", .source = "127.0.0.1"}, 1);
  ASSERT_TRUE(waiting);
  // Makes sure the request really waits; otherwise the outcome below would prove nothing about the
  // queue.
  EXPECT_EQ(state_.request_queue->waiting_count(), 1u);
  state_.active_requests.store(1);

  EXPECT_EQ(on_request_finished(state_, clock_), RuleOutcome::nothing);
  // The request is still counted as finished although the action is held back.
  EXPECT_EQ(state_.active_requests.load(), 0u);
}

TEST_F(RequestEndTest, AModelOperationHoldsTheActionBack) {
  state_.active_requests.store(1);
  state_.load_busy.store(1);
  EXPECT_EQ(on_request_finished(state_, clock_), RuleOutcome::nothing);
}

// The uuid matches the profiles set in the tests, so this row supplies the sample, and 85 degrees
// is critical under the fixture's config.
const std::vector<GpuTelemetry> kHotRows = {
    {.uuid = "GPU-a", .name = "Tesla P100-PCIE-16GB", .temp_c = 85, .memory_total_mib = 16384}};

TEST_F(ThermalActionsTest, AMonitorCycleUpdatesTheStateAndAppliesBothRules) {
  ASSERT_TRUE(state_.vgpu_active.set(GpuProfile{.profile = "hybrid", .uuids = {"GPU-a"}}));

  const auto outcome = run_monitor_cycle(state_, kHotRows, clock_);

  const auto thermal = state_.thermal.get().value();
  EXPECT_EQ(thermal.tier, ThermalTier::critical);
  EXPECT_TRUE(thermal.admission_blocked);
  EXPECT_EQ(thermal.temperature_c, 85u);
  EXPECT_EQ(thermal.sampled_at_ms, kNow);
  // A hybrid profile at critical without an active split asks for the cool split first.
  EXPECT_EQ(outcome.thermal_action, RuleOutcome::due);  // a cool split
  // The same cycle also runs the idle rule, which finds no earlier request end and starts its
  // clock.
  EXPECT_EQ(outcome.idle_unload, RuleOutcome::idle_clock_started);
}

TEST_F(ThermalActionsTest, AFailedQueryIsALostSensor) {
  (void)run_monitor_cycle(state_, kHotRows, clock_);
  clock_.advance(5s);

  const auto outcome = run_monitor_cycle(state_, fail("NVIDIA sensor query timed out"), clock_);

  const auto thermal = state_.thermal.get().value();
  EXPECT_FALSE(thermal.sensor_available);
  EXPECT_EQ(thermal.tier, ThermalTier::normal);
  // The first cycle blocked admission at 85 degrees. The tier falls back to normal without a
  // reading, but the block stays, so losing the sensor does not let requests in again.
  EXPECT_TRUE(thermal.admission_blocked);
  EXPECT_EQ(outcome.thermal_action, RuleOutcome::nothing);
}

TEST_F(ThermalActionsTest, APoisonedThermalLockSkipsTheCycleAndTheAction) {
  state_.thermal.poison_for_testing();
  ASSERT_TRUE(state_.vgpu_active.set(GpuProfile{.profile = "single", .uuids = {"GPU-a"}}));

  const auto outcome = run_monitor_cycle(state_, kHotRows, clock_);

  EXPECT_EQ(outcome.thermal_action, RuleOutcome::nothing);
  // The idle rule does not depend on the thermal state, so it still runs in a cycle whose thermal
  // part was skipped.
  EXPECT_EQ(outcome.idle_unload, RuleOutcome::idle_clock_started);
}

}  // namespace
}  // namespace vellumo::gpu
