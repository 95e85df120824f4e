// The monitor thread against the stand-in nvidia-smi: it names itself, samples at once and
// keeps sampling every period.
#include "gpu/gpu_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/runtime_state.h"
#include "fakes/fake_nvidia_smi.h"
#include "support/eventually.h"
#include "support/test_state.h"

namespace vellumo::gpu {
namespace {

using vellumo::testing::eventually;

bool has_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) {
      return true;
    }
  }
  return false;
}

std::string sensor_row(int temperature) {
  return "GPU-p100, Tesla P100-PCIE-16GB, " + std::to_string(temperature) +
         ", 97, 15000, 16384, Not Active, Not Active, 1328, 715, 125.00, 125.00, 250.00, 1384\n";
}

ThermalState thermal_of(const core::RuntimeState& state) {
  return state.thermal.get().value_or(ThermalState{});
}

// Runs the monitor thread in this (child) process and exits with 0 when it named itself,
// turned 85 °C into tier critical with admission blocked, and on a failing query lost the
// sensor while keeping the block; otherwise prints what went wrong and exits with 1.
[[noreturn]] void run_the_monitor_and_exit() {
  vellumo::testing::FakeNvidiaSmi smi;
  smi.script("sensors", {.output = sensor_row(85)});
  auto state = std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue());
  Timing timing;
  timing.gpu_monitor_period = std::chrono::milliseconds(20);

  spawn_gpu_monitor(state, timing);

  const bool critical = eventually([&] { return thermal_of(*state).tier == ThermalTier::critical; });
  const bool blocked = thermal_of(*state).admission_blocked;
  const bool named = has_thread_named(std::string(kMonitorThreadName.substr(0, 15)));
  smi.script("sensors", {.output = "", .exit_code = 1});
  const bool lost = eventually([&] { return !thermal_of(*state).sensor_available; });
  const bool still_blocked = thermal_of(*state).admission_blocked;
  std::fprintf(stderr, "critical %d blocked %d named %d lost %d still_blocked %d\n", critical,
               blocked, named, lost, still_blocked);
  std::_Exit(critical && blocked && named && lost && still_blocked ? 0 : 1);
}

// In a child process of its own: the monitor thread lives for the rest of its process, and it
// must not run nvidia-smi for the tests that follow.
TEST(GpuMonitorThread, SamplesTheSensorsEveryPeriodUnderItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_the_monitor_and_exit(), ::testing::ExitedWithCode(0),
              "critical 1 blocked 1 named 1 lost 1 still_blocked 1");
}

}  // namespace
}  // namespace vellumo::gpu
