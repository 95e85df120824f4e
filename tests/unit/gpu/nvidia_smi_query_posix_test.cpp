// The nvidia-smi queries against the stand-in nvidia-smi on PATH: the exact arguments, the
// failure texts, the deadline with its kill, and the inventory on this machine.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_nvidia_smi.h"
#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry_query.h"
#include "gpu/hardware_inventory.h"
#include "platform/machine.h"
#include "platform/process/process.h"
#include "support/temp_app_data.h"

namespace vellumo::gpu {
namespace {

using vellumo::testing::FakeNvidiaSmi;
using vellumo::testing::SmiScript;

// Drives the query functions through real process runs of the scripted tool, which records its
// arguments and pid. A test sets the script under the name of the query it expects ("sensors",
// "memory", "list", "inventory"), calls the function, then checks the result together with the
// recorded runs. The argument lists fix the column order, so the sample rows and the parsed fields
// depend on them. Failure tests also look at the pid, because a query must not leave a process
// behind whichever way it ends.
const std::vector<std::string> kSensorArgs = {
    "--query-gpu=uuid,name,temperature.gpu,utilization.gpu,memory.used,memory.total,"
    "clocks_throttle_reasons.sw_thermal_slowdown,clocks_throttle_reasons.hw_thermal_slowdown,"
    "clocks.gr,clocks.mem,power.limit,power.min_limit,power.max_limit,memory.free",
    "--format=csv,noheader,nounits"};
const std::vector<std::string> kMemoryArgs = {"--query-gpu=uuid,name,memory.total,memory.free",
                                              "--format=csv,noheader,nounits"};

// Values follow the order of kSensorArgs: 85 is the temperature, 97 the utilisation, then 15000
// used of 16384 MiB, and the last field is the free memory, 16384 - 15000 = 1384.
constexpr const char* kP100Row =
    "GPU-p100, Tesla P100-PCIE-16GB, 85, 97, 15000, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 1384\n";
constexpr const char* kGtxRow =
    "GPU-gtx, NVIDIA GeForce GTX 1650, 50, 3, 300, 4096, Not Active, Not Active, 300, 405, "
    "75.00, 35.00, 75.00, 3796\n";

// Signal 0 sends nothing and only asks whether the pid exists. A killed but unreaped child still
// has its pid, so ESRCH shows that it was reaped as well.
bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Keeps the cases that run into the deadline short; the scripted delay of 10 seconds is far beyond
// 300 ms.
Timing short_deadline() {
  Timing timing;
  timing.gpu_query_deadline = std::chrono::milliseconds(300);
  return timing;
}

class NvidiaSmiQueryTest : public vellumo::testing::TempAppDataTest {
 protected:
  FakeNvidiaSmi smi_;
};

TEST_F(NvidiaSmiQueryTest, SensorQueryPassesTheExactArgumentsAndReadsTheRows) {
  smi_.script("sensors", {.output = std::string(kP100Row) + kGtxRow});

  const auto rows = query_gpu_telemetry();

  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).temp_c, 85u);
  EXPECT_EQ(rows->at(1).name, "NVIDIA GeForce GTX 1650");
  EXPECT_EQ(smi_.runs(), std::vector<std::vector<std::string>>{kSensorArgs});
}

TEST_F(NvidiaSmiQueryTest, ASleepingToolIsKilledAtTheDeadlineAndReaped) {
  // The row is valid but comes with a 10 second delay, longer than the default deadline used here,
  // so the query has to give up and kill the tool.
  smi_.script("sensors", {.output = kP100Row, .delay_ms = 10'000});

  const auto rows = query_gpu_telemetry();

  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "NVIDIA sensor query timed out");
  const auto pid = smi_.last_pid("sensors");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_gone(*pid));
  // Exactly one run is recorded: a timeout is not tried again.
  EXPECT_EQ(smi_.runs(), std::vector<std::vector<std::string>>{kSensorArgs});
}

TEST_F(NvidiaSmiQueryTest, OutputLargerThanAPipeIsReadWhileTheToolRuns) {
  constexpr int kRows = 20'000;  // about 2 MiB, far beyond a pipe's buffer
  std::string output;
  for (int i = 0; i < kRows; ++i) {
    output += kGtxRow;
  }
  // A tool that fills the pipe blocks until someone reads. A query that waited for the exit before
  // reading would stall here until its deadline and lose the rows.
  smi_.script("sensors", {.output = output});

  const auto rows = query_gpu_telemetry();

  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(kRows));
}

// One way for the tool to fail and the text each query gives for it; on_path false hides the tool
// altogether.
struct FailureCase {
  const char* name;
  SmiScript script;
  bool on_path;
  const char* sensor_error;
  const char* memory_error;
};

// gtest finds this by argument type and prints the case's name instead of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The failing exit code and the timeout both come with a well-formed sensor row, so output alone
// must not count as success. The memory query gives the same text for a missing tool and a
// timeout, while the sensor query tells them apart.
const FailureCase kFailureCases[] = {
    {"MissingTool", {}, false, "NVIDIA sensor utility is unavailable",
     "Unable to query NVIDIA GPU memory"},
    {"ExitCodeOne", {.output = kP100Row, .exit_code = 1}, true, "NVIDIA sensor query failed",
     "NVIDIA GPU inventory query failed"},
    {"TimeOut", {.output = kP100Row, .delay_ms = 10'000}, true, "NVIDIA sensor query timed out",
     "Unable to query NVIDIA GPU memory"},
};

// NvidiaSmiQueryTest is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SmiFailureTest : public NvidiaSmiQueryTest,
                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SmiFailureTest, EachQueryAnswersItsOwnText) {
  const auto& c = GetParam();
  // The same failure is scripted for each of the three kinds of query made below.
  smi_.script("sensors", c.script);
  smi_.script("memory", c.script);
  smi_.script("list", c.script);
  // Empty unless the case hides the tool. Declared at test scope so that the changed PATH lasts
  // through the queries and not just the if block.
  std::optional<vellumo::testing::ScopedEnv> no_tool;
  if (!c.on_path) {
    no_tool.emplace("PATH", temp().c_str());
  }

  const auto sensors = query_gpu_telemetry(short_deadline());
  const auto memory = query_gpu_memory(short_deadline());

  ASSERT_FALSE(sensors);
  EXPECT_EQ(sensors.error(), c.sensor_error);
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error(), c.memory_error);
  // These two calls have no error text to give: the failure becomes false or an empty optional.
  EXPECT_FALSE(nvidia_smi_available(short_deadline()));
  EXPECT_FALSE(query_gpu_sensors_opt(GpuProfile{.uuids = {"GPU-p100"}}, short_deadline()));
}

INSTANTIATE_TEST_SUITE_P(Failures, SmiFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// A fault on our side of the run, after the tool has started, as opposed to a failure of the tool
// itself.
struct RunFaultCase {
  const char* name;
  platform::CommandStep step;
  const char* sensor_error;
};

void PrintTo(const RunFaultCase& c, std::ostream* os) { *os << c.name; }

class SensorRunFaultTest : public NvidiaSmiQueryTest,
                           public ::testing::WithParamInterface<RunFaultCase> {};

TEST_P(SensorRunFaultTest, AnswersItsOwnTextAndReapsTheTool) {
  smi_.script("sensors", {.output = kP100Row});
  // Affects the next command only, so it is set right before the query. The tool itself succeeds,
  // so the error can come only from the failed step.
  platform::testing::fail_next_hidden_command_at(GetParam().step);

  const auto sensors = query_gpu_telemetry(short_deadline());

  ASSERT_FALSE(sensors);
  EXPECT_EQ(sensors.error(), GetParam().sensor_error);
  // A recorded pid proves that the tool did start, so the check that it is gone is a real one.
  const auto pid = smi_.last_pid("sensors");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_gone(*pid));
}

// A failed wait is reported with the timeout text, while a failed read has a text of its own.
INSTANTIATE_TEST_SUITE_P(Faults, SensorRunFaultTest,
                         ::testing::Values(RunFaultCase{"OutputUnread", platform::CommandStep::read,
                                                        "GPU telemetry read failed"},
                                           RunFaultCase{"ExitNotAsked", platform::CommandStep::wait,
                                                        "NVIDIA sensor query timed out"}),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(NvidiaSmiQueryTest, MemoryQueryAndProbeUseTheirOwnArguments) {
  smi_.script("memory", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 16384, 1384\n"});

  const auto memory = query_gpu_memory();
  const bool available = nvidia_smi_available();

  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(*memory,
            (std::vector<GpuMemoryRow>{{"GPU-p100", "Tesla P100-PCIE-16GB", 16384, 1384}}));
  EXPECT_TRUE(available);
  // The runs are recorded in call order: the memory query first, then the availability probe,
  // which only lists devices with -L.
  EXPECT_EQ(smi_.runs(), (std::vector<std::vector<std::string>>{kMemoryArgs, {"-L"}}));
}

TEST_F(NvidiaSmiQueryTest, ProfileRowIsTheRowOfItsFirstGpu) {
  smi_.script("sensors", {.output = std::string(kP100Row) + kGtxRow});

  // The P100 comes first in the output but second in the profile, so the profile's first UUID
  // decides and not the row order.
  EXPECT_EQ(query_gpu_sensors_opt(GpuProfile{.uuids = {"GPU-gtx", "GPU-p100"}})->uuid, "GPU-gtx");
  // An unknown UUID, a profile without GPUs and no profile at all each give no row, even though
  // the query itself works.
  EXPECT_FALSE(query_gpu_sensors_opt(GpuProfile{.uuids = {"GPU-other"}}));
  EXPECT_FALSE(query_gpu_sensors_opt(GpuProfile{}));
  EXPECT_FALSE(query_gpu_sensors_opt(std::nullopt));
}

TEST_F(NvidiaSmiQueryTest, InventoryWithoutDriverIsCpuWithTheMachinesMemory) {
  // The folder holds no nvidia-smi, so the inventory has to fall back to its values for a machine
  // without a driver.
  vellumo::testing::ScopedEnv no_tool("PATH", temp().c_str());

  const auto info = query_gpu_inventory();

  EXPECT_EQ(info.backend, "CPU");
  EXPECT_EQ(info.selected_cuda_uuid, "");
  EXPECT_EQ(info.vram_total_bytes, 0u);
  EXPECT_EQ(info.gpu_name, "unknown");
  EXPECT_EQ(info.ram_total_bytes, platform::physical_memory().value().total_bytes);
  // Total memory stays the same between two readings and can be compared exactly; available memory
  // keeps changing, so it only has to be above zero.
  EXPECT_GT(info.ram_available_bytes, 0u);
  const auto processors = platform::processor_counts();
  EXPECT_EQ(info.logical_cpus, processors.logical);
  EXPECT_EQ(info.physical_cpus, processors.physical);
}

TEST_F(NvidiaSmiQueryTest, InventoryReadsTheGpuWithTheMostMemory) {
  // The smaller card is listed first, so choosing the first row would fail.
  smi_.script("inventory", {.output = "GPU-gtx, NVIDIA GeForce GTX 1650, 4096, 300, 3796\n"
                                      "GPU-p100, Tesla P100-PCIE-16GB, 16384, 15000, 1384\n"});

  const auto info = query_gpu_inventory();

  EXPECT_EQ(info.backend, "CUDA + CPU");
  EXPECT_EQ(info.gpu_name, "Tesla P100-PCIE-16GB");
  // Free memory is converted from MiB to bytes: 1384 * 1048576 = 1451229184, which still fits the
  // 32-bit unsigned product used here.
  EXPECT_EQ(info.vram_free_bytes, 1384u * 1048576u);
  // Only the first recorded run is compared, so this does not limit what the inventory may run
  // after it.
  EXPECT_EQ(smi_.runs().at(0),
            (std::vector<std::string>{"--query-gpu=uuid,name,memory.total,memory.used,memory.free",
                                      "--format=csv,noheader,nounits"}));
}

}  // namespace
}  // namespace vellumo::gpu
