// The thermal monitor's pure rules, driven sample by sample at chosen times.
#include "gpu/thermal_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellumo::gpu {
namespace {

using std::nullopt;
using Tier = ThermalTier;

constexpr std::uint64_t kStart = 1'700'000'000'000;  // Unix ms of the first sample

// One monitor cycle: a temperature (none: sensor lost) `at_ms` after kStart.
struct Step {
  std::optional<std::uint32_t> temperature_c;
  std::uint64_t at_ms = 0;
  std::uint64_t active_requests = 1;  // busy unless a step says idle
  bool throttled = false;
};

// `tiers` needs one entry for each step. `check` sees only the state after the last step, so
// anything in between has to show in the tiers.
struct ThermalCase {
  const char* name;
  VgpuConfig config;
  std::vector<Step> steps;
  std::vector<Tier> tiers;  // the tier after each step
  std::function<void(const ThermalState&)> check;
};

void PrintTo(const ThermalCase& c, std::ostream* os) { *os << c.name; }

VgpuConfig thresholds(std::uint32_t warning, std::uint32_t critical, std::uint32_t recovery) {
  VgpuConfig config;
  config.warning_c = warning;
  config.critical_c = critical;
  config.recovery_c = recovery;
  return config;
}

// The configured critical of 80 is not the one in force: the rules use at least warning + 7, here
// 82. That is why the cases below latch at 82 and expect 81 to be only throttle.
const VgpuConfig kDefault = thresholds(75, 80, 70);

// In the first case 82 latches, 71 is still above the recovery of 70, and the hold starts at
// 10000. At 35000 it has lasted 25 seconds, at 40000 the full 30, and the latch opens. In the
// second case the 71 at 10000 throws away the hold begun at 5000, so the count runs from 15000 and
// ends at 45000. Tiers follow the temperature while nothing is latched; a latch keeps them at
// critical.
const ThermalCase kThermalCases[] = {
    {"LatchHoldsUntilThirtySecondsCool",
     kDefault,
     {{82, 0}, {71, 5000}, {70, 10000}, {70, 15000}, {69, 20000}, {70, 25000}, {70, 35000},
      {70, 40000}},
     {Tier::critical, Tier::critical, Tier::critical, Tier::critical, Tier::critical,
      Tier::critical, Tier::critical, Tier::normal},
     [](const ThermalState& t) {
       EXPECT_FALSE(t.latched);
       // The start of the hold is cleared along with the latch, so a later latch begins a new
       // count.
       EXPECT_EQ(t.cool_since_ms, nullopt);
       EXPECT_FALSE(t.admission_blocked);
       // The state reports the critical value in force, 75 + 7, not the configured 80.
       EXPECT_EQ(t.critical_c, 82u);
     }},
    {"AWarmSampleRestartsTheCoolHold",
     kDefault,
     {{82, 0}, {70, 5000}, {71, 10000}, {70, 15000}, {70, 40000}, {70, 45000}},
     {Tier::critical, Tier::critical, Tier::critical, Tier::critical, Tier::critical,
      Tier::normal},
     [](const ThermalState& t) { EXPECT_FALSE(t.latched); }},
    {"EffectiveCriticalIsWarningPlusSevenAtLeast",
     kDefault,
     {{77, 0}, {78, 5000}, {81, 10000}, {82, 15000}},
     {Tier::soft, Tier::throttle, Tier::throttle, Tier::critical},
     [](const ThermalState& t) { EXPECT_TRUE(t.admission_blocked); }},
    {"ConfiguredCriticalAboveWarningPlusSeven",
     thresholds(75, 85, 70),
     {{84, 0}, {85, 5000}},
     {Tier::throttle, Tier::critical},
     [](const ThermalState& t) { EXPECT_EQ(t.critical_c, 85u); }},
    {"ThrottledRowIsThrottleWithoutLatch",
     kDefault,
     {{60, 0, 1, true}},
     {Tier::throttle},
     [](const ThermalState& t) {
       // The driver's flag lifts the tier to throttle even at 60 degrees, but a latch takes a
       // critical temperature.
       EXPECT_FALSE(t.latched);
       EXPECT_TRUE(t.throttled);
     }},
    {"IdleFloorRaisesTheCoolThreshold",
     kDefault,
     {{82, 0}, {68, 5000, 0}, {72, 10000}, {71, 15000}},
     {Tier::critical, Tier::critical, Tier::critical, Tier::critical},
     [](const ThermalState& t) {
       // The idle sample at 68 sets the floor and moves the cool limit from 70 to 71. A card that
       // idles near the recovery value could otherwise hardly meet the cool hold.
       EXPECT_EQ(t.idle_floor_c, 68u);
       EXPECT_EQ(t.cool_since_ms, kStart + 15000);  // 71 is cool, 72 was not
       // The sample at 72 set the streak to 0; the cool one at 15000 then adds the whole gap since
       // 10000.
       EXPECT_EQ(t.cool_streak_ms, 5000u);          // the 72 ended the streak before
     }},
    {"FirstIdleSampleOfAWindowIsItsFloorAndCool",
     kDefault,
     {{74, 0, 0}, {90, 5000}, {73, 600001, 0}},
     {Tier::normal, Tier::critical, Tier::critical},
     [](const ThermalState& t) {
       // 600001 ms is just past ten minutes after the window began at 0, so this sample opens a
       // new one. As the first idle sample it is its own floor and therefore cool, though 73 is
       // above the recovery of 70. The tier stays critical from the latch set at 90.
       EXPECT_EQ(t.idle_floor_c, 73u);  // the new window forgot 74
       EXPECT_EQ(t.cool_since_ms, kStart + 600001);
     }},
    {"BusyOrWarmSamplesDoNotLowerTheFloor",
     kDefault,
     {{60, 0, 0}, {50, 5000, 1}, {76, 10000, 0}},
     {Tier::normal, Tier::normal, Tier::soft},
     [](const ThermalState& t) { EXPECT_EQ(t.idle_floor_c, 60u); }},
    {"SlopeAndTimeToTheWall",
     kDefault,
     {{60, 0}, {63, 30000}},
     {Tier::normal, Tier::normal},
     [](const ThermalState& t) {
       // 3 degrees in 30 seconds make 6 per minute. The first slope is taken as it is, with
       // nothing to smooth against.
       EXPECT_DOUBLE_EQ(t.slope_c_per_min, 6.0);
       // The wall lies at 78, where the throttle tier starts: 15 degrees to go at 0.1 per second
       // take 150 seconds.
       EXPECT_EQ(t.seconds_to_wall, 150u);
     }},
    {"SlopeIsSmoothedAfterItsFirstValue",
     kDefault,
     {{60, 0}, {63, 30000}, {63, 60000}},
     {Tier::normal, Tier::normal, Tier::normal},
     [](const ThermalState& t) {
       // The last two samples are both 63, so the new slope is 0 and only the 0.7 share of the old
       // 6.0 is left.
       EXPECT_DOUBLE_EQ(t.slope_c_per_min, 0.7 * 6.0);
       // The fraction is cut off.
       EXPECT_EQ(t.seconds_to_wall, 214u);  // 15 / (4.2 / 60) = 214.29
     }},
    {"SlowWarmingProjectsNoWall",
     kDefault,
     {{60, 0}, {60, 5000}},
     {Tier::normal, Tier::normal},
     [](const ThermalState& t) { EXPECT_EQ(t.seconds_to_wall, nullopt); }},
    {"CoolStreakGapsOutsideTheSlopeWindowAndTheCap",
     kDefault,
     {{50, 0}, {50, 90000}, {51, 390000}},
     {Tier::normal, Tier::normal, Tier::normal},
     [](const ThermalState& t) {
       // The first gap counts in full. The second is 300000 ms and counts for 120000 at most, so a
       // long pause between samples cannot pass for a long cool streak.
       EXPECT_EQ(t.cool_streak_ms, 90000u + 120000u);
       EXPECT_DOUBLE_EQ(t.slope_c_per_min, 0.0);  // both gaps above a minute
     }},
    {"AWarmSampleEndsTheStreak",
     kDefault,
     {{50, 0}, {50, 5000}, {71, 10000}},
     {Tier::normal, Tier::normal, Tier::normal},
     [](const ThermalState& t) { EXPECT_EQ(t.cool_streak_ms, 0u); }},
    {"LostSensorKeepsTheLatchAndTheAdmissionBlock",
     kDefault,
     {{82, 0}, {nullopt, 5000}, {71, 10000}},
     {Tier::critical, Tier::normal, Tier::critical},
     [](const ThermalState& t) {
       // The step without a sensor showed a normal tier, yet the latch lived through it. That is
       // why 71 degrees, which is neither critical nor cool enough, reads as critical again.
       EXPECT_TRUE(t.latched);
       EXPECT_TRUE(t.admission_blocked);
       EXPECT_TRUE(t.sensor_available);
     }},
    {"LostSensorState",
     kDefault,
     {{82, 0}, {83, 5000}, {nullopt, 10000}},
     {Tier::critical, Tier::critical, Tier::normal},
     [](const ThermalState& t) {
       EXPECT_FALSE(t.sensor_available);
       EXPECT_EQ(t.temperature_c, nullopt);
       EXPECT_EQ(t.seconds_to_wall, nullopt);
       // With the previous sample gone, the next reading has no partner, so no slope is drawn
       // across the time without a sensor.
       EXPECT_EQ(t.previous_sample, nullopt);
       EXPECT_DOUBLE_EQ(t.slope_c_per_min, 0.0);
       EXPECT_TRUE(t.admission_blocked);
       EXPECT_TRUE(t.latched);
       // The name stays from the last good sample, and the sample time moves on even though this
       // cycle brought no reading.
       EXPECT_EQ(t.gpu_name, "Tesla P100-PCIE-16GB");
       EXPECT_EQ(t.sampled_at_ms, kStart + 10000);
     }},
};

class ThermalCycleTest : public ::testing::TestWithParam<ThermalCase> {};

TEST_P(ThermalCycleTest, TiersAndStateFollowTheSamples) {
  const auto& c = GetParam();
  // One state is carried through all the steps, because latch, cool hold, idle floor, slope and
  // streak build on earlier cycles. The steps must therefore run in time order.
  ThermalState thermal;
  std::vector<Tier> tiers;
  for (const auto& step : c.steps) {
    // An empty temperature becomes an empty sample, which is how a lost sensor reaches the rule.
    const auto sample =
        step.temperature_c
            ? std::optional(ThermalSample{*step.temperature_c, "Tesla P100-PCIE-16GB",
                                          step.throttled})
            : std::nullopt;
    apply_thermal_cycle(thermal, sample, c.config, std::nullopt, step.active_requests,
                        kStart + step.at_ms);
    tiers.push_back(thermal.tier);
  }
  // A non-fatal check, so a wrong tier list does not hide what `check` finds in the final state.
  EXPECT_EQ(tiers, c.tiers);
  c.check(thermal);
}

INSTANTIATE_TEST_SUITE_P(Samples, ThermalCycleTest, ::testing::ValuesIn(kThermalCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The flag is worked out without any sample, so it is also right while the sensor is lost.
TEST(ThermalCycle, CoolingIsUnverifiedForAnUnverifiedP100OnTheGpu) {
  ThermalState thermal;
  // The P100 stands second in the list, so a match on the first device alone would miss it.
  const GpuProfile p100{.profile = "hybrid",
                        .device_names = {"NVIDIA GeForce GTX 1650", "Tesla P100-PCIE-16GB"}};
  VgpuConfig verified = kDefault;
  verified.p100_cooling_verified = true;

  apply_thermal_cycle(thermal, std::nullopt, kDefault, p100, 0, kStart);
  EXPECT_TRUE(thermal.cooling_unverified);
  // The same state is used again: the flag set one call earlier has to be taken back, not just
  // left unset.
  apply_thermal_cycle(thermal, std::nullopt, verified, p100, 0, kStart);
  EXPECT_FALSE(thermal.cooling_unverified);
  // The card is named and unverified, but a profile that runs on the CPU does not put load on it.
  apply_thermal_cycle(thermal, std::nullopt, kDefault,
                      GpuProfile{.profile = "cpu-ram", .device_names = {"Tesla P100"}}, 0, kStart);
  EXPECT_FALSE(thermal.cooling_unverified);
}

TEST(ThermalSamplePick, ProfileGpuFirstElseTheLargestLast) {
  const std::vector<GpuTelemetry> rows = {
      {.uuid = "GPU-a", .name = "A", .temp_c = 50, .memory_total_mib = 16384},
      {.uuid = "GPU-b", .name = "B", .temp_c = 60, .memory_total_mib = 4096},
      {.uuid = "GPU-c", .name = "C", .temp_c = 70, .memory_total_mib = 16384},
      {.uuid = "GPU-d", .name = "D", .temp_c = nullopt, .memory_total_mib = 4096}};

  // The profile's GPU is taken although others have four times its memory.
  EXPECT_EQ(pick_thermal_sample(rows, GpuProfile{.uuids = {"GPU-b"}})->gpu_name, "B");
  // An unknown uuid falls back to the largest total. GPU-a and GPU-c tie at 16384 and the later
  // row wins, as in the inventory choice.
  EXPECT_EQ(pick_thermal_sample(rows, GpuProfile{.uuids = {"GPU-x"}})->gpu_name, "C");
  EXPECT_EQ(pick_thermal_sample(rows, std::nullopt)->temperature_c, 70u);
  // GPU-d is found but has no temperature. The answer is no sample rather than a fallback to
  // GPU-c, whose heat says nothing about the GPU in use.
  EXPECT_FALSE(pick_thermal_sample(rows, GpuProfile{.uuids = {"GPU-d"}}));
  EXPECT_FALSE(pick_thermal_sample({}, std::nullopt));
}

// --- The action rule.

struct StepCase {
  const char* name;
  std::optional<std::string> profile;  // none: no profile
  Tier tier;
  bool cool_split_active;
  bool cpu_fallback;
  std::string mode = "single";
  bool verified = true;
  std::uint64_t cool_streak_ms = 0;
  std::uint64_t ms_since_switch = 0;
  bool busy = false;
  bool ready = true;
  bool loading = false;
  bool protection = true;
  bool sensor = true;
  ThermalAction expected = ThermalAction::none;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

using A = ThermalAction;

// The steps escalate: throttle or critical first asks for a cool split. With a split active,
// throttle waits, while critical goes to the CPU if that fallback is allowed and vents if not. The
// way back from cpu-ram needs a normal tier, verified cooling, a mode other than cpu-ram, a cool
// streak of 30000 ms and 120000 ms since the switch; 29999 and 119999 are tested as just too
// short. The splits pass with 0 ms since the switch, because for them that interval is checked by
// thermal_action_may_start.
const StepCase kStepCases[] = {
    {.name = "ThrottleSplitsCooler", .profile = "single", .tier = Tier::throttle,
     .cool_split_active = false, .cpu_fallback = false, .expected = A::cool_split},
    {.name = "ThrottleWithSplitWaits", .profile = "hybrid", .tier = Tier::throttle,
     .cool_split_active = true, .cpu_fallback = false},
    {.name = "CriticalSplitsCoolerFirst", .profile = "hybrid", .tier = Tier::critical,
     .cool_split_active = false, .cpu_fallback = true, .expected = A::cool_split},
    {.name = "CriticalWithSplitFailsOverToCpu", .profile = "hybrid", .tier = Tier::critical,
     .cool_split_active = true, .cpu_fallback = true, .expected = A::cpu_failover},
    {.name = "CriticalWithSplitVents", .profile = "hybrid", .tier = Tier::critical,
     .cool_split_active = true, .cpu_fallback = false, .expected = A::vent},
    {.name = "SoftDoesNothing", .profile = "single", .tier = Tier::soft,
     .cool_split_active = false, .cpu_fallback = false},
    {.name = "CpuRecoversAfterACoolStreak", .profile = "cpu-ram", .tier = Tier::normal,
     .cool_split_active = false, .cpu_fallback = false, .mode = "auto", .cool_streak_ms = 30000,
     .ms_since_switch = 120000, .expected = A::gpu_recovery},
    {.name = "CpuStaysWhenConfiguredCpu", .profile = "cpu-ram", .tier = Tier::normal,
     .cool_split_active = false, .cpu_fallback = false, .mode = "cpu-ram",
     .cool_streak_ms = 30000, .ms_since_switch = 120000},
    {.name = "CpuStaysWithUnverifiedCooling", .profile = "cpu-ram", .tier = Tier::normal,
     .cool_split_active = false, .cpu_fallback = false, .verified = false,
     .cool_streak_ms = 30000, .ms_since_switch = 120000},
    {.name = "CpuStaysWithAShortStreak", .profile = "cpu-ram", .tier = Tier::normal,
     .cool_split_active = false, .cpu_fallback = false, .cool_streak_ms = 29999,
     .ms_since_switch = 120000},
    {.name = "CpuStaysSoonAfterASwitch", .profile = "cpu-ram", .tier = Tier::normal,
     .cool_split_active = false, .cpu_fallback = false, .cool_streak_ms = 30000,
     .ms_since_switch = 119999},
    {.name = "CpuStaysWhenSoft", .profile = "cpu-ram", .tier = Tier::soft,
     .cool_split_active = false, .cpu_fallback = false, .cool_streak_ms = 30000,
     .ms_since_switch = 120000},
    {.name = "GtxProfileNeverActs", .profile = "gtx-ram", .tier = Tier::critical,
     .cool_split_active = false, .cpu_fallback = false},
    {.name = "NoProfile", .profile = nullopt, .tier = Tier::critical,
     .cool_split_active = false, .cpu_fallback = false},
    {.name = "Busy", .profile = "single", .tier = Tier::critical, .cool_split_active = false,
     .cpu_fallback = false, .busy = true},
    {.name = "NotReady", .profile = "single", .tier = Tier::critical, .cool_split_active = false,
     .cpu_fallback = false, .ready = false},
    {.name = "Loading", .profile = "single", .tier = Tier::critical, .cool_split_active = false,
     .cpu_fallback = false, .loading = true},
    {.name = "ProtectionOff", .profile = "single", .tier = Tier::critical,
     .cool_split_active = false, .cpu_fallback = false, .protection = false},
    {.name = "SensorLost", .profile = "single", .tier = Tier::critical,
     .cool_split_active = false, .cpu_fallback = false, .sensor = false},
};

class FailoverStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(FailoverStepTest, PicksTheActionForProfileAndTier) {
  const auto& c = GetParam();
  VgpuConfig config = kDefault;
  config.mode = c.mode;
  config.thermal_protection = c.protection;
  config.p100_cooling_verified = c.verified;
  config.cpu_fallback_on_critical = c.cpu_fallback;
  ThermalState thermal;
  // The state is filled in by hand instead of through apply_thermal_cycle, so that each tier can
  // be paired with each flag directly.
  thermal.tier = c.tier;
  thermal.cool_split_active = c.cool_split_active;
  thermal.cool_streak_ms = c.cool_streak_ms;
  thermal.sensor_available = c.sensor;
  // Only the profile's name is set, so these choices rest on the name and not on its GPUs.
  const auto profile = c.profile ? std::optional(GpuProfile{.profile = *c.profile}) : nullopt;

  EXPECT_EQ(thermal_failover_step(config, profile, thermal, c.busy, c.ready, c.loading,
                                  c.ms_since_switch),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailoverStepTest, ::testing::ValuesIn(kStepCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The two `since_` members are ages in milliseconds; the test turns them into points in time.
struct GateCase {
  const char* name;
  ThermalAction action;
  std::uint64_t since_switch_ms;
  std::uint64_t since_arrival_ms;
  std::uint64_t active_requests;
  bool expected;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// The limits themselves pass: 120000 ms since the switch is enough and 119999 is not. A cool split
// passes with 10000 ms since the last arrival and a failover is refused at 9999, while a recovery
// needs just 1000. One request in flight stops the action however long ago the last one arrived.
const GateCase kGateCases[] = {
    {"QuietAndLongAfterASwitch", A::cool_split, 120000, 10000, 0, true},
    {"TooSoonAfterASwitch", A::vent, 119999, 60000, 0, false},
    {"ARequestArrivedJustNow", A::cpu_failover, 200000, 9999, 0, false},
    {"RecoveryNeedsOnlyOneQuietSecond", A::gpu_recovery, 120000, 1000, 0, true},
    {"RecoveryBeforeThatSecond", A::gpu_recovery, 120000, 999, 0, false},
    {"ARequestInFlight", A::cool_split, 200000, 60000, 1, false},
    {"NoAction", A::none, 200000, 60000, 0, false},
};

class ActionGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(ActionGateTest, WaitsForQuietAndTheSwitchInterval) {
  const auto& c = GetParam();
  // Later than the largest age in the table, 200000, so both subtractions stay after kStart.
  const std::uint64_t now = kStart + 1'000'000;
  EXPECT_EQ(thermal_action_may_start(c.action, now, now - c.since_switch_ms,
                                     now - c.since_arrival_ms, c.active_requests),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Gates, ActionGateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(IdleUnloadAfter, TwoMinutesWhenHot) {
  VgpuConfig ten = kDefault;
  ten.idle_unload_minutes = 10;
  // A setting below the two minutes for a hot GPU, to show that heat can only shorten the wait.
  VgpuConfig one = kDefault;
  one.idle_unload_minutes = 1;

  EXPECT_EQ(idle_unload_after_minutes(ten, 75, false), 2u);
  // One degree below the warning of 75 still gets the full time.
  EXPECT_EQ(idle_unload_after_minutes(ten, 74, false), 10u);
  EXPECT_EQ(idle_unload_after_minutes(ten, 40, true), 2u);
  // No reading at all counts as not hot.
  EXPECT_EQ(idle_unload_after_minutes(ten, nullopt, nullopt), 10u);
  // The shorter of the two applies, so 1 is not raised to 2.
  EXPECT_EQ(idle_unload_after_minutes(one, 90, false), 1u);
  // kDefault leaves the setting at 0. It has to stay 0 however hot the GPU is, as 0 means that
  // idle unload is off.
  EXPECT_EQ(idle_unload_after_minutes(kDefault, 90, true), 0u);
}

}  // namespace
}  // namespace vellumo::gpu
